// Release, place and return services: they carry on from the state the last grab left (the
// object's box relative to the tool, its size and trash type, where it lay, the grab's
// transition point) and move the arm in two stages each.
//
// The held object is modelled as a box attached to the tool only for the length of one request;
// every end removes it (and the release's ground slab) by name, also when it was never attached,
// so that no later plan drags a stale box along.
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/data_saver.hpp"
#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/pipe_line.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"

namespace
{

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

const char kGrabObject[] = "grab_object";
const char kGround[] = "ground";
// Links the held object may touch: the tool and the wrist around it.
const std::set<std::string> kToolTouchLinks = {"tool_link", "tool_camera_link", "link5", "link4"};

// The attached box may not grow past these lengths (metres, x, y, z) through its margin, but is
// never smaller than the object itself.
constexpr std::array<double, 3> kAttachedBoxCap = {0.26, 0.09, 0.09};
// The gripper's own box, 3 cm behind the tool point along the tool's z axis (metres).
constexpr double kGripperBoxOffset = -0.03;
const Eigen::Vector3d kGripperBoxSize(0.03, 0.16, 0.06);
// Ground slab under the carried object: its centre stays 3 cm below the object's lowest corner
// and never higher than this (metres, base frame).
constexpr double kGroundGap = 0.03;
constexpr double kGroundHighest = -0.23;
const Eigen::Vector3d kGroundSize(1.8, 1.8, 0.02);
// Extra margin of the object's box when it is cut out of the obstacle map for the release.
constexpr double kReleaseCutExtraMargin = 0.03;
// Box cut of the place: object scale and margin, gripper margin.
constexpr double kPlaceCutScale = 2.0;
constexpr double kPlaceCutObjectMargin = 0.02;
constexpr double kPlaceCutGripperMargin = 0.06;
constexpr int kReleaseDebugPauseSeconds = 50;

constexpr int kThinObject = static_cast<int>(ObjectShapeType::THIN_OBJECT);

Eigen::Vector3d objectSize(const double (&size)[3])
{
  return Eigen::Vector3d(size[0], size[1], size[2]);
}

/// The marker box: the object's size scaled, with the margin on each side.
Eigen::Vector3d markerBoxSize(const Eigen::Vector3d & object, double margin, double scale)
{
  return (object * scale).array() + 2.0 * margin;
}

/// The marker box capped per axis, but never smaller than the object.
Eigen::Vector3d attachedBoxSize(const Eigen::Vector3d & object, double margin, double scale)
{
  const Eigen::Vector3d marker = markerBoxSize(object, margin, scale);
  Eigen::Vector3d box;
  for (int i = 0; i < 3; ++i) {
    box[i] = std::max(std::min(marker[i], kAttachedBoxCap[static_cast<std::size_t>(i)]), object[i]);
  }
  return box;
}

Eigen::Matrix4d translation(double x, double y, double z)
{
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m(0, 3) = x;
  m(1, 3) = y;
  m(2, 3) = z;
  return m;
}

/// Thin objects of the first two trash types are carried without a box: the gripper closes
/// around them, and a box would only make the planner refuse poses it can reach.
bool attachesObject(int shape_type, int trash_type)
{
  const bool thin = shape_type == kThinObject;
  const bool soft_type = trash_type == static_cast<int>(TrashType::TRASH_TYPE_1) ||
    trash_type == static_cast<int>(TrashType::TRASH_TYPE_2);
  return !(thin && soft_type);
}

std::vector<double> poseNumbers(const geometry_msgs::msg::Pose & pose)
{
  return {pose.position.x, pose.position.y, pose.position.z, pose.orientation.w,
    pose.orientation.x, pose.orientation.y, pose.orientation.z};
}

/// The sensitivities of the final approach on the real robot: only the first of the `n_dof` + 1
/// values stays at 1.0, so contact with the object does not stop the arm.
void publishApproachSensitivity(
  const rclcpp::Publisher<std_msgs::msg::Float64MultiArray>::SharedPtr & sensitivity_pub,
  int n_dof)
{
  if (!sensitivity_pub) {
    return;
  }
  std_msgs::msg::Float64MultiArray sensitivity;
  sensitivity.data.assign(static_cast<std::size_t>(std::max(n_dof, 0) + 1), 0.0);
  sensitivity.data[0] = 1.0;
  sensitivity_pub->publish(sensitivity);
}

}  // namespace

