// Grab and move-joints services, and the cloud refresh that requests run before they read the
// cameras' clouds.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/data_saver.hpp"
#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"
#include "velmarin_arm_planning/pipe_line.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning/pose_message_checks.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"

#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

namespace
{
// Only a file name handed to the data saver with each failure log of the move-joints and grab
// services; nothing in this file reads or writes it.
constexpr char kPcdFileName[] = "obstacle.pcd";
// Gripper region cut out of the obstacles beside the item: a box 0.03 m behind the grasp pose.
constexpr double kGripperOffsetZ = -0.03;
// Edge lengths of the gripper box that removePointsInTwoObbs cuts from the obstacles together with
// the item's box; the box is placed at the grasp pose shifted by kGripperOffsetZ.
const Eigen::Vector3d kGripperBoxSize(0.03, 0.16, 0.06);
// Passed as the item box's scale argument to removePointsInTwoObbs, while kBoxMargin is passed as
// the margin of both the item box and the gripper box.
constexpr double kItemBoxScale = 2.0;
constexpr double kBoxMargin = 0.06;
// An item lower than this above the bottom cameras' floor level lies on or near the ground.
constexpr double kLowItemMargin = 0.03;
// Seconds paused through pauseUnlessStopped after a failed grab goal; a stop request ends the
// pause early.
constexpr int kGrabGoalFailurePauseSeconds = 10;
// Seconds handed to debugPauseAfterFailure after a failed cmd 0 or cmd 3 move.
constexpr int kMoveJointsFailurePauseSeconds = 20;
/// Scene object standing for the item during the grab's first stage.
constexpr char kGarbageObject[] = "garbage";
// The scene takes only boxes with every edge above zero, but a flat item (a sheet, a lid) is
// measured with a zero edge and still has to be avoided. One millimetre is far below the octree
// resolution and the paddings put around the box, so it changes nothing for any other box, and
// it keeps the box well away from a degenerate shape.
constexpr double kMinSceneBoxEdge = 0.001;

// Copies an Eigen vector element by element into a std::vector of the same length, so stored
// waypoints can join joint lists; an empty vector gives an empty list.
std::vector<double> toStd(const Eigen::VectorXd & v)
{
  return std::vector<double>(v.data(), v.data() + v.size());
}
}  // namespace

// Does nothing off the real robot or when either publisher is missing. Otherwise it publishes an
// enable flag and a sensitivity array of n_dof_ + 1 entries, all 1.0; with n_dof_ = 6 that is
// seven ones. The grab's first stage later republishes the array with only entry 0 at 1.0.
void RosTwoWrapper::enableArmCollisionDetection()
{
  if (!real_robot_flag_ || !collision_enable_pub_ || !collision_sensitivity_pub_) {
    return;
  }
  std_msgs::msg::Bool enable;
  enable.data = true;
  collision_enable_pub_->publish(enable);
  std_msgs::msg::Float64MultiArray sensitivity;
  sensitivity.data.assign(static_cast<std::size_t>(n_dof_ + 1), 1.0);
  collision_sensitivity_pub_->publish(sensitivity);
}

// Repacks a three-element edge array into a Point for the Point-based overload; size must point to
// at least three doubles.
void RosTwoWrapper::publishObbMarker(
  const std::string & frame_id, const Eigen::Matrix4d & pose, const double * size)
{
  geometry_msgs::msg::Point edges;
  edges.x = size[0];
  edges.y = size[1];
  edges.z = size[2];
  publishObbMarker(frame_id, pose, edges);
}

std::string RosTwoWrapper::attachSceneBox(
  const std::string & name, const std::string & link, const std::set<std::string> & touch_links,
  const Eigen::Matrix4d & pose, const double * size, double padding)
{
  double edges[3];
  for (int i = 0; i < 3; ++i) {
    // Only a flat edge is raised: a negative or non-finite one stays for the scene to refuse.
    edges[i] = size[i] >= 0.0 && size[i] < kMinSceneBoxEdge ? kMinSceneBoxEdge : size[i];
  }
  const int code = plan_scene_->addAttachedCollisionObjectToLink(
    name, link, touch_links, pose, edges, 1.0, padding);
  if (code == 0) {
    return {};
  }
  // The log line below prints the requested sizes, not the raised ones, so a flat edge still shows
  // as 0 there.
  const std::string reason = name + " could not be added to the planning scene (" +
    velmarin_arm_planning_core::resultCodeName(code) + ")";
  velmarinLogError(
    "{}: link '{}', size {},{},{}, padding {}", reason, link, size[0], size[1], size[2], padding);
  return reason;
}

