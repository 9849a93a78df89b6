// Perception and planning-scene updates: the point-cloud camera callbacks, the joint-state
// callbacks, robot-link removal, the obstacle cloud and octree hand-over, and the depth-image
// callbacks with their refresh handshake.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Eigen/Geometry>
#include <octomap/OcTree.h>
#include <pcl/PolygonMesh.h>
#include <pcl/common/centroid.h>
#include <pcl/filters/passthrough.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl_conversions/pcl_conversions.h>

#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/input_guards.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

namespace
{

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

// A frozen camera callback drops its message after this sleep (it also holds back the other
// sensor callbacks, which is what keeps the frozen clouds unchanged for the request).
constexpr std::chrono::microseconds kFrozenSleep(100000);
constexpr std::chrono::microseconds kJointStateSleep(100000);
constexpr std::chrono::microseconds kSimulationJointStateSleep(50000);
// Arm camera points nearer or farther than this along its optical axis are dropped (metres).
constexpr double kArmCameraMinDepth = 0.15;
constexpr double kArmCameraMaxDepth = 2.0;
// The same limit for the arm camera's depth images.
constexpr double kArmCameraImageMaxDepth = 1.5;
// Side of the column tested under a detected object, and its height (metres).
constexpr double kChairColumnHalfSide = 0.05;
constexpr double kChairColumnHeight = 0.5;
// Complaints about bad sensor input are repeated at most this often.
constexpr std::chrono::seconds kComplaintPeriod(5);

// True when a complaint about `what` may be logged now; the sensor thread is the only caller.
bool complaintDue(std::chrono::steady_clock::time_point & last)
{
  const auto now = std::chrono::steady_clock::now();
  if (last.time_since_epoch().count() != 0 && now - last < kComplaintPeriod) {
    return false;
  }
  last = now;
  return true;
}

std::shared_ptr<Cloud> toCloud(const sensor_msgs::msg::PointCloud2 & msg)
{
  auto cloud = std::make_shared<Cloud>();
  pcl::fromROSMsg(msg, *cloud);
  return cloud;
}

}  // namespace

// ------------------------------------------------------------------------ camera callbacks