// ------------------------------------------------------------------------ release

std::string RosTwoWrapper::attachHeldObject(
  const Eigen::Vector3d & object, const Eigen::Matrix4d & tool)
{
  const Eigen::Vector3d box = attachedBoxSize(object, garbage_size_margin_, garbage_size_scale_);
  const Eigen::Vector3d marker = markerBoxSize(object, garbage_size_margin_, garbage_size_scale_);
  const int shape = grab_manager_->getObjectShapeType(obb_size_);
  velmarinLogInfo("object_shape_type: {} ", shape);
  velmarinLogInfo("trash_type_: {}", trash_type_);
  if (!attachesObject(shape, trash_type_)) {
    velmarinLogInfo("don't attach grab_object..... ");
  } else {
    velmarinLogInfo("attach grab_object..... ");
    // The grab measured the box from the tool end, which the tool matrix places relative to the
    // flange; a link of the description named like a tool need not be at that end, nor follow a
    // change of tool.
    const std::string failure = attachSceneBox(
      kGrabObject, plan_scene_->getFlangeLinkName(), kToolTouchLinks, tool * tcp_to_obb_matrix_,
      box.data(), 0.0);
    if (!failure.empty()) {
      return failure;
    }
  }
  publishObbMarker("tool_link", tcp_to_obb_matrix_, marker.data());
  return {};
}

