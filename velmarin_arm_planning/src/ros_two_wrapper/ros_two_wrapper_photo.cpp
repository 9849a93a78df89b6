// Take-photo sweep, pose, image and TF files, and the test hook.
//
// Every path here is built by plain concatenation from the request's or the configuration's
// directory and handed straight to the image writer or a file stream: no shell is involved, so
// no request text is ever interpreted as a command.
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <cv_bridge/cv_bridge.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <pcl/io/pcd_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <rclcpp/wait_for_message.hpp>
#include <tf2/exceptions.h>

#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/input_guards.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/photo_sweep.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

namespace
{
using namespace std::chrono_literals;

/// Answer of a take-photo request that was refused before anything moved or changed.
constexpr int kTakePhotoRefused = -1;
/// Answer of a sweep whose pose list could not be written.
constexpr int kTakePhotoNotSaved = -2;

constexpr std::chrono::milliseconds kSettlePause(300);
constexpr std::chrono::milliseconds kImageWait(200);

PhotoFrameTransform toRecord(const geometry_msgs::msg::TransformStamped & t)
{
  PhotoFrameTransform r;
  r.child_frame_id = t.child_frame_id;
  r.frame_id = t.header.frame_id;
  r.qw = t.transform.rotation.w;
  r.qx = t.transform.rotation.x;
  r.qy = t.transform.rotation.y;
  r.qz = t.transform.rotation.z;
  r.x = t.transform.translation.x;
  r.y = t.transform.translation.y;
  r.z = t.transform.translation.z;
  return r;
}

/// Writes an image file; false, with an error line, when it could not be written.
bool writeImage(const std::string & path, const cv::Mat & image)
{
  bool written = false;
  try {
    written = cv::imwrite(path, image);
  } catch (const cv::Exception & e) {
    velmarinLogError("image not written to {}: {}", path, e.what());
    return false;
  }
  if (!written) {
    velmarinLogError("image not written to {}", path);
  }
  return written;
}

/// The files of one pose's index. They belong together: a pose whose set is incomplete leaves
/// none of them behind, so that no later reader pairs a pose with another pose's files.
struct PoseFiles
{
  PoseFiles(const std::string & directory, int index)
  : transforms(photoFilePath(directory, "ee_poses_", index, ".yaml")),
    colour(photoFilePath(directory, "color_image_", index, ".png")),
    depth(photoFilePath(directory, "depth_image_", index, ".png"))
  {
  }

  void removeAll() const
  {
    for (const std::string * path : {&transforms, &colour, &depth}) {
      std::error_code ignored;
      std::filesystem::remove(*path, ignored);
    }
  }

  std::string transforms;
  std::string colour;
  std::string depth;
};

}  // namespace

// ------------------------------------------------------------------------------- test hook

void RosTwoWrapper::testFunctionCallback(const std_msgs::msg::Int32 & msg)
{
  switch (msg.data) {
    case 0: {
        velmarinLogInfo("--------start moveBase----------\n");
        // This runs on the sensor thread. A running task or arm motion owns the motion flags, and
        // it may be waiting for this very thread to refresh its clouds: do not queue behind it,
        // report the base move as failed instead.
        TaskHold task(task_lock_);
        std::unique_lock<std::recursive_mutex> motion(motion_mutex_, std::try_to_lock);
        int result = -1;
        if (task.owns() && motion.owns_lock()) {
          result = moveBase();
        } else {
          velmarinLogInfo("an arm motion is running, the base is not moved\n");
        }
        velmarinLogInfo(result != 0 ? "move base failed!\n" : "move base success!\n");
        velmarinLogInfo("--------end moveBase----------\n");
        break;
      }
    case 1: {
        velmarinLogInfo("--------start translatePointCloud----------\n");
        auto shifted = std::make_shared<PointCloudXYZ>();
        {
          std::lock_guard<std::mutex> lock(point_cloud_mutex_);
          pointclouds_deal_->translatePointCloud(
            octomap_pc_robot_filter_, shifted, Eigen::Vector3d(1.0, 0.0, 0.0));
        }
        publishPointCloud(shifted, robot_base_link_name_);
        velmarinLogInfo("--------end translatePointCloud----------\n");
        break;
      }
    case 2: {
        // A one-metre box centred on the origin of "map", to check the marker display.
        const double size[3] = {1.0, 1.0, 1.0};
        publishObbMarker("map", Eigen::Matrix4d::Identity(), size);
        break;
      }
    default:
      break;
  }
}