// cmd 0 plans to a joint goal with an obstacle update, cmd 3 moves along the two waypoints current
// joints → goal, and cmd 1 turns a pose into joints through generateMoveGoal and runs
// moveToGoalCallback. Any other cmd answers success without moving, but only after the camera
// refresh has run.
void RosTwoWrapper::armMoveJointsCmdSrvCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmMoveJoints::Request> request,
  std::shared_ptr<velmarin_protocol::srv::ArmMoveJoints::Response> response)
{
  velmarinLogInfo(
    "\033[42m ==================armMoveJointsCmdSrvCallback==================\033[0m");
  printCurrentTime("armMoveJointsCmdSrvCallback start", true);
  if (!constructionComplete("armMoveJointsCmdSrvCallback")) {
    response->success = kNotAvailableCode;
    response->message = kNotAvailableMessage;
    return;
  }
  // Only cmd 1 reads target_pose, so the other commands are not refused over a pose they ignore.
  const std::string pose_error =
    request->cmd == 1 ? checkPoseMessage(request->target_pose, "target_pose") : std::string();
  if (!pose_error.empty()) {
    velmarinLogError("armMoveJointsCmdSrvCallback: {}, refused", pose_error);
    response->success = ServiceResultCode::GENERAL_FAILURE;
    response->message = "fail: " + pose_error;
    return;
  }
  // Runs before the command is inspected, so every accepted request waits for the refresh, an
  // unknown command included.
  refreshCameraCloud(update_camera1_cloud_flag_, true);

  const int cmd = request->cmd;
  if (cmd == 0 || cmd == 3) {
    const bool joint_goal = cmd == 0;
    velmarinLogInfo("cmd: {}", cmd);
    const auto & data = request->target_joints.data;
    // The goal must have exactly n_dof_ values: with n_dof_ = 6, a list of 7 is answered
    // JOINTS_SIZE_MISMATCH and nothing moves.
    if (data.size() != static_cast<std::size_t>(n_dof_)) {
      velmarinLogInfo("n_dof_ dose not equal data.size();");
      response->success = ServiceResultCode::JOINTS_SIZE_MISMATCH;
      response->message = joint_goal ?
        "armMoveJointsCmd n_dof_ dose not equal data.size();!" :
        "armReturnCmd n_dof_ dose not equal data.size();!";
      not_update_obstacle_info_flag_ = false;
      return;
    }
    const std::vector<double> goal(data.begin(), data.end());
    velmarinLogInfoStd("q_result", goal);
    enableArmCollisionDetection();
    printCurrentTime("Obtain instruction information", true);
    const int result = joint_goal ?
      moveToGoalNeedUpdateObstacle(goal, PipeLine::RESTORE_ROBOT_PADDING) :
      moveToWaypointsNotUpdateObstacle({currentJoints(), goal}, PipeLine::RESTORE_ROBOT_PADDING);
    if (result == 0) {
      printCurrentTime(
        joint_goal ? "Run moveToGoalNeedUpdateObstacle" : "Run moveToWaypointsNotUpdateObstacle",
        true);
      response->success = ServiceResultCode::SUCCESS;
      response->message = "success";
      return;
    }
    // Separates a planner failure from a controller failure; motionFailureCode picks the response
    // code from the result, GENERAL_FAILURE as fallback and controller_error_code_.
    const bool no_path = result == kMotionPlanningFailed;
    response->success =
      motionFailureCode(result, ServiceResultCode::GENERAL_FAILURE, controller_error_code_);
    if (no_path) {
      response->message = joint_goal ?
        "armMoveJointsCmd moveToGoalNotUpdateObstacle failed!" :
        "armReturnCmd moveToWaypointsNotUpdateObstacle failed!";
    } else {
      response->message = "Go to transition point failed(arm controller run)";
    }
    velmarinLogInfo("{}", response->message);
    // For a cmd 0 planning failure this gives "MoveJointsCmd failed(path plan), error code = "
    // followed by the number of STEP_MOVE_JOINTS.
    const std::string error_text = std::string(joint_goal ? "MoveJointsCmd" : "armReturnCmd") +
      (no_path ? " failed(path plan), error code = " : " failed(arm controller run), error code = ") +
      std::to_string(StepErrorCode::STEP_MOVE_JOINTS);
    if (real_robot_flag_) {
      data_saver_->saveMoveJointsCmdLog(kPcdFileName, error_text, {});
    }
    not_update_obstacle_info_flag_ = false;
    debugPauseAfterFailure(kMoveJointsFailurePauseSeconds);
    return;
  }

  if (cmd == 1) {
    velmarinLogInfo("cmd: {}", cmd);
    const Eigen::Matrix4d target = poseToMatrix(request->target_pose);
    std::vector<double> goal;
    if (grab_manager_->generateMoveGoal(target, goal) != 0) {
      response->success = ServiceResultCode::GOAL_IK_FAILED;
      response->message = "armMoveJointsCmd generate goal point failed!";
      not_update_obstacle_info_flag_ = false;
      return;
    }
    velmarinLogInfo("q_result:");
    std_msgs::msg::Float64MultiArray goal_msg;
    goal_msg.data = goal;
    velmarinLogInfoStd("q_result", goal);
    enableArmCollisionDetection();
    const int result = moveToGoalCallback(goal_msg);
    if (result == 0) {
      printCurrentTime("Run moveToGoalCallback", true);
      response->success = ServiceResultCode::SUCCESS;
      response->message = "success";
      return;
    }
    response->success =
      motionFailureCode(result, ServiceResultCode::GOAL_PATH_PLAN_FAILED, controller_error_code_);
    response->message = result == kMotionPlanningFailed ?
      "armMoveJointsCmd moveToGoalCallback plan failed!" :
      "Go to transition point failed(arm controller run)";
    velmarinLogInfo("{}", response->message);
    return;
  }

  // Any other command moves nothing.
  response->success = ServiceResultCode::SUCCESS;
  response->message = "success";
}