void RosTwoWrapper::armReleaseCmdSrvCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmRelease::Request> request,
  std::shared_ptr<velmarin_protocol::srv::ArmRelease::Response> response)
{
  velmarinLogInfo("\033[42m ==================armReleaseCmdSrvCallback==================\033[0m");
  printCurrentTime("armReleaseCmdSrvCallback start", true);
  if (!constructionComplete("armReleaseCmdSrvCallback")) {
    not_update_obstacle_info_flag_ = false;
    response->success = kNotAvailableCode;
    response->message = kNotAvailableMessage;
    return;
  }
  if (!grab_goal_updated_flag_) {
    velmarinLogInfo("grab goal does not update!");
    response->success = ServiceResultCode::GRAB_GOAL_NOT_UPDATED;
    response->message = "armReleaseCmd failed, grab goal does not update!";
    not_update_obstacle_info_flag_ = false;
    return;
  }

  const Eigen::Matrix4d tool = toolMatrix();
  const Eigen::Vector3d object = objectSize(obb_size_);
  const Eigen::Vector3d box = attachedBoxSize(object, garbage_size_margin_, garbage_size_scale_);
  const std::string held_failure = attachHeldObject(object, tool);

  // Every end from here on: nothing stays attached, the clouds follow the cameras again and the
  // next release needs a new grab.
  const auto finish = [this]() {
      plan_scene_->removeAttachedCollisionObjectFromLink(kGrabObject);
      plan_scene_->removeAttachedCollisionObjectFromLink(kGround);
      not_update_obstacle_info_flag_ = false;
      grab_goal_updated_flag_ = false;
    };
  // A box the scene does not hold is not avoided: no motion is planned without it.
  const auto failAttach = [&](const std::string & failure) {
      response->success = ServiceResultCode::GENERAL_FAILURE;
      response->message = "fail: " + failure;
      finish();
    };
  if (!held_failure.empty()) {
    failAttach(held_failure);
    return;
  }
  printCurrentTime("Run addAttachedCollisionObjectToLink", true);
  const int cmd = request->cmd;
  // What the command log records as the target: the joints for a joint target, as received
  // (a first stage that fails before they are checked still logs what was asked), the pose
  // otherwise.
  const std::vector<double> logged_target = cmd == 0 ?
    std::vector<double>(request->target_joints.data.begin(), request->target_joints.data.end()) :
    poseNumbers(request->target_pose);
  const auto save_log = [&](const std::string & error_text) {
      if (real_robot_flag_) {
        data_saver_->saveReleaseCmdLog(n_dof_, cmd, logged_target, error_text, {});
      }
    };

  std::vector<double> start = currentJoints();
  std::vector<double> transition;
  if (grab_manager_->generateReleaseTransitionPoint(start, tool, transition) != 0) {
    transition = grab_transition_joints_;
  }
  printCurrentTime("Run generateReleaseTransitionPoint", true);

  if (enable_record_bag_) {
    startRecordBag(makeTimeStampedBagPath(false, "step3"), topics_);
  }
  const int retreat =
    moveToWaypointsNotUpdateObstacle({start, transition}, PipeLine::PIPELINE_PADDING);
  // A recorder started here ends with its motion, even when the switch went off meanwhile.
  if (enable_record_bag_ || is_recording_bag_) {
    stopRecordBag();
  }
  if (retreat != 0) {
    not_update_obstacle_info_flag_ = false;
    grab_goal_updated_flag_ = false;
    velmarinLogInfo("From grab point to transition point  FAILED!");
    if (real_robot_flag_) {
      const bool planning = retreat == kMotionPlanningFailed;
      response->success = motionFailureCode(
        retreat, ServiceResultCode::RETREAT_PATH_PLAN_FAILED, controller_error_code_);
      response->message = planning ?
        "From grab point to transition point failed(path olan)" :
        "From grab point to transition point failed(arm controller run)";
      save_log(
        std::string(planning ? "From grab point to transition point failed(path plan)" :
        "From grab point to transition point failed(arm controller run)") +
        ", error code =" + std::to_string(StepErrorCode::STEP_RETREAT));
    }
    finish();
    return;
  }
  velmarinLogInfo("\033[42m armReleaseCmd arrive transition point [first stage] \033[0m");
  printCurrentTime("Run moveToWaypointsNotUpdateObstacle", true);

  if (enable_move_base_ && env_type_ == static_cast<int>(EnvType::UNDER_CHAIR)) {
    velmarinLogInfo("--------start moveBase----------\n");
    if (moveBase() == 0) {
      velmarinLogInfo("move base success!\n");
      velmarinLogInfo("start translatePointCloud\n");
      // The base has moved by trans_point_cloud_dist_; the frozen obstacle cloud moves with it.
      auto moved = std::make_shared<Cloud>();
      {
        std::lock_guard<std::mutex> lock(point_cloud_mutex_);
        pointclouds_deal_->translatePointCloud(
          octomap_pc_robot_filter_, moved, trans_point_cloud_dist_);
        octomap_pc_robot_filter_->clear();
        pointclouds_deal_->appendPointCloud(octomap_pc_robot_filter_, moved);
      }
      publishPointCloud(moved, robot_base_link_name_);
      velmarinLogInfo("end translatePointCloud\n");
    } else {
      velmarinLogInfo("move base failed!\n");
    }
    velmarinLogInfo("--------end moveBase----------\n");
  }
  printCurrentTime("Run moveBase", true);

  // The carried object and the gripper must not count as obstacles of the second stage.
  Eigen::MatrixXd flange;
  plan_scene_->forwardKinematics(currentJoints(), flange);
  const Eigen::Matrix4d tool_end = Eigen::Matrix4d(flange) * tool;
  const Eigen::Matrix4d object_pose = tool_end * tcp_to_obb_matrix_;
  const Eigen::Matrix4d gripper_pose = tool_end * translation(0.0, 0.0, kGripperBoxOffset);
  auto cut = std::make_shared<Cloud>();
  {
    std::lock_guard<std::mutex> lock(point_cloud_mutex_);
    pointclouds_deal_->removePointsInTwoObbs(
      octomap_pc_robot_filter_, cut, object_pose, object, garbage_size_scale_,
      garbage_size_margin_ + kReleaseCutExtraMargin, gripper_pose, kGripperBoxSize,
      robot_padding_);
  }
  velmarinLogInfoEigen("base_to_obb_center", object_pose);
  publishPointCloud(cut, robot_base_link_name_);
  updateOctomap(cut);

  double top = 0.0;
  double bottom = 0.0;
  pointclouds_deal_->getMaxMinZofOBB(object_pose, box, top, bottom);
  const Eigen::Matrix4d ground_pose =
    translation(0.0, 0.0, std::min(bottom - kGroundGap, kGroundHighest));
  const std::string ground_failure = attachSceneBox(
    kGround, robot_base_link_name_, {robot_base_link_name_}, ground_pose, kGroundSize.data(), 0.0);
  if (!ground_failure.empty()) {
    failAttach(ground_failure);
    return;
  }
  publishObbMarker(robot_base_link_name_, ground_pose, kGroundSize.data());
  printCurrentTime("Run addAttachedCollisionObjectToLink", true);

  if (cmd == 0) {
    const auto & data = request->target_joints.data;
    if (n_dof_ <= 0 || data.size() != static_cast<std::size_t>(n_dof_)) {
      velmarinLogInfo("n_dof_ dose not equal data.size();");
      response->success = ServiceResultCode::TARGET_JOINTS_SIZE_MISMATCH;
      response->message = "n_dof_ dose not equal data.size();!";
      finish();
      return;
    }
    const std::vector<double> target(data.begin(), data.end());
    velmarinLogInfoStd("request->target_joints.data", target);

    enableArmCollisionDetection();
    printCurrentTime("Publish collision_sensitivity_msg", true);

    const std::vector<double> here = currentJoints();
    std::vector<std::vector<double>> waypoints = {here};
    if (env_type_ == static_cast<int>(EnvType::UNDER_CHAIR) ||
      env_type_ == static_cast<int>(EnvType::ABOVE_CHAIR))
    {
      std::vector<double> back;
      if (grab_manager_->generateReleaseBackPoint(here, tool, back) == 0) {
        waypoints.push_back(back);
      }
    }
    std::vector<double> release;
    waypoints.push_back(
      grab_manager_->generateReleasePoint(target, tool, release) == 0 ? release : target);
    printCurrentTime("Run generateReleaseBackPoint and generateReleasePoint", true);

    if (enable_record_bag_) {
      startRecordBag(makeTimeStampedBagPath(false, "step4"), topics_);
    }
    const int to_release =
      moveToWaypointsNotUpdateObstacle(waypoints, PipeLine::RESTORE_ROBOT_PADDING);
    const bool record_on = enable_record_bag_;
    if (record_on || is_recording_bag_) {
      stopRecordBag();
    }
    if (record_on) {
      take_picture_flag_ = true;
    }
    if (to_release != 0) {
      velmarinLogInfo("From transition point to release point FAILED!");
      debugPauseAfterFailure(kReleaseDebugPauseSeconds);
      not_update_obstacle_info_flag_ = false;
      grab_goal_updated_flag_ = false;
      if (real_robot_flag_) {
        const bool planning = to_release == kMotionPlanningFailed;
        const std::string text = planning ?
          "From transition point to release point failed(path plan)" :
          "From transition point to release point failed(arm controller run)";
        response->success = motionFailureCode(
          to_release, ServiceResultCode::RELEASE_PATH_PLAN_FAILED, controller_error_code_);
        response->message = text;
        save_log(text + ", error code =" + std::to_string(StepErrorCode::STEP_TO_RELEASE));
      }
      finish();
      return;
    }
    velmarinLogInfo("\033[42m armReleaseCmd arrive release point [second stage]. \033[0m");
    printCurrentTime("moveToWaypointsNotUpdateObstacle", true);
  }

  finish();
  response->success = ServiceResultCode::SUCCESS;
  response->message = "success";
}