void RosTwoWrapper::singlePointCloudCallback(const sensor_msgs::msg::PointCloud2 & msg)
{
  velmarinLogCritical("singlePointCloudCallback");
  if (not_update_obstacle_info_flag_) {
    velmarinLogInfo("not need update_obstacle");
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  const auto camera = toCloud(msg);
  // camera_transform_ holds camera 1's extrinsic in this mode (set at construction; only the
  // single depth-image callback replaces it).
  auto in_base = std::make_shared<Cloud>();
  pointclouds_deal_->transformCloud(*camera, in_base, camera_transform_);

  std::lock_guard<std::mutex> lock(point_cloud_mutex_);
  if (not_update_obstacle_info_flag_) {
    velmarinLogInfo("not need update_obstacle");
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  pc_robot_filter_->clear();
  pointclouds_deal_->processPointClouds(in_base, pc_robot_filter_);
  publishPointCloud(pc_robot_filter_, robot_base_link_name_);
}

void RosTwoWrapper::simulationPointCloudCallback(const sensor_msgs::msg::PointCloud2 & msg)
{
  faultSeam("camera");
  if (print_joint_state_flag_) {
    velmarinLogInfo("simulationPointCloudCallback");
  }
  if (not_update_obstacle_info_flag_) {
    velmarinLogInfo("not need update_obstacle");
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  const auto cloud = toCloud(msg);

  std::lock_guard<std::mutex> lock(point_cloud_mutex_);
  if (not_update_obstacle_info_flag_) {
    velmarinLogInfo("not need update_obstacle");
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  pc_robot_filter_->clear();
  pointclouds_deal_->appendPointCloud(pc_robot_filter_, cloud);
  publishPointCloud(pc_robot_filter_, robot_base_link_name_);
}

void RosTwoWrapper::twoPointCloudsCallback(
  const sensor_msgs::msg::PointCloud2::ConstSharedPtr & cloud1,
  const sensor_msgs::msg::PointCloud2::ConstSharedPtr & cloud2)
{
  if (not_update_obstacle_info_flag_) {
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  velmarinLogInfo("twoPointCloudsCallback ============================> ");
  const auto camera1 = toCloud(*cloud1);
  const auto camera2 = toCloud(*cloud2);
  auto base1 = std::make_shared<Cloud>();
  auto base2 = std::make_shared<Cloud>();
  pointclouds_deal_->transformCloud(*camera1, base1, camera1_to_robot_base_);
  pointclouds_deal_->transformCloud(*camera2, base2, camera2_to_robot_base_);
  auto merged = std::make_shared<Cloud>();
  pointclouds_deal_->mergePointClouds(base1, base2, merged);

  std::lock_guard<std::mutex> lock(point_cloud_mutex_);
  if (not_update_obstacle_info_flag_) {
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  velmarinLogInfo("need update_obstacle twoPointCloudsCallback function");
  pc_robot_filter_->clear();
  pointclouds_deal_->processPointClouds(merged, pc_robot_filter_);
  publishPointCloud(pc_robot_filter_, robot_base_link_name_);
}

void RosTwoWrapper::threePointCloudsCallback(
  const sensor_msgs::msg::PointCloud2::ConstSharedPtr & cloud1,
  const sensor_msgs::msg::PointCloud2::ConstSharedPtr & cloud2,
  const sensor_msgs::msg::PointCloud2::ConstSharedPtr & cloud3)
{
  if (not_update_obstacle_info_flag_) {
    velmarinLogInfo("not need update_obstacle");
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  velmarinLogInfo(
    "not_update_obstacle_info_flag_====threePointCloudsCallback==={}",
    not_update_obstacle_info_flag_.load());
  const auto camera1 = toCloud(*cloud1);
  const auto camera2 = toCloud(*cloud2);
  const auto camera3 = toCloud(*cloud3);

  auto arm_camera = std::make_shared<Cloud>();
  pointclouds_deal_->filterByHeight(*camera3, *arm_camera, kArmCameraMinDepth, kArmCameraMaxDepth);

  auto base1 = std::make_shared<Cloud>();
  auto base2 = std::make_shared<Cloud>();
  pointclouds_deal_->transformCloud(*camera1, base1, camera1_to_robot_base_);
  pointclouds_deal_->transformCloud(*camera2, base2, camera2_to_robot_base_);
  auto fixed = std::make_shared<Cloud>();
  pointclouds_deal_->mergePointClouds(base1, base2, fixed);

  // The arm camera's pose from the joints as they stand now (not matched to the image stamps).
  // The joints are written on this same thread, so no lock is needed to read them here.
  Eigen::Matrix4d flange = Eigen::Matrix4d::Identity();
  plan_scene_->forwardKinematics(current_joints_, flange);
  const Eigen::Matrix4f arm_camera_to_base = flange.cast<float>() * camera3_to_robot_tcp_;
  auto base3 = std::make_shared<Cloud>();
  pointclouds_deal_->transformCloud(*arm_camera, base3, arm_camera_to_base);

  auto merged = std::make_shared<Cloud>();
  pointclouds_deal_->mergePointClouds(fixed, base3, merged);

  std::lock_guard<std::mutex> lock(point_cloud_mutex_);
  if (not_update_obstacle_info_flag_) {
    velmarinLogInfo("not need update_obstacle");
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  pc_robot_filter_->clear();
  pointclouds_deal_->processPointClouds(merged, pc_robot_filter_);
  publishPointCloud(pc_robot_filter_, robot_base_link_name_);
}

// ------------------------------------------------------------------------ joint states

void RosTwoWrapper::learnJointStateOrder(const std::vector<std::string> & names)
{
  auto & intake = joint_state_intake_;
  intake.known = true;
  intake.names = names;
  intake.places.clear();
  intake.farthest = 0;
  intake.named_twice.clear();
  const auto n = static_cast<std::size_t>(n_dof_);
  if (planned_joint_names_.size() < n) {
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto at = std::find(names.begin(), names.end(), planned_joint_names_[i]);
    if (at == names.end()) {
      // Not every planned joint is named: the publisher is trusted to list them in order.
      intake.places.clear();
      return;
    }
    intake.places.push_back(static_cast<std::size_t>(at - names.begin()));
    if (intake.places[i] > intake.places[intake.farthest]) {
      intake.farthest = i;
    }
  }
  // A planned joint named twice leaves open which of its positions is the arm's.
  for (std::size_t i = 0; i < n; ++i) {
    const auto again = names.begin() + static_cast<long>(intake.places[i]) + 1;
    if (std::find(again, names.end(), planned_joint_names_[i]) != names.end()) {
      intake.named_twice = planned_joint_names_[i];
      intake.places.clear();
      return;
    }
  }
}

bool RosTwoWrapper::takeJointPositions(const sensor_msgs::msg::JointState & msg)
{
  if (n_dof_ <= 0) {
    return false;
  }
  const auto n = static_cast<std::size_t>(n_dof_);
  // The sensor thread is the only caller, so the intake needs no lock. The places are worked
  // out again only when a message comes with another name list.
  auto & intake = joint_state_intake_;
  if (!intake.known || intake.names != msg.name) {
    learnJointStateOrder(msg.name);
  }
  const bool beyond_positions =
    !intake.places.empty() && intake.places[intake.farthest] >= msg.position.size();
  // Names that name every planned joint but cannot be used fall back to the index, as a
  // publisher without names does; a taken message then says why (below).
  const bool by_name = !intake.places.empty() && !beyond_positions;
  // A short or non-finite message would put joints that the arm does not have (or garbage)
  // into every later plan, so it is ignored as a whole.
  if (!by_name && msg.position.size() < n) {
    if (complaintDue(intake.last_ignored)) {
      velmarinLogError(
        "joint state ignored: {} positions for {} joints", msg.position.size(), n_dof_);
    }
    return false;
  }
  std::vector<double> taken(n);
  for (std::size_t i = 0; i < n; ++i) {
    taken[i] = msg.position[by_name ? intake.places[i] : i];
    if (!std::isfinite(taken[i])) {
      if (complaintDue(intake.last_ignored)) {
        velmarinLogError("joint state ignored: position {} is not finite", i);
      }
      return false;
    }
  }
  if ((beyond_positions || !intake.named_twice.empty()) && complaintDue(intake.last_by_index)) {
    if (beyond_positions) {
      velmarinLogWarn(
        "joint state taken by index: {} is at index {} of the names but there are {} "
        "positions", planned_joint_names_[intake.farthest], intake.places[intake.farthest],
        msg.position.size());
    } else {
      velmarinLogWarn(
        "joint state taken by index: {} is named more than once", intake.named_twice);
    }
  }
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(joint_state_mutex_);
    current_joints_ = taken;
    first = !joint_state_taken_;
    joint_state_taken_ = true;
  }
  if (first) {
    // Plans asked for before this line start from zeros, not from where the arm is.
    std::ostringstream joints;
    for (std::size_t i = 0; i < n; ++i) {
      joints << (i ? ", " : "") << taken[i];
    }
    velmarinLogInfo("first joint state taken: [{}]", joints.str());
  }
  return true;
}

void RosTwoWrapper::jointStatesCallback(const sensor_msgs::msg::JointState & msg)
{
  takeJointPositions(msg);
  std::string mesh_resource;
  {
    std::lock_guard<std::mutex> lock(joint_state_mutex_);
    mesh_resource = ee_mesh_resource_;
  }
  if (!mesh_resource.empty()) {
    publishEndEffectorMeshMarker(mesh_resource);
  }
  std::this_thread::sleep_for(kJointStateSleep);
}

void RosTwoWrapper::simulationJointStatesCallback(const sensor_msgs::msg::JointState & msg)
{
  static std::chrono::steady_clock::time_point last_complaint;
  if (takeJointPositions(msg)) {
    std::vector<double> joints;
    {
      std::lock_guard<std::mutex> lock(joint_state_mutex_);
      joints = current_joints_;
    }
    if (print_joint_state_flag_) {
      for (std::size_t i = 0; i < joints.size(); ++i) {
        if (i + 1 < joints.size()) {
          velmarinLogInfo("{},", joints[i]);
        } else {
          velmarinLogInfo("{}", joints[i]);
        }
      }
    }

    std_msgs::msg::String description;
    description.data = plan_scene_->getRobotDescriptions();
    robot_description_pub_->publish(description);

    const auto transforms = getLinkTransformStamped(joints.data());
    if (tf_broadcaster_) {
      tf_broadcaster_->sendTransform(transforms);
    } else if (complaintDue(last_complaint)) {
      velmarinLogError("link transforms not broadcast: the node was not completely built");
    }

    if (print_joint_state_flag_) {
      Eigen::MatrixXd pose;
      plan_scene_->forwardKinematics(joints, pose);
      std::ostringstream text;
      text << pose;
      velmarinLogInfo("forwardKinematics pos:\n{}", text.str());
    }
  }
  std::this_thread::sleep_for(kSimulationJointStateSleep);
}

std::vector<geometry_msgs::msg::TransformStamped> RosTwoWrapper::getLinkTransformStamped(
  double * joints)
{
  const std::vector<LinkTransform> links = plan_scene_->getLinkTransforms(joints);
  rclcpp::Clock clock(RCL_SYSTEM_TIME);
  const rclcpp::Time stamp = clock.now();
  std::vector<geometry_msgs::msg::TransformStamped> transforms;
  transforms.reserve(links.size());
  for (const auto & link : links) {
    if (link.link_pose.rows() != 4 || link.link_pose.cols() != 4) {
      continue;
    }
    geometry_msgs::msg::TransformStamped transform;
    transform.header.stamp = stamp;
    transform.header.frame_id = link.parent_link_name;
    transform.child_frame_id = link.link_name;
    transform.transform.translation.x = link.link_pose(0, 3);
    transform.transform.translation.y = link.link_pose(1, 3);
    transform.transform.translation.z = link.link_pose(2, 3);
    const Eigen::Quaterniond q(Eigen::Matrix3d(link.link_pose.block<3, 3>(0, 0)));
    transform.transform.rotation.x = q.x();
    transform.transform.rotation.y = q.y();
    transform.transform.rotation.z = q.z();
    transform.transform.rotation.w = q.w();
    transforms.push_back(transform);
  }
  return transforms;
}

void RosTwoWrapper::publishEndEffectorMeshMarker(std::string mesh_resource)
{
  visualization_msgs::msg::Marker marker;
  marker.header.frame_id = "link6";
  marker.header.stamp = node1_->get_clock()->now();
  marker.ns = "";
  marker.id = 0;
  marker.type = visualization_msgs::msg::Marker::MESH_RESOURCE;
  marker.action = visualization_msgs::msg::Marker::ADD;
  marker.pose.orientation.w = 1.0;
  marker.scale.x = 1.0;
  marker.scale.y = 1.0;
  marker.scale.z = 1.0;
  marker.color.r = 1.0F;
  marker.color.g = 1.0F;
  marker.color.b = 1.0F;
  marker.color.a = 1.0F;
  marker.frame_locked = false;
  marker.mesh_resource = std::move(mesh_resource);
  marker.mesh_use_embedded_materials = false;
  ee_mesh_marker_pub_->publish(marker);
}

// ------------------------------------------------------------------------ robot-link removal

void RosTwoWrapper::removeRobotLinksFromCloud(PointCloudXYZPtr in, PointCloudXYZPtr out)
{
  std::vector<double> joints;
  {
    std::lock_guard<std::mutex> lock(joint_state_mutex_);
    joints = current_joints_;
  }
  std::vector<pcl::PolygonMesh> meshes;
  plan_scene_->getLinkPolygonMeshs(joints, meshes);
  pointclouds_deal_->removeRobotLinkPoints(in, meshes, out);
}

// ------------------------------------------------------------------------ obstacle cloud and octree

void RosTwoWrapper::publishPointCloud(PointCloudXYZPtr cloud, std::string frame_id)
{
  if (!obstacle_pointcloud_pub_) {
    return;
  }
  sensor_msgs::msg::PointCloud2 msg;
  pcl::toROSMsg(*cloud, msg);
  msg.header.frame_id = std::move(frame_id);
  obstacle_pointcloud_pub_->publish(msg);
}

void RosTwoWrapper::updateOctomap(PointCloudXYZPtr cloud)
{
  std::lock_guard<std::mutex> lock(octomap_mutex_);
  if (!(resolution_ > 0.0)) {
    velmarinLogError("updateOctomap: octree resolution {} is not positive", resolution_);
    return;
  }
  std::shared_ptr<octomap::OcTree> tree;
  try {
    // A new tree per rebuild: the scene may be planning with the previous one on another thread
    // and keeps using it until the hand-over below swaps it.
    tree = PointcloudsDeal::buildOctree(*cloud, resolution_);
  } catch (const std::exception & e) {
    velmarinLogError("updateOctomap: octree not rebuilt: {}", e.what());
    return;
  }
  octomap_tree_ = tree;
  // The tree keeps its node count; counting by traversal would cost as much as a tenth of the
  // rebuild.
  velmarinLogInfo("updateOctomap octomap_tree node_size: {}", tree->size());
  // Also an empty tree is handed over, so that the scene's obstacles become empty as the cloud
  // does, exactly as a tree cleared in place would.
  if (grab_manager_) {
    grab_manager_->updateSceneOctomap(tree);
  } else {
    velmarinLogError("updateOctomap: no grab manager, octree handed to the planning scene directly");
    plan_scene_->updateWorldOctomap(tree);
  }
}

double RosTwoWrapper::checkObjRegionUnderChair(PointCloudXYZPtr cloud, Eigen::Matrix4d obj_pose)
{
  const double x = obj_pose(0, 3);
  const double y = obj_pose(1, 3);
  const double zmin = bottom_camera_point_cloud_minz_;
  auto column = std::make_shared<Cloud>();
  pointclouds_deal_->cropPointCloud(
    cloud, column, x - kChairColumnHalfSide, x + kChairColumnHalfSide, y - kChairColumnHalfSide,
    y + kChairColumnHalfSide, zmin, zmin + kChairColumnHeight);
  if (column->points.empty()) {
    is_located_chair_region_ = false;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    velmarinLogInfo(
      "chair_regin_centroid: {}, {}, {}, is_located_chair_region_: {}", nan, nan, nan,
      is_located_chair_region_);
    return std::numeric_limits<double>::quiet_NaN();
  }
  velmarinLogInfo("chair_regin points size {}", column->points.size());
  Eigen::Vector4f centroid;
  pcl::compute3DCentroid(*column, centroid);
  is_located_chair_region_ = static_cast<double>(centroid.z()) > zmin;
  velmarinLogInfo(
    "chair_regin_centroid: {}, {}, {}, is_located_chair_region_: {}", centroid.x(), centroid.y(),
    centroid.z(), is_located_chair_region_);
  return static_cast<double>(centroid.z());
}

Eigen::Matrix4d RosTwoWrapper::poseToMatrix(geometry_msgs::msg::Pose pose)
{
  // Normalised: a client's quaternion of another length would scale and shear the pose. The
  // services refuse a quaternion without a usable length before they get here; should one
  // arrive anyway, it is taken as sent.
  const Eigen::Quaterniond q = unitQuaternion(
    pose.orientation.w, pose.orientation.x, pose.orientation.y, pose.orientation.z).value_or(
    Eigen::Quaterniond(
      pose.orientation.w, pose.orientation.x, pose.orientation.y, pose.orientation.z));
  const double x = q.x();
  const double y = q.y();
  const double z = q.z();
  const double w = q.w();
  Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
  matrix.block<3, 3>(0, 0) <<
    1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
    2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
    2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y);
  matrix(0, 3) = pose.position.x;
  matrix(1, 3) = pose.position.y;
  matrix(2, 3) = pose.position.z;
  return matrix;
}

geometry_msgs::msg::Pose RosTwoWrapper::matrixToPose(Eigen::Matrix4d matrix)
{
  const Eigen::Quaterniond q(Eigen::Matrix3d(matrix.block<3, 3>(0, 0)));
  geometry_msgs::msg::Pose pose;
  pose.orientation.x = q.x();
  pose.orientation.y = q.y();
  pose.orientation.z = q.z();
  pose.orientation.w = q.w();
  pose.position.x = matrix(0, 3);
  pose.position.y = matrix(1, 3);
  pose.position.z = matrix(2, 3);
  return pose;
}

// ------------------------------------------------------------------------ depth images

int RosTwoWrapper::depthImageToPointCloud(
  PointCloudXYZPtr out, const sensor_msgs::msg::Image::ConstSharedPtr & image,
  CameraIntrinsic intrinsic)
{
  if (!image) {
    out->clear();
    return -1;
  }
  return depthImageToPointCloud(out, *image, intrinsic);
}

int RosTwoWrapper::depthImageToPointCloud(
  PointCloudXYZPtr out, const sensor_msgs::msg::Image & image, CameraIntrinsic intrinsic)
{
  static std::chrono::steady_clock::time_point last_complaint;
  // The pixels are read as 16-bit millimetres. An image that says it holds something else
  // (metres as floats, 8-bit pixels, colour) would turn into obstacles in wrong places, so it
  // is refused; an image without an encoding is taken as 16-bit.
  const bool sixteen_bit = image.encoding.empty() || image.encoding == "16UC1" ||
    image.encoding == "mono16";
  const int result = sixteen_bit ?
    pointclouds_deal_->depthToPointCloud(
    out, image.data.data(), image.data.size(), image.width, image.height, intrinsic) : -1;
  if (result != 0) {
    out->clear();
    if (complaintDue(last_complaint)) {
      velmarinLogError(
        "depth image refused: {} x {} \"{}\" with {} bytes of data", image.width, image.height,
        image.encoding, image.data.size());
    }
    return -1;
  }
  return 0;
}

bool RosTwoWrapper::currentFlangePose(Eigen::Matrix4f & pose)
{
  static std::chrono::steady_clock::time_point last_complaint;
  Eigen::Matrix4d flange = Eigen::Matrix4d::Identity();
  if (plan_scene_->forwardKinematics(currentJoints(), flange) != 0) {
    // Without the arm's pose the camera's points would be placed anywhere.
    if (complaintDue(last_complaint)) {
      velmarinLogError("arm camera image dropped: no forward kinematics of the current joints");
    }
    return false;
  }
  pose = flange.cast<float>();
  return true;
}

void RosTwoWrapper::singleDepthMapCallback(const sensor_msgs::msg::Image::ConstSharedPtr & depth)
{
  if (not_update_obstacle_info_flag_) {
    velmarinLogInfo("not need update_obstacle");
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  velmarinLogInfo(
    "not_update_obstacle_info_flag_====singleDepthMapCallback==={}",
    not_update_obstacle_info_flag_.load());
  auto camera = std::make_shared<Cloud>();
  Eigen::Matrix4f flange;
  if (depthImageToPointCloud(camera, depth, camera1_intrinsic_) != 0 ||
    !currentFlangePose(flange))
  {
    return;
  }
  // This camera is carried by the arm in this mode: its extrinsic is taken in the tool frame.
  camera_transform_ = flange * camera1_to_robot_base_;
  auto in_base = std::make_shared<Cloud>();
  pointclouds_deal_->transformCloud(*camera, in_base, camera_transform_);

  std::lock_guard<std::mutex> lock(point_cloud_mutex_);
  if (not_update_obstacle_info_flag_) {
    velmarinLogInfo("not need update_obstacle");
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  pc_robot_filter_->clear();
  pointclouds_deal_->processPointClouds(in_base, pc_robot_filter_);
  publishPointCloud(pc_robot_filter_, robot_base_link_name_);
}

void RosTwoWrapper::twoDepthMapCallback(
  const sensor_msgs::msg::Image::ConstSharedPtr & depth1,
  const sensor_msgs::msg::Image::ConstSharedPtr & depth2)
{
  if (not_update_obstacle_info_flag_) {
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  auto camera1 = std::make_shared<Cloud>();
  auto camera2 = std::make_shared<Cloud>();
  if (depthImageToPointCloud(camera1, depth1, camera1_intrinsic_) != 0 ||
    depthImageToPointCloud(camera2, depth2, camera2_intrinsic_) != 0)
  {
    return;
  }
  auto base1 = std::make_shared<Cloud>();
  auto base2 = std::make_shared<Cloud>();
  pointclouds_deal_->transformCloud(*camera1, base1, camera1_to_robot_base_);
  pointclouds_deal_->transformCloud(*camera2, base2, camera2_to_robot_base_);
  // The side camera sees the floor: only its points between the bottom camera's lower limit and
  // the crop box's top are kept.
  pcl::PassThrough<pcl::PointXYZ> height_cut;
  height_cut.setInputCloud(base2);
  height_cut.setFilterFieldName("z");
  height_cut.setFilterLimits(
    static_cast<float>(bottom_camera_point_cloud_minz_), static_cast<float>(point_cloud_maxz_));
  height_cut.filter(*base2);
  auto merged = std::make_shared<Cloud>();
  pointclouds_deal_->mergePointClouds(base1, base2, merged);

  std::lock_guard<std::mutex> lock(point_cloud_mutex_);
  if (not_update_obstacle_info_flag_) {
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  velmarinLogInfo("need update_obstacle twoDepthMapCallback function");
  pc_robot_filter_->clear();
  pointclouds_deal_->processPointClouds(merged, pc_robot_filter_);
  if (!print_joint_state_flag_) {
    publishPointCloud(pc_robot_filter_, robot_base_link_name_);
  }
}

void RosTwoWrapper::threeDepthMapCallback(
  const sensor_msgs::msg::Image::ConstSharedPtr & depth1,
  const sensor_msgs::msg::Image::ConstSharedPtr &,
  const sensor_msgs::msg::Image::ConstSharedPtr & depth3)
{
  // Camera 2's image only completes the synchronised triple; its cloud is not used.
  if (not_update_obstacle_info_flag_) {
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  auto camera1 = std::make_shared<Cloud>();
  auto camera3 = std::make_shared<Cloud>();
  Eigen::Matrix4f flange;
  if (depthImageToPointCloud(camera1, depth1, camera1_intrinsic_) != 0 ||
    depthImageToPointCloud(camera3, depth3, camera3_intrinsic_) != 0 ||
    !currentFlangePose(flange))
  {
    return;
  }
  auto arm_camera = std::make_shared<Cloud>();
  pointclouds_deal_->filterByHeight(
    *camera3, *arm_camera, kArmCameraMinDepth, kArmCameraImageMaxDepth);
  auto base1 = std::make_shared<Cloud>();
  pointclouds_deal_->transformCloud(*camera1, base1, camera1_to_robot_base_);
  auto base3 = std::make_shared<Cloud>();
  pointclouds_deal_->transformCloud(*arm_camera, base3, flange * camera3_to_robot_tcp_);

  std::lock_guard<std::mutex> lock(point_cloud_mutex_);
  if (not_update_obstacle_info_flag_) {
    velmarinLogInfo("not need update_obstacle");
    std::this_thread::sleep_for(kFrozenSleep);
    return;
  }
  // Stored unfiltered: the request handlers filter the clouds when they use them.
  pc_robot_filter_->clear();
  pointclouds_deal_->appendPointCloud(pc_robot_filter_, base1);
  arm_pc_robot_filter_->clear();
  pointclouds_deal_->appendPointCloud(arm_pc_robot_filter_, base3);
  if (!print_joint_state_flag_) {
    publishPointCloud(pc_robot_filter_, robot_base_link_name_);
  }
}

void RosTwoWrapper::depthMapCallback1(const sensor_msgs::msg::Image & msg)
{
  // Images nobody asked for cost a flag test only.
  if (!update_camera1_cloud_flag_) {
    return;
  }
  velmarinLogInfo("update depthMapCallback1");
  auto camera = std::make_shared<Cloud>();
  if (depthImageToPointCloud(camera, msg, camera1_intrinsic_) != 0) {
    // The request stays open: the next image may serve it.
    return;
  }
  auto in_base = std::make_shared<Cloud>();
  pointclouds_deal_->transformCloud(*camera, in_base, camera1_to_robot_base_);
  {
    std::lock_guard<std::mutex> lock(point_cloud_mutex_);
    // A handler that gave up waiting has cleared the flag and may be reading the cloud.
    if (!update_camera1_cloud_flag_) {
      return;
    }
    pc_robot_filter_->clear();
    pointclouds_deal_->appendPointCloud(pc_robot_filter_, in_base);
    if (!print_joint_state_flag_) {
      publishPointCloud(pc_robot_filter_, robot_base_link_name_);
    }
  }
  update_camera1_cloud_flag_ = false;
}

void RosTwoWrapper::depthMapCallback3(const sensor_msgs::msg::Image & msg)
{
  if (!update_camera3_cloud_flag_) {
    return;
  }
  velmarinLogInfo("update depthMapCallback3");
  auto camera = std::make_shared<Cloud>();
  Eigen::Matrix4f flange;
  if (depthImageToPointCloud(camera, msg, camera3_intrinsic_) != 0 || !currentFlangePose(flange)) {
    return;
  }
  auto arm_camera = std::make_shared<Cloud>();
  pointclouds_deal_->filterByHeight(
    *camera, *arm_camera, kArmCameraMinDepth, kArmCameraImageMaxDepth);
  auto in_base = std::make_shared<Cloud>();
  pointclouds_deal_->transformCloud(*arm_camera, in_base, flange * camera3_to_robot_tcp_);
  {
    std::lock_guard<std::mutex> lock(point_cloud_mutex_);
    if (!update_camera3_cloud_flag_) {
      return;
    }
    arm_pc_robot_filter_->clear();
    pointclouds_deal_->appendPointCloud(arm_pc_robot_filter_, in_base);
    if (!print_joint_state_flag_) {
      publishPointCloud(arm_pc_robot_filter_, robot_base_link_name_);
    }
  }
  update_camera3_cloud_flag_ = false;
}