// ------------------------------------------------------------------- pose, image and TF files

bool RosTwoWrapper::saveTFYaml(
  const geometry_msgs::msg::TransformStamped & first,
  const geometry_msgs::msg::TransformStamped & second, std::string save_path, int index)
{
  const std::string path = photoFilePath(save_path, "ee_poses_", index, ".yaml");
  const bool written =
    writePhotoTextFile(path, photoTransformsYaml(toRecord(first), toRecord(second)));
  if (!written) {
    velmarinLogError("could not write {}", path);
  }
  velmarinLogInfo("TF information saved to {}", path);
  return written;
}

bool RosTwoWrapper::saveCurrentPoseInfo(std::string save_path, int index)
{
  if (!pauseUnlessStopped(kSettlePause)) {
    return false;
  }
  if (!tf_buffer_) {
    velmarinLogWarn("Could not transform: {}", "no transform buffer");
    return false;
  }
  const PoseFiles files(save_path, index);
  // A failed step leaves none of this index's files behind, an earlier sweep's included.
  auto incomplete = [&files]() {
      files.removeAll();
      return false;
    };
  try {
    // The camera's own optical frame: its presence shows that the camera driver publishes its
    // frames; the record it gives is the identity, kept as the file's first map.
    const auto camera = tf_buffer_->lookupTransform(
      "camera_06_color_optical_frame", "camera_06_color_optical_frame", tf2::TimePointZero);
    const auto tool = tf_buffer_->lookupTransform(
      "arm_base_link", "arm_camera_tool_link", tf2::TimePointZero);
    if (!saveTFYaml(camera, tool, save_path, index)) {
      return incomplete();
    }
  } catch (const tf2::TransformException & e) {
    velmarinLogWarn("Could not transform: {}", e.what());
    return incomplete();
  }

  velmarinLogInfo("\033[2m" "wait_for_message_delay = {} ms" "\033[0m", kImageWait.count());
  sensor_msgs::msg::Image color;
  if (!waitForImage(take_photo_color_topic_, "take_photo_color_topic", color, kImageWait)) {
    return incomplete();
  }
  try {
    const auto bgr = cv_bridge::toCvCopy(color, "bgr8");
    if (!writeImage(files.colour, bgr->image)) {
      return incomplete();
    }
  } catch (const cv_bridge::Exception & e) {
    velmarinLogError("cv_bridge exception: {}", e.what());
    return incomplete();
  }

  sensor_msgs::msg::Image depth;
  if (!waitForImage(take_photo_depth_topic_, "take_photo_depth_topic", depth, kImageWait)) {
    return incomplete();
  }
  try {
    if (depth.encoding == "32FC1") {
      const auto metres = cv_bridge::toCvCopy(depth, "32FC1");
      cv::Mat millimetres;
      // Saturates to 0..65535: below zero gives 0, beyond 65.535 m gives 65535.
      metres->image.convertTo(millimetres, CV_16U, 1000.0, 0.0);
      if (!writeImage(files.depth, millimetres)) {
        return incomplete();
      }
    } else if (depth.encoding == "16UC1") {
      const auto millimetres = cv_bridge::toCvCopy(depth, "16UC1");
      if (!writeImage(files.depth, millimetres->image)) {
        return incomplete();
      }
    } else {
      velmarinLogError("Unsupported image encoding: {}", depth.encoding);
      // The pose is saved without a depth image: a depth file of an earlier sweep under this
      // index must not pass for this pose's.
      std::error_code ignored;
      std::filesystem::remove(files.depth, ignored);
    }
  } catch (const cv_bridge::Exception & e) {
    velmarinLogError("cv_bridge exception: {}", e.what());
    return incomplete();
  }
  return true;
}