// The grab runs in a fixed order. It checks the poses and finds the item box in the base frame,
// then refreshes and classifies the scene. It may look around with the arm camera, and it plans
// the goal with the item's region cut from the octree. The item box is then attached as a scene
// object for the first stage to the transition point. After that stage the box is detached,
// collision sensitivity is lowered, and the second stage reaches the grab goal.
void RosTwoWrapper::armGrabCmdSrvCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmGrab::Request> request,
  std::shared_ptr<velmarin_protocol::srv::ArmGrab::Response> response)
{
  velmarinLogInfo("\033[42m ==================armGrabCmdSrvCallback==================\033[0m");
  printCurrentTime("armGrabCmdSrvCallback start", false);
  if (!constructionComplete("armGrabCmdSrvCallback")) {
    response->success = kNotAvailableCode;
    response->message = kNotAvailableMessage;
    return;
  }
  const std::string pose_error = firstReason({
      checkPoseMessage(request->target_pose, "target_pose"),
      checkPoseMessage(request->obb_pose, "obb_pose"),
      checkBoxSizeMessage(request->obb_size, "obb_size")});
  if (!pose_error.empty()) {
    velmarinLogError("armGrabCmdSrvCallback: {}, refused", pose_error);
    response->success = ServiceResultCode::GENERAL_FAILURE;
    response->message = "fail: " + pose_error;
    return;
  }

  trash_type_ = grab_manager_->getTrashType(request->trash_type);
  std::string error_text;
  std::vector<std::vector<double>> joint_path;
  // The step recordings of one grab share the time-stamp directory of its first step.
  const auto recorded = [this](const std::string & step, bool new_stamp, auto && motion) {
      if (enable_record_bag_) {
        startRecordBag(makeTimeStampedBagPath(new_stamp, step), topics_);
      }
      const int result = motion();
      // Read again: the switch may have changed during the motion. A recorder started here ends
      // with its motion all the same.
      if (enable_record_bag_ || is_recording_bag_) {
        stopRecordBag();
      }
      return result;
    };
  const auto & tp = request->target_pose;
  const auto & op = request->obb_pose;
  const auto & size = request->obb_size;
  // Captures error_text and joint_path by reference, so each call logs their values at that
  // moment, not when the lambda was made.
  const auto saveGrabLog = [&]() {
      data_saver_->saveGrabCmdLog(
        obb_size_[0], obb_size_[1], obb_size_[2], kPcdFileName, error_text, joint_path,
        tp.position.x, tp.position.y, tp.position.z, tp.orientation.w, tp.orientation.x,
        tp.orientation.y, tp.orientation.z, op.position.x, op.position.y, op.position.z,
        op.orientation.w, op.orientation.x, op.orientation.y, op.orientation.z);
    };

  velmarinLogInfo("target_pose.position: {},{},{}", tp.position.x, tp.position.y, tp.position.z);
  velmarinLogInfo(
    "target_pose.orientation: {},{},{},{}", tp.orientation.w, tp.orientation.x, tp.orientation.y,
    tp.orientation.z);
  velmarinLogInfo("obb_pose.position: {},{},{}", op.position.x, op.position.y, op.position.z);
  velmarinLogInfo(
    "obb_pose.orientation: {},{},{},{}", op.orientation.w, op.orientation.x, op.orientation.y,
    op.orientation.z);
  velmarinLogInfo("obb_size: {},{},{}", size.x, size.y, size.z);
  velmarinLogInfo("trash_type: {};", static_cast<int>(request->trash_type));

  const Eigen::Matrix4d target = poseToMatrix(tp);
  const Eigen::Matrix4d tcp_to_obb = poseToMatrix(op);
  grab_tool_end_matrix_ = target;
  tcp_to_obb_matrix_ = tcp_to_obb;
  // The item box pose in the base frame: the grasp pose in the base frame composed with the box
  // pose relative to the tool.
  const Eigen::Matrix4d base_to_obb = target * tcp_to_obb;
  velmarinLogInfoEigen("tcp_to_obb_matrix", tcp_to_obb);
  obb_size_[0] = size.x;
  obb_size_[1] = size.y;
  obb_size_[2] = size.z;
  const Eigen::Vector3d obb_size(size.x, size.y, size.z);
  // Translating by -0.03 on z and multiplying target on the left moves the box along the grasp
  // pose's own z axis, 0.03 m behind it.
  Eigen::Matrix4d gripper_box = Eigen::Matrix4d::Identity();
  gripper_box(2, 3) = kGripperOffsetZ;
  gripper_box = target * gripper_box;

  refreshCameraCloud(update_camera1_cloud_flag_, true);

  is_located_chair_region_ = false;
  // Example: a floor level of 0.10 m gives a threshold of 0.13 m, so a target at z = 0.12 counts
  // as low and is checked against the chair region.
  const bool low_item = tp.position.z < bottom_camera_point_cloud_minz_ + kLowItemMargin;
  auto obstacles = std::make_shared<PointCloudXYZ>();
  {
    std::lock_guard<std::mutex> lock(point_cloud_mutex_);
    velmarinLogInfo("pc_robot_filter_->points.size(): {}", pc_robot_filter_->points.size());
    if (low_item) {
      checkObjRegionUnderChair(pc_robot_filter_, base_to_obb);
    }
    // A high item is ABOVE_CHAIR. A low item is UNDER_CHAIR only when checkObjRegionUnderChair set
    // is_located_chair_region_, which is reset to false above; otherwise it is PUBLIC_GROUND.
    EnvType env = EnvType::PUBLIC_GROUND;
    if (!low_item) {
      env = EnvType::ABOVE_CHAIR;
      velmarinLogInfo("env_type_: EnvType::ABOVE_CHAIR");
    } else if (is_located_chair_region_) {
      env = EnvType::UNDER_CHAIR;
      velmarinLogInfo("env_type_: EnvType::UNDER_CHAIR");
    } else {
      velmarinLogInfo("env_type_: EnvType::PUBLIC_GROUND");
    }
    env_type_ = static_cast<int>(env);
    printCurrentTime("Obtain scene and trash information", true);

    octomap_pc_robot_filter_->clear();
    // Processes the bottom-camera cloud in place, then copies it into the octree cloud without the
    // robot's own links.
    pointclouds_deal_->processPointClouds(pc_robot_filter_, pc_robot_filter_);
    removeRobotLinksFromCloud(pc_robot_filter_, octomap_pc_robot_filter_);
    *obstacles = *octomap_pc_robot_filter_;
  }
  // Published and made into the octree from a copy: other threads may rewrite the shared cloud
  // once the lock is released.
  publishPointCloud(obstacles, robot_base_link_name_);
  updateOctomap(obstacles);

  const auto env = static_cast<EnvType>(env_type_);
  // ABOVE_CHAIR looks through current → rotated → on-chair observe waypoints. UNDER_CHAIR looks at
  // the right ground waypoint, then moves to the left one for a second look. The results of these
  // moves are not checked, so each splice uses whatever the arm camera delivered.
  if (env == EnvType::ABOVE_CHAIR || env == EnvType::UNDER_CHAIR) {
    // Look at the item's surroundings with the arm camera and add what it sees. A failed look
    // is no failure of the request: it goes on from wherever the arm stopped.
    const auto spliceArmCloud = [&]() {
        auto spliced = std::make_shared<PointCloudXYZ>();
        {
          std::lock_guard<std::mutex> lock(point_cloud_mutex_);
          velmarinLogInfo(
            "arm_pc_robot_filter_->points.size(): {}", arm_pc_robot_filter_->points.size());
          pointclouds_deal_->processPointClouds(arm_pc_robot_filter_, arm_pc_robot_filter_);
          pointclouds_deal_->appendPointCloud(octomap_pc_robot_filter_, arm_pc_robot_filter_);
          *spliced = *octomap_pc_robot_filter_;
        }
        publishPointCloud(spliced, robot_base_link_name_);
      };
    std::vector<std::vector<double>> observe = {currentJoints()};
    if (env == EnvType::ABOVE_CHAIR) {
      observe.push_back(toStd(right_rotate_90_degrees_waypoints_));
      observe.push_back(toStd(onchair_right_observe_waypoints_));
    } else {
      observe.push_back(toStd(ground_right_observe_waypoints_));
    }
    moveToWaypointsNotUpdateObstacle(observe, PipeLine::PIPELINE_PADDING);
    refreshCameraCloud(update_camera3_cloud_flag_, true);
    spliceArmCloud();
    if (env == EnvType::UNDER_CHAIR) {
      moveToGoalNotUpdateObstacle(
        toStd(ground_left_observe_waypoints_), PipeLine::PIPELINE_PADDING, joint_path);
      // The second refresh is not sliced: it always waits the full camera3_sleep_time_ unless a
      // stop request ends it.
      refreshCameraCloud(update_camera3_cloud_flag_, false);
      spliceArmCloud();
    }
    auto spliced = std::make_shared<PointCloudXYZ>();
    {
      std::lock_guard<std::mutex> lock(point_cloud_mutex_);
      *spliced = *octomap_pc_robot_filter_;
    }
    publishPointCloud(spliced, robot_base_link_name_);
  }
  printCurrentTime("Move and splice point cloud", true);
  publishObbMarker(robot_base_link_name_, base_to_obb, obb_size_);

  // The obstacles without the item and the gripper's region around it: the final approach may
  // come close to both.
  auto without_item = std::make_shared<PointCloudXYZ>();
  auto with_item = std::make_shared<PointCloudXYZ>();
  {
    std::lock_guard<std::mutex> lock(point_cloud_mutex_);
    // without_item gets the obstacles outside both boxes and is kept in
    // remove_obb_pc_robot_filter_; with_item keeps the full cloud for the first stage.
    pointclouds_deal_->removePointsInTwoObbs(
      octomap_pc_robot_filter_, without_item, base_to_obb, obb_size, kItemBoxScale, kBoxMargin,
      gripper_box, kGripperBoxSize, kBoxMargin);
    *remove_obb_pc_robot_filter_ = *without_item;
    *with_item = *octomap_pc_robot_filter_;
  }
  double obb_top = 0.0;
  double obb_bottom = 0.0;
  // obb_top, the highest z of the item box, is what generateTransitionPoint receives later.
  pointclouds_deal_->getMaxMinZofOBB(base_to_obb, obb_size, obb_top, obb_bottom);
  velmarinLogInfoEigen("base_to_obb_center", base_to_obb);
  // While the grab goal is generated, the octree holds neither the item nor the gripper region.
  updateOctomap(without_item);
  printCurrentTime("Publish point cloud that is removed obb", true);

  const int goal_result = grab_manager_->generateMoveGoalWithTypes(
    target, toolMatrix(), obb_size_, currentJoints(), static_cast<TrashType>(trash_type_), env,
    grab_goal_joints_, grab_tool_end_matrix_);
  // Re-expresses the box relative to the tool end chosen by generateMoveGoalWithTypes: inverse(new
  // tool end) * base_to_obb. If the chosen end equals target, the result is tcp_to_obb again.
  tcp_to_obb_matrix_ = grab_tool_end_matrix_.inverse() * target * tcp_to_obb;
  velmarinLogInfoEigen("tcp_to_obb_matrix_", tcp_to_obb_matrix_);
  // On failure the cloud without the item is shown, then the call pauses, resets the flag and logs
  // on the real robot.
  if (goal_result != 0) {
    velmarinLogInfo("\033[41m ERROR: generateMoveGoal FAILED! \033[0m");
    response->success = ServiceResultCode::GRAB_GOAL_FAILED;
    response->message = "generate grab_goal failed!";
    publishPointCloud(without_item, robot_base_link_name_);
    pauseUnlessStopped(std::chrono::seconds(kGrabGoalFailurePauseSeconds));
    not_update_obstacle_info_flag_ = false;
    error_text = "generate grab_goal failed, error code = " +
      std::to_string(StepErrorCode::STEP_GRAB_GOAL);
    if (real_robot_flag_) {
      saveGrabLog();
    }
    return;
  }
  printCurrentTime("Run generateMoveGoal", true);

  // The item counts as an obstacle again until the arm is above it.
  updateOctomap(with_item);
  std::string attach_failure;
  {
    // Taken under motion_mutex_ so the scene is not changed while another motion holds the lock.
    std::lock_guard<std::recursive_mutex> motion(motion_mutex_);
    attach_failure = attachSceneBox(
      kGarbageObject, robot_base_link_name_, {robot_base_link_name_}, base_to_obb, obb_size_,
      garbage_padding_);
  }
  // Called on every exit between the attach and the end of the first stage, so the box never
  // outlives a failed request; the second stage runs after it has already been removed.
  const auto detachGarbage = [&]() {
      std::lock_guard<std::recursive_mutex> motion(motion_mutex_);
      plan_scene_->removeAttachedCollisionObjectFromLink(kGarbageObject);
    };
  // Without the item in the scene the approach would be planned straight through it.
  if (!attach_failure.empty()) {
    response->success = ServiceResultCode::GENERAL_FAILURE;
    response->message = "fail: " + attach_failure;
    not_update_obstacle_info_flag_ = false;
    detachGarbage();
    return;
  }
  printCurrentTime("Run addAttachedCollisionObjectToLink", true);

  // The transition point is derived from the goal joints and the item's top height.
  if (grab_manager_->generateTransitionPoint(
      grab_goal_joints_, toolMatrix(), grab_transition_joints_, obb_top) != 0)
  {
    response->success = ServiceResultCode::TRANSITION_POINT_FAILED;
    response->message = "generate transition_point failed!";
    not_update_obstacle_info_flag_ = false;
    error_text = "generate transition_point failed, error code = " +
      std::to_string(StepErrorCode::STEP_TRANSITION_POINT);
    if (real_robot_flag_) {
      joint_path = {grab_goal_joints_};
      saveGrabLog();
    }
    detachGarbage();
    return;
  }

  // Set only once both the grab goal and the transition point exist.
  grab_goal_updated_flag_ = true;
  enableArmCollisionDetection();
  printCurrentTime("Run generateTransitionPoint", true);

  // For a low item the via point takes the transition point's first joint value. Example: ground
  // waypoint [0.0, …] and transition [1.2, …] give via [1.2, …], so that joint already matches
  // before the last leg.
  std::vector<double> via = low_item ?
    toStd(ground_grab_waypoints_) : toStd(onchair_grab_waypoints_);
  if (low_item && !via.empty() && !grab_transition_joints_.empty()) {
    via[0] = grab_transition_joints_[0];
  }
  const std::vector<std::vector<double>> first_stage = {currentJoints(), via,
    grab_transition_joints_};
  printCurrentTime("Calculate the starting point pose", true);

  const int first = recorded("step1", true, [&]() {
        return moveToWaypointsNotUpdateObstacle(first_stage, PipeLine::RESTORE_ROBOT_PADDING);
      });
  // The response code, message and log are filled only on the real robot; elsewhere the response
  // keeps its default values.
  if (first != 0) {
    velmarinLogInfo("Go to transition point FAILED!");
    not_update_obstacle_info_flag_ = false;
    if (real_robot_flag_) {
      const bool no_path = first == kMotionPlanningFailed;
      response->success = motionFailureCode(
        first, ServiceResultCode::TRANSITION_PATH_PLAN_FAILED, controller_error_code_);
      response->message = no_path ? "Go to transition point failed(path plan)" :
        "Go to transition point failed(arm controller run)";
      error_text = response->message + ", error code = " +
        std::to_string(StepErrorCode::STEP_TO_TRANSITION);
      saveGrabLog();
    }
    detachGarbage();
    return;
  }

  velmarinLogInfo("\033[42m armGrabCmd arrive transition point [first stage]. \033[0m");
  printCurrentTime("Run moveToWaypointsNotUpdateObstacle", true);
  // Only entry 0 stays at 1.0: with n_dof_ = 6 the array is [1, 0, 0, 0, 0, 0, 0], published
  // before the approach to the item.
  if (real_robot_flag_ && collision_sensitivity_pub_) {
    std_msgs::msg::Float64MultiArray sensitivity;
    sensitivity.data.assign(static_cast<std::size_t>(n_dof_ + 1), 0.0);
    sensitivity.data[0] = 1.0;
    collision_sensitivity_pub_->publish(sensitivity);
  }
  // The item stops being an obstacle in both the scene and the octree, so the second stage can
  // reach into its region.
  detachGarbage();
  publishPointCloud(without_item, robot_base_link_name_);
  updateOctomap(without_item);
  printCurrentTime("Run removeAttachedCollisionObjectFromLink", true);

  // Cleared so a failure log holds only the second stage's path.
  joint_path.clear();
  const int second = recorded("step2", false, [&]() {
        return moveToGoalNotUpdateObstacle(
          grab_goal_joints_, PipeLine::PIPELINE_PADDING, joint_path);
      });
  if (second != 0) {
    velmarinLogInfo("not_update_obstacle_info_flag_: {}", not_update_obstacle_info_flag_.load());
    velmarinLogInfo("From transition point to grab point FAILED!");
    not_update_obstacle_info_flag_ = false;
    if (real_robot_flag_) {
      const bool no_path = second == kMotionPlanningFailed;
      response->success = motionFailureCode(
        second, ServiceResultCode::TARGET_PATH_PLAN_FAILED, controller_error_code_);
      response->message = no_path ?
        "From transition point to grab point failed!(path plan)." :
        "From transition point to grab point failed!(arm controller run).";
      error_text = std::string(no_path ?
        "From transition point to grab point failed!(path plan)" :
        "From transition point to grab point failed!(arm controller run)") +
        ", error code = " + std::to_string(StepErrorCode::STEP_TO_TARGET);
      saveGrabLog();
    }
    return;
  }

  velmarinLogInfo("\033[42m armGrabCmd arrive grab point [second stage]. \033[0m");
  printCurrentTime("Run moveToGoalNotUpdateObstacle", true);
  response->success = ServiceResultCode::SUCCESS;
  response->message = "success";
}