// ------------------------------------------------------------------------ place

void RosTwoWrapper::armPlaceCmdSrvCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmGrab::Request>,
  std::shared_ptr<velmarin_protocol::srv::ArmGrab::Response> response)
{
  velmarinLogInfo("\033[42m ==================armPlaceCmdSrvCallback==================\033[0m");
  if (!constructionComplete("armPlaceCmdSrvCallback")) {
    not_update_obstacle_info_flag_ = false;
    response->success = kNotAvailableCode;
    response->message = kNotAvailableMessage;
    return;
  }
  // The place draws its goal from the configured area, not from the cameras: one fresh camera-1
  // cloud is enough, whether or not it arrives in time.
  refreshCameraCloud(update_camera1_cloud_flag_, false);

  auto obstacles = std::make_shared<Cloud>();
  {
    std::lock_guard<std::mutex> lock(point_cloud_mutex_);
    octomap_pc_robot_filter_->clear();
    pointclouds_deal_->processPointClouds(pc_robot_filter_, pc_robot_filter_);
    removeRobotLinksFromCloud(pc_robot_filter_, octomap_pc_robot_filter_);
    *obstacles = *octomap_pc_robot_filter_;
  }
  publishPointCloud(obstacles, robot_base_link_name_);
  updateOctomap(obstacles);

  const Eigen::Matrix4d tool = toolMatrix();
  const Eigen::Vector3d object = objectSize(obb_size_);
  const std::string held_failure = attachHeldObject(object, tool);

  const auto fail = [this, &response](std::int32_t code, const std::string & message) {
      if (!message.empty()) {
        response->success = code;
        response->message = message;
      }
      not_update_obstacle_info_flag_ = false;
      plan_scene_->removeAttachedCollisionObjectFromLink(kGrabObject);
    };
  if (!held_failure.empty()) {
    fail(ServiceResultCode::GENERAL_FAILURE, "fail: " + held_failure);
    return;
  }
  // A failed motion: in simulation the answer stays as it was.
  const auto failMotion = [this, &fail](int outcome, std::int32_t planning_code,
      const char * planning_text, const char * controller_text) {
      if (!real_robot_flag_) {
        fail(0, "");
        return;
      }
      fail(
        motionFailureCode(outcome, planning_code, controller_error_code_),
        outcome == kMotionPlanningFailed ? planning_text : controller_text);
    };

  std::vector<double> goal;
  // Without a grab since the start there are no reference joints to search around.
  const bool have_grab = n_dof_ > 0 && grab_goal_joints_.size() == static_cast<std::size_t>(n_dof_);
  if (!have_grab ||
    grab_manager_->generateRandomXyOfPose(
      grab_goal_joints_, tool, place_area_thmin_thmax_rmin_rmax_, goal,
      place_tool_end_matrix_) != 0)
  {
    velmarinLogInfo(" ERROR: generateRandomXyOfPose FAILED! ");
    fail(ServiceResultCode::GRAB_GOAL_FAILED, "generate generateRandomXyOfPose failed!");
    return;
  }
  std::vector<double> transition;
  if (grab_manager_->generatePlaceTransitionPoint(goal, tool, transition) != 0) {
    velmarinLogInfo("ERROR: generatePlaceTransitionPoint FAILED!");
    fail(
      ServiceResultCode::TRANSITION_POINT_FAILED, "generate generatePlaceTransitionPoint failed!");
    return;
  }

  enableArmCollisionDetection();
  const int to_transition = moveToWaypointsNotUpdateObstacle(
    {currentJoints(), transition}, PipeLine::RESTORE_ROBOT_PADDING);
  if (to_transition != 0) {
    velmarinLogInfo("Go to place transition point FAILED!");
    failMotion(to_transition, ServiceResultCode::TRANSITION_PATH_PLAN_FAILED,
      "Go to transition point failed(path plan)",
      "Go to transition point failed(arm controller run)");
    return;
  }
  if (real_robot_flag_) {
    publishApproachSensitivity(collision_sensitivity_pub_, n_dof_);
  }

  // The final approach may come near what lies around the place point: the object's and the
  // gripper's regions leave the obstacle map for it (the shared cloud itself stays whole).
  auto cut = std::make_shared<Cloud>();
  {
    std::lock_guard<std::mutex> lock(point_cloud_mutex_);
    pointclouds_deal_->removePointsInTwoObbs(
      octomap_pc_robot_filter_, cut, place_tool_end_matrix_ * tcp_to_obb_matrix_, object,
      kPlaceCutScale, kPlaceCutObjectMargin,
      place_tool_end_matrix_ * translation(0.0, 0.0, kGripperBoxOffset), kGripperBoxSize,
      kPlaceCutGripperMargin);
  }
  updateOctomap(cut);

  std::vector<std::vector<double>> path;
  const int to_goal = moveToGoalNotUpdateObstacle(goal, PipeLine::PIPELINE_PADDING, path);
  if (to_goal != 0) {
    velmarinLogInfo("From transition point to place point FAILED!");
    failMotion(to_goal, ServiceResultCode::TARGET_PATH_PLAN_FAILED,
      "From transition point to grab point failed!(path plan).",
      "From transition point to grab point failed!(arm controller run).");
    return;
  }

  plan_scene_->removeAttachedCollisionObjectFromLink(kGrabObject);
  response->success = ServiceResultCode::SUCCESS;
  response->message = "success";
}