bool RosTwoWrapper::waitForImage(
  const std::string & topic, const std::string & name, sensor_msgs::msg::Image & image,
  std::chrono::milliseconds attempt_time)
{
  // The sensor thread spins node2_, and an executor reads every subscription of the groups it
  // takes: an image it read would be lost to this wait (a pose without photos). The image
  // subscription lives in a group of node2_ that no executor takes, so only the wait reads it.
  rclcpp::Subscription<sensor_msgs::msg::Image>::SharedPtr subscription;
  try {
    rclcpp::SubscriptionOptions options;
    options.callback_group = image_wait_group_;
    subscription = node2_->create_subscription<sensor_msgs::msg::Image>(
      topic, rclcpp::QoS(1), [](std::shared_ptr<const sensor_msgs::msg::Image>) {}, options);
  } catch (const std::exception & e) {
    velmarinLogError("wait for " + name + " message: {}", e.what());
    return false;
  }
  const auto context = node2_->get_node_base_interface()->get_context();
  bool got = false;
  bool timed_out = false;
  const auto start = std::chrono::steady_clock::now();
  while (!got && !timed_out) {
    got = rclcpp::wait_for_message(image, subscription, context, attempt_time);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
    velmarinLogInfo(
      "\033[0;35m" "wait for " + name + " message cost {} ms" "\033[0m", elapsed.count());
    if (elapsed > attempt_time) {
      timed_out = true;
      velmarinLogError("wait for " + name + " message timeout");
    }
  }
  return got;
}

// ------------------------------------------------------------------------ take-photo service