// In async mode it sets update_flag and waits. A sliced wait runs up to 20 slices of
// camera3_sleep_time_ / 20 microseconds and ends early once update_flag reads false or a stop is
// requested; 200000 gives 10000 µs slices, at most 200 ms. The flag is cleared afterwards in every
// case.
void RosTwoWrapper::refreshCameraCloud(std::atomic<bool> & update_flag, bool sliced_wait)
{
  if (async_update_camera_topic_flag_) {
    update_flag = true;
    if (sliced_wait) {
      const auto slice =
        std::chrono::microseconds(static_cast<std::int64_t>(camera3_sleep_time_ / 20));
      for (int i = 0; i < 20 && update_flag; ++i) {
        if (!pauseUnlessStopped(slice)) {
          break;
        }
      }
    } else {
      pauseUnlessStopped(std::chrono::microseconds(static_cast<std::int64_t>(camera3_sleep_time_)));
    }
    update_flag = false;
    return;
  }
  // In the other mode not_update_obstacle_info_flag_ is false for the length of the pause and true
  // afterwards, whatever its value was before.
  not_update_obstacle_info_flag_ = false;
  pauseUnlessStopped(std::chrono::microseconds(static_cast<std::int64_t>(camera3_sleep_time_)));
  not_update_obstacle_info_flag_ = true;
}
