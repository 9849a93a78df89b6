// Scene-update services (obstacle map from a PCD file, end-effector change) and the scene's
// visual outputs: the static transform of the tool centre point and the wireframe of an oriented
// box.
#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <Eigen/Geometry>
#include <pcl/common/transforms.h>
#include <pcl/io/pcd_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/input_guards.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning/pose_message_checks.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning/tool_table.hpp"
#include "velmarin_arm_planning_core/result_codes.hpp"

namespace
{

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

const char kEndEffectorId[] = "end_effector";
const char kFlangeLink[] = "link6";

/// Why the planning scene did not attach a tool mesh, in words.
std::string meshFailure(int code)
{
  namespace rc = velmarin_arm_planning_core::result_code;
  if (code == rc::MESH_NOT_FOUND) {
    return "not found";
  }
  if (code == rc::MESH_LOAD_FAILED) {
    return "found but not readable as a mesh";
  }
  return velmarin_arm_planning_core::resultCodeName(code);
}

}  // namespace

void RosTwoWrapper::armUpdateMapCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmUpdatePlanSceneMap::Request> request,
  std::shared_ptr<velmarin_protocol::srv::ArmUpdatePlanSceneMap::Response> response)
{
  const auto & position = request->transform.position;
  const auto & orientation = request->transform.orientation;
  velmarinLogInfo("pointcloud_pcd_path：{}", request->pointcloud_pcd_path);
  velmarinLogInfo(
    "\033[2;32mtransform.position: {},{},{}\033[0m", position.x, position.y, position.z);
  velmarinLogInfo(
    "\033[2;32mtransform.orientation: {},{},{},{}\033[0m", orientation.w, orientation.x,
    orientation.y, orientation.z);

  // Only a transform that is a rotation keeps the map's shape: a quaternion of another length
  // would scale it, one of no length would flatten it.
  const std::string transform_error = checkPoseMessage(request->transform, "transform");
  if (!transform_error.empty()) {
    velmarinLogError("armUpdateMapCallback: {}, map unchanged", transform_error);
    response->success = -1;
    response->message = transform_error;
    return;
  }

  auto loaded = std::make_shared<Cloud>();
  int read_result = -1;
  // The point-cloud reader crashes on a file without fields and never returns from a FIFO, a
  // device or a header announcing more points than the file holds: it only sees files that
  // passed the check.
  std::string pcd_error = checkPcdFile(
    request->pointcloud_pcd_path, megabytesToBytes(max_pcd_file_mb_, kDefaultPcdFileMaxBytes));
  if (pcd_error.empty()) {
    try {
      read_result = pcl::io::loadPCDFile<pcl::PointXYZ>(request->pointcloud_pcd_path, *loaded);
    } catch (const std::exception & e) {
      pcd_error = e.what();
    }
  }
  // Every negative answer of the reader is a file it could not make sense of.
  if (read_result < 0) {
    velmarinLogError("Couldn't read pcd file: {}{}", request->pointcloud_pcd_path,
      pcd_error.empty() ? "" : ": " + pcd_error);
    response->success = -1;
    response->message = "Couldn't read pcd file";
    return;
  }

  // The map's frame: `transform` is the pose of the robot base in the file's frame.
  const Eigen::Quaterniond rotation =
    *unitQuaternion(orientation.w, orientation.x, orientation.y, orientation.z);
  Eigen::Matrix4f base_in_map = Eigen::Matrix4f::Identity();
  base_in_map.block<3, 3>(0, 0) = rotation.cast<float>().toRotationMatrix();
  base_in_map(0, 3) = static_cast<float>(position.x);
  base_in_map(1, 3) = static_cast<float>(position.y);
  base_in_map(2, 3) = static_cast<float>(position.z);

  PointCloudXYZPtr map;
  {
    std::lock_guard<std::mutex> lock(point_cloud_mutex_);
    pc_robot_filter_->clear();
    pc_robot_filter_->points.reserve(loaded->points.size());
    for (const auto & p : loaded->points) {
      pc_robot_filter_->points.emplace_back(p.x, p.y, p.z);
    }
    pc_robot_filter_->width = static_cast<std::uint32_t>(pc_robot_filter_->points.size());
    pc_robot_filter_->height = 1;
    pc_robot_filter_->is_dense = loaded->is_dense;
    velmarinLogInfo(
      "before process pc_robot_filter_->points.size(): {}", pc_robot_filter_->points.size());
    octomap_pc_robot_filter_->clear();
    pointclouds_deal_->processPointClouds(pc_robot_filter_, octomap_pc_robot_filter_);
    velmarinLogInfo(
      "after process octomap_pc_robot_filter_->points.size(): {}",
      octomap_pc_robot_filter_->points.size());
    // Filtered in the file's own coordinates, then brought into the robot base frame.
    map = std::make_shared<Cloud>();
    pcl::transformPointCloud(*octomap_pc_robot_filter_, *map, base_in_map.inverse().eval());
    octomap_pc_robot_filter_ = map;
  }
  // Published and handed over from this pointer: another request may replace the member as
  // soon as the lock is released.
  publishPointCloud(map, robot_base_link_name_);
  updateOctomap(map);
  response->success = 0;
  response->message = "updateOctomap success";
}