// ------------------------------------------------------------------------ return

void RosTwoWrapper::armReturnCmdSrvCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmRelease::Request> request,
  std::shared_ptr<velmarin_protocol::srv::ArmRelease::Response> response)
{
  velmarinLogInfo("\033[42m ==================armReturnCmdSrvCallback==================\033[0m");
  if (!constructionComplete("armReturnCmdSrvCallback")) {
    not_update_obstacle_info_flag_ = false;
    response->success = kNotAvailableCode;
    response->message = kNotAvailableMessage;
    return;
  }

  // The placed object is an obstacle for the search of the way out only; the motions that
  // follow leave from beside it and are planned without it.
  const Eigen::Vector3d object = objectSize(obb_size_);
  const Eigen::Matrix4d placed = place_tool_end_matrix_ * tcp_to_obb_matrix_;
  const std::string placed_failure = attachSceneBox(
    kGrabObject, robot_base_link_name_, {robot_base_link_name_}, placed, object.data(),
    garbage_padding_);
  if (!placed_failure.empty()) {
    // As when no way out is found: the arm stays beside the object and the grab still counts.
    response->success = ServiceResultCode::GENERAL_FAILURE;
    response->message = "fail: " + placed_failure;
    not_update_obstacle_info_flag_ = false;
    plan_scene_->removeAttachedCollisionObjectFromLink(kGrabObject);
    return;
  }
  const Eigen::Vector3d marker = markerBoxSize(object, garbage_size_margin_, 1.0);
  publishObbMarker(robot_base_link_name_, placed, marker.data());

  const Eigen::Matrix4d tool = toolMatrix();
  std::vector<double> transition;
  const int found = grab_manager_->generateReturnTransitionPoint(currentJoints(), tool, transition);
  plan_scene_->removeAttachedCollisionObjectFromLink(kGrabObject);
  if (found != 0) {
    velmarinLogInfo("ERROR: generateReturnTransitionPoint FAILED!");
    response->success = ServiceResultCode::TRANSITION_POINT_FAILED;
    response->message = "generate generateReturnTransitionPoint failed!";
    not_update_obstacle_info_flag_ = false;
    return;
  }

  const auto clear_flags = [this]() {
      not_update_obstacle_info_flag_ = false;
      grab_goal_updated_flag_ = false;
    };
  const int cmd = request->cmd;
  const int retreat = moveToWaypointsNotUpdateObstacle(
    {currentJoints(), transition}, PipeLine::PIPELINE_PADDING);
  if (retreat != 0) {
    clear_flags();
    velmarinLogInfo("From grab point to transition point  FAILED!");
    if (real_robot_flag_) {
      response->success = motionFailureCode(
        retreat, ServiceResultCode::RETREAT_PATH_PLAN_FAILED, controller_error_code_);
      response->message = retreat == kMotionPlanningFailed ?
        "From grab point to transition point failed(path olan)" :
        "From grab point to transition point failed(arm controller run)";
    }
    return;
  }

  if (cmd == 0) {
    const auto & data = request->target_joints.data;
    if (n_dof_ <= 0 || data.size() != static_cast<std::size_t>(n_dof_)) {
      velmarinLogInfo("n_dof_ dose not equal data.size();");
      response->success = ServiceResultCode::TARGET_JOINTS_SIZE_MISMATCH;
      response->message = "n_dof_ dose not equal data.size();!";
      clear_flags();
      return;
    }
    const std::vector<double> target(data.begin(), data.end());
    velmarinLogInfoStd("request->target_joints.data", target);
    enableArmCollisionDetection();

    const std::vector<double> here = currentJoints();
    std::vector<std::vector<double>> waypoints = {here};
    std::vector<double> back;
    if (grab_manager_->generateReleaseBackPoint(here, tool, back) == 0) {
      waypoints.push_back(back);
    }
    waypoints.push_back(target);
    velmarinLogInfo(
      "*********************test release grab_goal_transition_point_0*********************");
    const int to_target =
      moveToWaypointsNotUpdateObstacle(waypoints, PipeLine::RESTORE_ROBOT_PADDING);
    if (to_target != 0) {
      velmarinLogInfo("From transition point to release point FAILED!");
      debugPauseAfterFailure(kReleaseDebugPauseSeconds);
      clear_flags();
      if (real_robot_flag_) {
        const bool planning = to_target == kMotionPlanningFailed;
        const std::string text = planning ?
          "From transition point to release point failed(path plan)" :
          "From transition point to release point failed(arm controller run)";
        response->success = motionFailureCode(
          to_target, ServiceResultCode::RELEASE_PATH_PLAN_FAILED, controller_error_code_);
        response->message = text;
        data_saver_->saveReleaseCmdLog(
          n_dof_, cmd, target,
          text + ", error code =" + std::to_string(StepErrorCode::STEP_TO_RELEASE), {});
      }
      plan_scene_->removeAttachedCollisionObjectFromLink(kGrabObject);
      return;
    }
  }

  plan_scene_->removeAttachedCollisionObjectFromLink(kGrabObject);
  clear_flags();
  response->success = ServiceResultCode::SUCCESS;
  response->message = "success";
}