void RosTwoWrapper::armTakePhotoSrvCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmTakePhoto::Request> request,
  std::shared_ptr<velmarin_protocol::srv::ArmTakePhoto::Response> response)
{
  const std::string save_path = request->save_path;
  const std::string pcd_path = request->pointcloud_pcd_path;
  velmarinLogInfo("pointcloud_pcd_path： {}", pcd_path);
  velmarinLogInfo("robot_base_link_name_： {}", robot_base_link_name_);

  if (!constructionComplete("armTakePhotoSrvCallback")) {
    response->success = kTakePhotoRefused;
    response->message = "node construction incomplete, no sweep";
    return;
  }
  PhotoSweepSettings settings;
  settings.r_min = r_min_;
  settings.r_max = r_max_;
  settings.r_det = r_det_;
  settings.Ry_min = Ry_min_;
  settings.Ry_max = Ry_max_;
  settings.Ry_det = Ry_det_;
  settings.Rz_min = Rz_min_;
  settings.Rz_max = Rz_max_;
  settings.Rz_det = Rz_det_;
  settings.theta_p_min = theta_p_min_;
  settings.theta_p_max = theta_p_max_;
  settings.theta_p_det = theta_p_det_;
  settings.theta_y_min = theta_y_min_;
  settings.theta_y_max = theta_y_max_;
  settings.theta_y_det = theta_y_det_;
  const std::string settings_error = checkPhotoSweepSettings(settings);
  if (!settings_error.empty()) {
    velmarinLogError("armTakePhotoSrvCallback: {}, no sweep", settings_error);
    response->success = kTakePhotoRefused;
    response->message = settings_error;
    return;
  }

  // Images are waited for at every reached pose: a topic nobody can publish on is refused now,
  // not found out pose by pose.
  for (const std::string * topic : {&take_photo_color_topic_, &take_photo_depth_topic_}) {
    const std::string topic_error = checkTopicName(*topic);
    if (!topic_error.empty()) {
      velmarinLogError(
        "armTakePhotoSrvCallback: image topic '{}': {}, no sweep", quoteClientText(*topic),
        topic_error);
      response->success = kTakePhotoRefused;
      response->message = "image topic '" + *topic + "' unusable: " + topic_error;
      return;
    }
  }

  auto file_cloud = std::make_shared<pcl::PointCloud<pcl::PointXYZRGB>>();
  int read_result = -1;
  // The point-cloud reader crashes on a file without fields and never returns from a FIFO, a
  // device or a header announcing more points than the file holds: it only sees files that
  // passed the check.
  std::string pcd_error = checkPcdFile(pcd_path, megabytesToBytes(max_pcd_file_mb_,
      kDefaultPcdFileMaxBytes));
  if (pcd_error.empty()) {
    try {
      read_result = pcl::io::loadPCDFile<pcl::PointXYZRGB>(pcd_path, *file_cloud);
    } catch (const std::exception & e) {
      pcd_error = e.what();
    }
  }
  if (read_result == -1) {
    // Answered 0 with an empty message: clients tell it from success by the message.
    velmarinLogError(
      "Couldn't read file: {}{}", pcd_path, pcd_error.empty() ? "" : ": " + pcd_error);
    return;
  }

  PointCloudXYZPtr obstacles;
  {
    std::lock_guard<std::mutex> lock(point_cloud_mutex_);
    // The file holds base-frame coordinates; the colour is not needed for obstacles.
    arm_pc_robot_filter_->points.resize(file_cloud->points.size());
    for (std::size_t i = 0; i < file_cloud->points.size(); ++i) {
      arm_pc_robot_filter_->points[i].x = file_cloud->points[i].x;
      arm_pc_robot_filter_->points[i].y = file_cloud->points[i].y;
      arm_pc_robot_filter_->points[i].z = file_cloud->points[i].z;
    }
    arm_pc_robot_filter_->width = static_cast<std::uint32_t>(file_cloud->points.size());
    arm_pc_robot_filter_->height = 1;
    velmarinLogInfo(
      "before process arm_pc_robot_filter_->points.size(): {}",
      arm_pc_robot_filter_->points.size());
    octomap_pc_robot_filter_->clear();
    pointclouds_deal_->processPointClouds(arm_pc_robot_filter_, octomap_pc_robot_filter_);
    velmarinLogInfo(
      "after process octomap_pc_robot_filter_->points.size(): {}",
      octomap_pc_robot_filter_->points.size());
    // Published and turned into the octree from a copy: action threads may replace the shared
    // cloud as soon as the lock is released.
    obstacles = std::make_shared<PointCloudXYZ>(*octomap_pc_robot_filter_);
  }
  publishPointCloud(obstacles, robot_base_link_name_);
  // From here on every motion is planned against the file's obstacles.
  updateOctomap(obstacles);

  const std::vector<PhotoSweepPosition> positions = photoSweepPositions(settings);
  const std::vector<Eigen::Quaterniond> orientations = photoSweepOrientations(settings);
  int save_count = 0;
  std::vector<PhotoReachedPose> reached;
  for (const PhotoSweepPosition & position : positions) {
    // A stopping node plans no further pose: the list holds the poses reached so far.
    if (stopRequested()) {
      velmarinLogInfo("the node stops, the sweep ends");
      break;
    }
    velmarinLogInfo(
      "\033[0;33m" "r: {}, Ry: {}, Rz: {}" "\033[0m", position.r, position.Ry, position.Rz);
    std::vector<std::vector<double>> results;
    std::vector<double> q_res;
    for (const Eigen::Quaterniond & q : orientations) {
      if (stopRequested()) {
        break;
      }
      const Eigen::Matrix4d tool_end_matrix = photoSweepToolEndMatrix(position.point, q);
      velmarinLogInfo(
        "\033[2;33m" "tool_end_matrix.position: {},{},{}" "\033[0m", position.point.x(),
        position.point.y(), position.point.z());
      if (grab_manager_->solveInRangeIkResults(tool_end_matrix, toolMatrix(), results) != 0) {
        velmarinLogInfo("\033[1;33m" "flag1 != 0" "\033[0m");
        continue;
      }
      if (grab_manager_->selectSuitableOne(results, q_res, currentJoints()) != 0) {
        velmarinLogInfo("\033[1;33m" "flag2 != 0" "\033[0m");
        continue;
      }
      velmarinLogInfoStd("q_res", q_res);
      std::vector<std::vector<double>> path;
      if (moveToGoalNotUpdateObstacle(q_res, 1, path) != 0) {
        velmarinLogInfo("Go to target point FAILED!");
        continue;
      }
      velmarinLogInfo("\033[42m arrive target point. \033[0m");
      // The list pairs entry k with the files of index k: a pose whose files could not be saved
      // gets no entry, and its index goes to the next pose reached.
      if (!saveCurrentPoseInfo(save_path, save_count)) {
        velmarinLogError(
          "the files of the reached pose were not saved (index {}): the pose is left out of "
          "grab_poses.yaml", save_count);
        continue;
      }
      ++save_count;

      PhotoReachedPose pose;
      pose.joint_states = currentJoints();
      pose.joint_states.resize(static_cast<std::size_t>(n_dof_), 0.0);
      try {
        pose.tool_in_base = toRecord(
          tf_buffer_->lookupTransform("arm_base_link", "tool_link", tf2::TimePointZero));
      } catch (const tf2::TransformException & e) {
        // The joints still say where the arm was; the entry goes without the tool pose.
        velmarinLogWarn("Could not transform: {}", e.what());
      }
      reached.push_back(std::move(pose));
    }
  }

  const std::string list_path = save_path + "/grab_poses.yaml";
  const bool list_written = writePhotoTextFile(list_path, photoPosesYaml(reached));
  velmarinLogInfo("TF information saved to {}", list_path);
  if (!list_written) {
    velmarinLogError("could not write {}", list_path);
    response->success = kTakePhotoNotSaved;
    response->message = "could not write " + list_path;
    return;
  }
  response->success = 0;
  response->message = "success";
}