void RosTwoWrapper::armUpdateEndEffectorCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmUpdatePlanSceneEndEffector::Request> request,
  std::shared_ptr<velmarin_protocol::srv::ArmUpdatePlanSceneEndEffector::Response> response)
{
  // The scene is shared with motions on the action threads; it changes between their plans.
  std::lock_guard<std::recursive_mutex> scene_lock(motion_mutex_);
  plan_scene_->removeAttachedCollisionObjectFromLink(kEndEffectorId);
  const int tool_count = static_cast<int>(tools_.size());
  velmarinLogInfo("tool_index_max: {}", tool_count);
  if (request->tool_index > tool_count || request->tool_index < 1) {
    velmarinLogError("tool_index is out of range");
    response->success = -1;
    response->message = "tool_index is out of range";
    return;
  }
  const ToolConfig & tool = tools_[static_cast<std::size_t>(request->tool_index - 1)];
  const auto refuse = [&](const std::string & reason) {
      velmarinLogError("tool_index {}: {}", request->tool_index, reason);
      response->success = -1;
      response->message = "tool_index " + std::to_string(request->tool_index) + " unusable: " +
        reason;
    };
  if (!tool.error.empty()) {
    // Its place in the table is kept so that the other indices stay true; it mounts nothing.
    refuse(tool.error);
    return;
  }
  const std::string mesh_uri = toolMeshUri(tool.name);
  // Attached before anything is replaced: a tool the scene cannot check against the obstacles
  // must not be mounted, and a refusal leaves the node as any other refusal does. The mesh is
  // modelled in the flange frame, so it is attached there, not at the tool end.
  const int attached = plan_scene_->addAttachedEndEffectorToLink(
    kEndEffectorId, kFlangeLink, std::set<std::string>{"link5", "link6"},
    Eigen::Matrix4d::Identity(), mesh_uri, 1.0, 0.0);
  if (attached != velmarin_arm_planning_core::result_code::SUCCESS) {
    refuse("mesh " + mesh_uri + " not attached: " + meshFailure(attached));
    return;
  }
  replaceToolMatrix(tool.matrix, tool.rigid_matrix);
  velmarinLogInfoEigen("\033[2;33mupdated tool_matrix_", tool.matrix);
  publish_transform(tool.rigid_matrix);
  {
    std::lock_guard<std::mutex> lock(joint_state_mutex_);
    ee_mesh_resource_ = mesh_uri;
  }
  response->success = 0;
  response->message = "updateEndEffector success";
}

void RosTwoWrapper::publish_transform(const Eigen::Matrix4d & transform)
{
  geometry_msgs::msg::TransformStamped stamped;
  stamped.header.stamp = node1_->get_clock()->now();
  stamped.header.frame_id = kFlangeLink;
  stamped.child_frame_id = kEndEffectorId;
  stamped.transform.translation.x = transform(0, 3);
  stamped.transform.translation.y = transform(1, 3);
  stamped.transform.translation.z = transform(2, 3);
  const Eigen::Quaterniond q(Eigen::Matrix3d(transform.block<3, 3>(0, 0)));
  stamped.transform.rotation.x = q.x();
  stamped.transform.rotation.y = q.y();
  stamped.transform.rotation.z = q.z();
  stamped.transform.rotation.w = q.w();
  static_tf_broadcaster_->sendTransform(stamped);
  velmarinLogInfo("Published transform from {} to {}", kFlangeLink, kEndEffectorId);
}

void RosTwoWrapper::publishObbMarker(
  std::string frame_id, Eigen::Matrix4d pose, const geometry_msgs::msg::Point & size)
{
  visualization_msgs::msg::Marker marker;
  marker.header.frame_id = std::move(frame_id);
  marker.header.stamp = node1_->get_clock()->now();
  marker.ns = "";
  marker.id = 0;
  marker.type = visualization_msgs::msg::Marker::LINE_LIST;
  marker.action = visualization_msgs::msg::Marker::ADD;
  marker.pose.orientation.x = 0.0;
  marker.pose.orientation.y = 0.0;
  marker.pose.orientation.z = 0.0;
  marker.pose.orientation.w = 1.0;
  marker.scale.x = 0.01;
  marker.color.r = 0.0F;
  marker.color.g = 1.0F;
  marker.color.b = 0.0F;
  marker.color.a = 1.0F;

  const Eigen::Matrix3d rotation = pose.block<3, 3>(0, 0);
  const Eigen::Vector3d position = pose.block<3, 1>(0, 3);
  const Eigen::Vector3d half(size.x / 2.0, size.y / 2.0, size.z / 2.0);
  static const std::array<Eigen::Vector3d, 8> kSigns = {
    Eigen::Vector3d(-1, -1, -1), Eigen::Vector3d(1, -1, -1), Eigen::Vector3d(1, 1, -1),
    Eigen::Vector3d(-1, 1, -1), Eigen::Vector3d(-1, -1, 1), Eigen::Vector3d(1, -1, 1),
    Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(-1, 1, 1)};
  std::array<Eigen::Vector3d, 8> corners;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    corners[i] = rotation * kSigns[i].cwiseProduct(half) + position;
  }
  velmarinLogInfoEigen("rotation_matrix", rotation.transpose());
  velmarinLogInfoEigen("position", position.transpose());
  velmarinLogInfoEigen("half_dimensions", half.transpose());
  for (const auto & corner : corners) {
    velmarinLogInfoEigen("corners_3d", corner.transpose());
  }
  // The -z face, the +z face, then the four edges between them.
  static const std::array<std::pair<int, int>, 12> kEdges = {{
    {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4},
    {0, 4}, {1, 5}, {2, 6}, {3, 7}}};
  for (const auto & [a, b] : kEdges) {
    for (const int index : {a, b}) {
      geometry_msgs::msg::Point point;
      point.x = corners[static_cast<std::size_t>(index)].x();
      point.y = corners[static_cast<std::size_t>(index)].y();
      point.z = corners[static_cast<std::size_t>(index)].z();
      marker.points.push_back(point);
    }
  }
  if (visualization_marker_pub_) {
    visualization_marker_pub_->publish(marker);
  }
}
