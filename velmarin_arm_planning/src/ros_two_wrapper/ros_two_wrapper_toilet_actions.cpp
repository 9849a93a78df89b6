// The toilet-lid and clean-paper actions: their servers' handlers and the two task runs, each on
// the task thread.
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/console_colors.hpp"
#include "velmarin_arm_planning/cylinder_cuts.hpp"
#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/lid_geometry.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/pipe_line.hpp"
#include "velmarin_arm_planning/pose_message_checks.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"

// One goal per server at a time: the busy flag is tested and set here on the main thread and
// cleared only by the goal's own run. A goal is also a task: the goal handler takes the task lock
// (a goal that finds another task running is rejected) and the accepted handler hands it to the
// run on the task thread.

namespace
{
/// Takes the task lock for a goal into `accepted`; false, with a line, when another task runs.
bool takeTaskForGoal(TaskLock & lock, TaskHold & accepted, const char * action_name)
{
  TaskHold hold(lock);
  if (!hold.owns()) {
    velmarinLogInfo("{} goal rejected: arm is busy with another task", action_name);
    return false;
  }
  accepted = std::move(hold);
  return true;
}
}  // namespace

rclcpp_action::GoalResponse RosTwoWrapper::armToiletLidActionHandleGoal(
  const rclcpp_action::GoalUUID &, std::shared_ptr<const ArmToiletPlanning::Goal>)
{
  if (toilet_lid_busy_.load() ||
    !takeTaskForGoal(task_lock_, accepted_goal_task_, "armToiletLidAction"))
  {
    return rclcpp_action::GoalResponse::REJECT;
  }
  toilet_lid_busy_.store(true);
  return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
}

rclcpp_action::CancelResponse RosTwoWrapper::armToiletLidActionHandleCancel(
  const std::shared_ptr<ToiletLidGoalHandle>)
{
  velmarinLogInfo("Received armToiletLidAction cancel request");
  return rclcpp_action::CancelResponse::ACCEPT;
}

void RosTwoWrapper::armToiletLidActionHandleAccepted(
  const std::shared_ptr<ToiletLidGoalHandle> goal_handle)
{
  // The run waits for motions; it must not hold up the main thread.
  startTask(
    std::move(accepted_goal_task_),
    [this, goal_handle](TaskHold & task) {armToiletLidActionExecute(goal_handle, task);},
    "armToiletLidActionExecute");
}

rclcpp_action::GoalResponse RosTwoWrapper::armCleanPaperActionHandleGoal(
  const rclcpp_action::GoalUUID &, std::shared_ptr<const ArmCleanPaperOnToilet::Goal> goal)
{
  velmarinLogInfo("Received armCleanPaperAction goal request: cmd: {}", goal->cmd);
  const auto & center = goal->toilt_center_pose;
  const auto & paper = goal->target_paper_pose;
  velmarinLogInfo(
    DIM_GREEN + "toilt_center_pose.position: {},{},{}" + RESET, center.position.x,
    center.position.y, center.position.z);
  velmarinLogInfo(
    DIM_GREEN + "toilt_center_pose.orientation: {},{},{},{}" + RESET, center.orientation.w,
    center.orientation.x, center.orientation.y, center.orientation.z);
  velmarinLogInfo(
    DIM_GREEN + "target_paper_pose.position: {},{},{}" + RESET, paper.position.x,
    paper.position.y, paper.position.z);
  velmarinLogInfo(
    DIM_GREEN + "target_paper_pose.orientation: {},{},{},{}" + RESET, paper.orientation.w,
    paper.orientation.x, paper.orientation.y, paper.orientation.z);
  if (clean_paper_busy_.load() ||
    !takeTaskForGoal(task_lock_, accepted_goal_task_, "armCleanPaperAction"))
  {
    return rclcpp_action::GoalResponse::REJECT;
  }
  clean_paper_busy_.store(true);
  return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
}

rclcpp_action::CancelResponse RosTwoWrapper::armCleanPaperActionHandleCancel(
  const std::shared_ptr<CleanPaperGoalHandle>)
{
  velmarinLogInfo("Received armCleanPaperAction cancel request");
  return rclcpp_action::CancelResponse::ACCEPT;
}

void RosTwoWrapper::armCleanPaperActionHandleAccepted(
  const std::shared_ptr<CleanPaperGoalHandle> goal_handle)
{
  startTask(
    std::move(accepted_goal_task_),
    [this, goal_handle](TaskHold & task) {armCleanPaperActionExecute(goal_handle, task);},
    "armCleanPaperActionExecute");
}


// ------------------------------------------------------------------------ run convention

namespace
{

using Outcome = RosTwoWrapper::ActionRunOutcome;

enum ToiletLidCmd
{
  LIFT_TASK = 0,
  RELEASE_TASK = 1,
};

// Radius and length of the cylinders cut around both suction points, metres.
constexpr double kLidCutRadius = 0.1;
constexpr double kLidCutHeight = 0.1;

Outcome refused(const std::string & text)
{
  velmarinLogError("{}", text);
  Outcome outcome;
  outcome.success = ActionResultCode::TASK_NOT_RUN;
  outcome.message = text;
  outcome.clear_busy_before_result = true;
  return outcome;
}

Outcome solverFailed(int code, const std::string & text)
{
  Outcome outcome;
  outcome.success = code;
  outcome.message = text;
  outcome.clear_busy_before_result = true;
  return outcome;
}

Outcome finished(const std::string & text)
{
  Outcome outcome;
  outcome.success = ActionResultCode::DONE;
  outcome.message = text;
  outcome.done = true;
  return outcome;
}

Eigen::Vector3d pointOf(const geometry_msgs::msg::Point & p)
{
  return Eigen::Vector3d(p.x, p.y, p.z);
}

/// Runs `task` for the goal and ends it as every run of both actions ends: one `succeed`, the
/// busy flag cleared exactly once, also when the task throws, and the task lock `hold` released
/// with it. No exception leaves the thread: one escaping it would end the process.
template<typename Action>
void runActionGoal(
  const std::shared_ptr<rclcpp_action::ServerGoalHandle<Action>> & goal_handle,
  std::atomic<bool> & busy, TaskHold & hold, const std::string & action_name,
  const std::function<Outcome(const typename Action::Goal &)> & task)
{
  velmarinLogInfo("Start executing {} =============================", action_name);
  auto result = std::make_shared<typename Action::Result>();
  Outcome outcome;
  try {
    const auto goal = goal_handle->get_goal();
    outcome = task(*goal);
  } catch (const std::exception & e) {
    outcome = refused(action_name + " stopped by an error: " + e.what());
  } catch (...) {
    outcome = refused(action_name + " stopped by an unknown error");
  }
  result->success = outcome.success;
  result->message = outcome.message;
  bool cleared = false;
  if (outcome.clear_busy_before_result) {
    busy.store(false);
    hold.release();
    cleared = true;
  }
  try {
    goal_handle->succeed(result);
  } catch (const std::exception & e) {
    velmarinLogError("{}: the result could not be sent: {}", action_name, e.what());
  } catch (...) {
    velmarinLogError("{}: the result could not be sent", action_name);
  }
  if (!cleared) {
    busy.store(false);
    hold.release();
  }
  if (outcome.done) {
    velmarinLogInfo("====================== Finished executing arm {}", action_name);
    velmarinLogInfo("=================================================================");
  }
}

}  // namespace

void RosTwoWrapper::armToiletLidActionExecute(
  const std::shared_ptr<ToiletLidGoalHandle> goal_handle, TaskHold & task)
{
  runActionGoal<ArmToiletPlanning>(
    goal_handle, toilet_lid_busy_, task, "armToiletLidAction",
    [this](const ArmToiletPlanning::Goal & goal) {
      faultSeam("action");
      return runToiletLidTask(goal);
    });
}

void RosTwoWrapper::armCleanPaperActionExecute(
  const std::shared_ptr<CleanPaperGoalHandle> goal_handle, TaskHold & task)
{
  runActionGoal<ArmCleanPaperOnToilet>(
    goal_handle, clean_paper_busy_, task, "armCleanPaperAction",
    [this](const ArmCleanPaperOnToilet::Goal & goal) {return runCleanPaperTask(goal);});
}

int RosTwoWrapper::solveActionPose(
  const Eigen::MatrixXd & target, const std::string & banner, std::vector<double> & joints,
  ActionRunOutcome & failure)
{
  std::vector<std::vector<double>> solutions;
  const int solved = plan_scene_->inverseKinematics(target, solutions);
  if (solved != 0) {
    velmarinLogInfo("inverseKinematics failed!");
    failure = solverFailed(solved, "inverseKinematics failed!");
    return solved;
  }
  joints.clear();
  const int chosen = grab_manager_->selectSuitableOne(solutions, joints, currentJoints());
  if (chosen != 0) {
    velmarinLogInfo(RED + "selectSuitableOne failed!" + RESET);
    failure = solverFailed(chosen, "selectSuitableOne failed!");
    return chosen;
  }
  velmarinLogInfo("\033[42m" + banner + "\033[0m");
  velmarinLogInfoStd(GREEN + "q_res", joints);
  return 0;
}

RosTwoWrapper::ActionRunOutcome RosTwoWrapper::actionMotionFailed(
  int motion_result, const std::string & log_text, const std::string & result_text)
{
  velmarinLogInfo("{}", log_text);
  ActionRunOutcome outcome;
  // In simulation a failed motion leaves the result as it was created.
  if (real_robot_flag_) {
    outcome.success = motionFailureCode(
      motion_result, ServiceResultCode::TARGET_PATH_PLAN_FAILED, controller_error_code_.load());
    outcome.message = result_text +
      (motion_result == kMotionPlanningFailed ? "(plan)" : "(arm controller run)");
  }
  return outcome;
}

bool RosTwoWrapper::moveOntoLid(
  const std::vector<double> & ready_joints, const std::vector<double> & suck_joints,
  ActionRunOutcome & failure)
{
  std::vector<std::vector<double>> path;
  int moved = moveToGoalNotUpdateObstacle(ready_joints, PipeLine::RESTORE_ROBOT_PADDING, path);
  if (moved != 0) {
    failure = actionMotionFailed(
      moved, "Move to suck_ready point FAILED!", "Move to suck_ready point FAILED!");
    return false;
  }
  velmarinLogInfo(DIM_GREEN + "arrive suck_ready point." + RESET);
  moved = moveToGoalNotUpdateObstacle(suck_joints, PipeLine::RESTORE_ROBOT_PADDING, path);
  if (moved != 0) {
    failure = actionMotionFailed(moved, "Move to suck point FAILED!", "Move to suck point FAILED!");
    return false;
  }
  velmarinLogInfo(DIM_GREEN + "arrive suck point." + RESET);
  pauseUnlessStopped(std::chrono::milliseconds(suck_sleep_ms_));
  return true;
}

void RosTwoWrapper::removePointsInCylinder(
  PointCloudXYZPtr cloud, Eigen::Vector3d centre, Eigen::Vector3d axis, double radius,
  double height)
{
  cylinder_cuts::removePointsInCylinder(cloud, centre, axis, radius, height);
}

// ------------------------------------------------------------------------ toilet lid

struct RosTwoWrapper::LidRunGeometry
{
  Eigen::Vector3d h1;  ///< hinge points
  Eigen::Vector3d h2;
  Eigen::Vector3d close_suck;  ///< C, where the lift grips the closed lid
  Eigen::Vector3d open_suck;  ///< O, where the release grips the open lid
  Eigen::Vector3d lift_ready;  ///< LR
  Eigen::Vector3d release_ready;  ///< RR
  Eigen::Quaterniond lift_q;
  Eigen::Quaterniond release_q;
  double step = 0.0;  ///< rad
};

RosTwoWrapper::ActionRunOutcome RosTwoWrapper::runToiletLidTask(
  const ArmToiletPlanning::Goal & goal)
{
  if (!constructionComplete("armToiletLidActionExecute")) {
    return refused("armToiletLidAction refused: the node did not finish its construction");
  }
  const std::string goal_error = firstReason({checkPoseMessage(goal.base_pose, "base_pose"),
      checkPointMessage(goal.hinge_point_1, "hinge_point_1"),
      checkPointMessage(goal.hinge_point_2, "hinge_point_2"),
      checkPointMessage(goal.close_top_point, "close_top_point"),
      checkPointMessage(goal.open_top_point, "open_top_point")});
  if (!goal_error.empty()) {
    return refused("armToiletLidAction refused: " + goal_error + ", nothing moved");
  }
  std::lock_guard<std::recursive_mutex> motion(motion_mutex_);
  // One copy for the whole run, so that every pose of it uses the same tool.
  const Eigen::Matrix4d tool = toolMatrix();

  // The goal's points are given in a frame of the client's choice, in which base_pose places the
  // arm base; the offsets are added there, before the points are mapped into the base frame.
  const Eigen::Matrix4d base = poseToMatrix(goal.base_pose);
  const Eigen::Vector3d close_goal = pointOf(goal.close_top_point) + suck_pose_translation_;
  const Eigen::Vector3d open_goal =
    pointOf(goal.open_top_point) + release_suck_pose_translation_;
  LidRunGeometry lid;
  lid.h1 = lid_geometry::transformPointByInverse(base, pointOf(goal.hinge_point_1));
  lid.h2 = lid_geometry::transformPointByInverse(base, pointOf(goal.hinge_point_2));
  lid.close_suck = lid_geometry::transformPointByInverse(base, close_goal);
  lid.open_suck = lid_geometry::transformPointByInverse(base, open_goal);
  lid.lift_ready =
    lid_geometry::transformPointByInverse(base, close_goal + suck_ready_pose_translation_);
  lid.release_ready =
    lid_geometry::transformPointByInverse(base, open_goal + release_suck_ready_pose_translation_);
  velmarinLogInfoEigen("cur_close_top_point", lid.close_suck);
  velmarinLogInfoEigen("cur_open_top_point", lid.open_suck);
  velmarinLogInfoEigen("cur_lift_suck_ready_point", lid.lift_ready);
  velmarinLogInfoEigen("cur_release_suck_ready_point", lid.release_ready);
  lid.step = M_PI * step_angle_ / 180.0;

  lid.lift_q = lid_geometry::lidToolOrientation(lid.h1, lid.h2, lid.close_suck, false);
  velmarinLogInfoEigen("lift_suck_init_q", lid.lift_q);
  lid.release_q = lid_geometry::lidToolOrientation(lid.h1, lid.h2, lid.open_suck, true);
  velmarinLogInfoEigen("release_suck_init_q", lid.release_q);
  const Eigen::Vector3d lift_normal =
    lid_geometry::orientedPlaneNormal(lid.h1, lid.h2, lid.close_suck);
  const Eigen::Vector3d release_normal =
    -lid_geometry::orientedPlaneNormal(lid.h1, lid.h2, lid.open_suck);

  // The lid itself must not block the tool that touches it: both suction points are cleared,
  // whichever task follows. The cloud is taken as it is; no camera is asked for a new one.
  auto obstacles = std::make_shared<PointCloudXYZ>();
  {
    std::lock_guard<std::mutex> lock(point_cloud_mutex_);
    removePointsInCylinder(
      octomap_pc_robot_filter_, lid.close_suck, lift_normal, kLidCutRadius, kLidCutHeight);
    removePointsInCylinder(
      octomap_pc_robot_filter_, lid.open_suck, release_normal, kLidCutRadius, kLidCutHeight);
    // Published and turned into the octree from a copy: other threads may write the shared
    // cloud as soon as the lock is released.
    *obstacles = *octomap_pc_robot_filter_;
  }
  publishPointCloud(obstacles, robot_base_link_name_);
  updateOctomap(obstacles);

  if (goal.cmd == LIFT_TASK) {
    return runToiletLidLift(lid, tool);
  }
  if (goal.cmd == RELEASE_TASK) {
    return runToiletLidRelease(lid, tool);
  }
  return refused(
    "armToiletLidAction cmd " + std::to_string(goal.cmd) +
    " is neither 0 (lift) nor 1 (release), nothing moved");
}

RosTwoWrapper::ActionRunOutcome RosTwoWrapper::runToiletLidLift(
  const LidRunGeometry & lid, const Eigen::Matrix4d & tool)
{
  velmarinLogInfo("cmd == 0, lift task");
  const Eigen::Matrix4d tool_inverse = tool.inverse();
  ActionRunOutcome failure;

  // SUCK_READY and SUCK
  const Eigen::Matrix4d ready_target = lid_geometry::poseMatrix(lid.lift_ready, lid.lift_q) *
    tool_inverse;
  std::vector<double> ready_joints;
  if (solveActionPose(ready_target, "Solve suck_ready pose success", ready_joints, failure) != 0) {
    return failure;
  }
  std::vector<double> suck_joints;
  if (solveActionPose(
      lid_geometry::poseMatrix(lid.close_suck, lid.lift_q) * tool_inverse,
      "Solve suck pose success", suck_joints, failure) != 0)
  {
    return failure;
  }

  // OPEN_TRAJECTORY: the tool point, shifted by tcp_translation_ in a local copy of the tool,
  // turns about the hinge while the tool turns with the lid.
  Eigen::Matrix4d shifted_tool = tool;
  shifted_tool.block<3, 1>(0, 3) += tcp_translation_;
  const Eigen::Matrix4d shifted_tool_inverse = shifted_tool.inverse();
  const Eigen::Vector3d arc_start = (ready_target * shifted_tool).block<3, 1>(0, 3);
  const Eigen::Vector3d axis = -(lid.h2 - lid.h1) / (lid.h2 - lid.h1).norm();
  const double max_open_angle =
    lid_geometry::dihedralAngle(lid.h1, lid.h2, lid.close_suck, lid.open_suck) +
    M_PI * var_max_open_angle_ / 180.0;
  velmarinLogInfo("max_open_angle: {}", max_open_angle);
  const std::vector<double> angles = lid_geometry::arcAnglesEndingAt(max_open_angle, lid.step);
  if (angles.empty()) {
    return refused(
      "armToiletLidAction: step_angle_ " + std::to_string(step_angle_) +
      " is not positive, the lid arc cannot be built");
  }
  std::vector<Eigen::Matrix4d> arc;
  for (std::size_t i = 0; i < angles.size(); ++i) {
    const Eigen::Vector3d position =
      lid_geometry::rotateAboutLine(arc_start, lid.h1, axis, angles[i]);
    // The end angle is not logged: it is the one waypoint not on a step.
    if (i + 1 < angles.size()) {
      velmarinLogInfo("F: ({}, {}, {})", position.x(), position.y(), position.z());
    }
    arc.push_back(
      lid_geometry::poseMatrix(position, lid_geometry::turnAboutOwnY(lid.lift_q, angles[i])) *
      shifted_tool_inverse);
  }
  std::vector<std::vector<double>> arc_joints(arc.size());
  int solved = grab_manager_->solveValidCleastResult(arc[0], ready_joints, arc_joints[0]);
  if (solved != 0) {
    velmarinLogError("Can not get solution of the open trajectory[0]!");
    return solverFailed(solved, "Can not get solution of the open trajectory[0]!");
  }
  for (std::size_t k = 1; k < arc.size(); ++k) {
    velmarinLogInfo(
      "waypoint[{}]: x: {}, y: {}, z:{}", k, arc[k](0, 3), arc[k](1, 3), arc[k](2, 3));
    solved = grab_manager_->solveValidCleastResult(arc[k], arc_joints[k - 1], arc_joints[k]);
    if (solved != 0) {
      velmarinLogError("fail:cannot get valid solution while solve waypoint_list[{}]", k);
      // The braces stay in the result: clients match this text as it always was.
      return solverFailed(solved, "fail:cannot get valid solution while solve waypoint_list[{}]");
    }
  }
  velmarinLogInfo("\033[42mSolve open lid waypoint success\033[0m");

  // Moves: onto the lid, back up with it, then along the arc.
  if (!moveOntoLid(ready_joints, suck_joints, failure)) {
    return failure;
  }
  std::vector<std::vector<double>> path;
  int moved = moveToGoalNotUpdateObstacle(ready_joints, PipeLine::RESTORE_ROBOT_PADDING, path);
  if (moved != 0) {
    return actionMotionFailed(
      moved, "Move to suck_ready point FAILED!", "Move to suck_ready point FAILED!");
  }
  velmarinLogInfo(DIM_GREEN + "arrive suck_ready point." + RESET);
  pauseUnlessStopped(std::chrono::milliseconds(suck_sleep_ms_));
  moved = moveToWaypointsNotUpdateObstacle(arc_joints, PipeLine::RESTORE_ROBOT_PADDING);
  if (moved != 0) {
    return actionMotionFailed(moved, "Move to final pose FAILED!", "Move to final pose FAILED!");
  }
  velmarinLogInfo(DIM_GREEN + "arrive final pose." + RESET);
  return finished("Finished executing arm armToiletLidAction");
}

RosTwoWrapper::ActionRunOutcome RosTwoWrapper::runToiletLidRelease(
  const LidRunGeometry & lid, const Eigen::Matrix4d & tool)
{
  velmarinLogInfo("cmd == 1, release task");
  const Eigen::Matrix4d tool_inverse = tool.inverse();
  ActionRunOutcome failure;

  std::vector<double> ready_joints;
  if (solveActionPose(
      lid_geometry::poseMatrix(lid.release_ready, lid.release_q) * tool_inverse,
      "Solve suck_ready pose success", ready_joints, failure) != 0)
  {
    return failure;
  }
  const Eigen::Matrix4d suck_target =
    lid_geometry::poseMatrix(lid.open_suck, lid.release_q) * tool_inverse;
  std::vector<double> suck_joints;
  if (solveActionPose(suck_target, "Solve suck pose success", suck_joints, failure) != 0) {
    return failure;
  }

  // CLOSE_TRAJECTORY: the suction point turns about the hinge (closing sense) and the tool turns
  // with the lid; the arc ends exactly at release_stop_angle_.
  const Eigen::Vector3d axis = (lid.h2 - lid.h1) / (lid.h2 - lid.h1).norm();
  const std::vector<double> angles =
    lid_geometry::arcAnglesEndingAt(M_PI * release_stop_angle_ / 180.0, lid.step);
  const std::vector<double> angles_2 =
    lid_geometry::arcAnglesUpTo(M_PI * release_stop_angle_2_ / 180.0, lid.step);
  if (angles.empty() || angles_2.empty()) {
    return refused(
      "armToiletLidAction: step_angle_ " + std::to_string(step_angle_) +
      " must be positive and release_stop_angle_2_ " + std::to_string(release_stop_angle_2_) +
      " not negative, the closing arcs cannot be built");
  }
  std::vector<Eigen::Matrix4d> arc;
  Eigen::Vector3d end_position = lid.open_suck;
  Eigen::Quaterniond end_q = lid.release_q;
  for (const double angle : angles) {
    end_position = lid_geometry::rotateAboutLine(lid.open_suck, lid.h1, axis, angle);
    end_q = lid_geometry::turnAboutOwnY(lid.release_q, angle);
    velmarinLogInfo("F: ({}, {}, {})", end_position.x(), end_position.y(), end_position.z());
    arc.push_back(lid_geometry::poseMatrix(end_position, end_q) * tool_inverse);
  }
  std::vector<std::vector<double>> arc_joints(arc.size());
  int solved = grab_manager_->solveValidCleastResult(arc[0], suck_joints, arc_joints[0]);
  if (solved != 0) {
    velmarinLogError("Can not get solution of the close trajectory!");
    return solverFailed(solved, "Can not get solution of the close trajectory!");
  }
  for (std::size_t k = 1; k < arc.size(); ++k) {
    velmarinLogInfo(
      "waypoint[{}]: x: {}, y: {}, z:{}", k, arc[k](0, 3), arc[k](1, 3), arc[k](2, 3));
    solved = grab_manager_->solveValidCleastResult(arc[k], arc_joints[k - 1], arc_joints[k]);
    if (solved != 0) {
      velmarinLogError("fail:cannot get valid solution while solve waypoint_list");
      return solverFailed(solved, "fail:cannot get valid solution while solve waypoint_list");
    }
  }
  velmarinLogInfo("\033[42mSolve close lid waypoint success\033[0m");

  // CLOSE_TRAJECTORY_2: the lid goes on closing while the tool turns back about its own y axis,
  // so that the suction cup lets go of the lid's face gradually.
  std::vector<Eigen::Matrix4d> arc_2;
  for (const double angle : angles_2) {
    const Eigen::Vector3d position =
      lid_geometry::rotateAboutLine(end_position, lid.h1, axis, angle);
    velmarinLogInfo("F_2: ({}, {}, {})", position.x(), position.y(), position.z());
    arc_2.push_back(
      lid_geometry::poseMatrix(position, lid_geometry::turnAboutOwnY(end_q, -angle)) *
      tool_inverse);
  }
  std::vector<std::vector<double>> arc_joints_2(arc_2.size());
  solved = grab_manager_->solveValidCleastResult(arc_2[0], arc_joints.back(), arc_joints_2[0]);
  if (solved != 0) {
    velmarinLogError("Can not get solution of the close trajectory2!");
    return solverFailed(solved, "Can not get solution of the close trajectory2!");
  }
  for (std::size_t k = 1; k < arc_2.size(); ++k) {
    velmarinLogInfo(
      "waypoint_2[{}]: x: {}, y: {}, z:{}", k, arc_2[k](0, 3), arc_2[k](1, 3), arc_2[k](2, 3));
    solved =
      grab_manager_->solveValidCleastResult(arc_2[k], arc_joints_2[k - 1], arc_joints_2[k]);
    if (solved != 0) {
      velmarinLogError("fail:cannot get valid solution while solve waypoint_list_2");
      return solverFailed(solved, "fail:cannot get valid solution while solve waypoint_list_2");
    }
  }
  velmarinLogInfo("\033[42mSolve close lid waypoint_2 success\033[0m");

  if (!moveOntoLid(ready_joints, suck_joints, failure)) {
    return failure;
  }
  std::vector<std::vector<double>> path;
  int moved = moveToWaypointsNotUpdateObstacle(arc_joints, PipeLine::RESTORE_ROBOT_PADDING);
  if (moved != 0) {
    return actionMotionFailed(
      moved, "Move to jointwaypoints pose FAILED!", "Move to jointwaypoints pose FAILED!");
  }
  velmarinLogInfo(DIM_GREEN + "arrive jointwaypoints pose." + RESET);
  pauseUnlessStopped(std::chrono::milliseconds(suck_sleep_ms_));
  moved = moveToWaypointsNotUpdateObstacle(arc_joints_2, PipeLine::RESTORE_ROBOT_PADDING);
  if (moved != 0) {
    // The result text lacks the "to" of the log line; clients match it as it is.
    return actionMotionFailed(
      moved, "Move to jointwaypoints_2 pose FAILED!", "Move jointwaypoints_2 pose FAILED!");
  }
  velmarinLogInfo(DIM_GREEN + "arrive jointwaypoints_2 pose." + RESET);

  // QUIT: solved only now, from the flange pose the arm has actually reached.
  Eigen::MatrixXd quit_target;
  plan_scene_->forwardKinematics(currentJoints(), quit_target);
  if (quit_target.rows() != 4 || quit_target.cols() != 4) {
    // No pose for these joints: an all-zero target, which inverse kinematics refuses.
    quit_target = Eigen::Matrix4d::Zero();
  }
  quit_target.block<3, 1>(0, 3) += release_quit_transition_;
  std::vector<double> quit_joints;
  if (solveActionPose(quit_target, "Solve quit pose success", quit_joints, failure) != 0) {
    return failure;
  }
  moved = moveToGoalNotUpdateObstacle(quit_joints, PipeLine::RESTORE_ROBOT_PADDING, path);
  if (moved != 0) {
    return actionMotionFailed(moved, "Move to quit point FAILED!", "Move to quit point FAILED!");
  }
  velmarinLogInfo(DIM_GREEN + "arrive quit point." + RESET);
  return finished("Finished executing arm armToiletLidAction");
}

// ------------------------------------------------------------------------ clean paper

RosTwoWrapper::ActionRunOutcome RosTwoWrapper::runCleanPaperTask(
  const ArmCleanPaperOnToilet::Goal & goal)
{
  if (!constructionComplete("armCleanPaperActionExecute")) {
    return refused("armCleanPaperAction refused: the node did not finish its construction");
  }
  // Only the centre's x and y are used (they give the wipe's direction). Its height is read
  // nowhere, and a client that knows the toilet only in the floor plane may leave it unknown.
  const std::string goal_error = firstReason({
      checkPoseMessage(goal.target_paper_pose, "target_paper_pose"),
      checkPoseArray(
        {goal.toilt_center_pose.position.x, goal.toilt_center_pose.position.y, 0.0, 1.0, 0.0,
          0.0, 0.0}, "toilt_center_pose")});
  if (!goal_error.empty()) {
    return refused("armCleanPaperAction refused: " + goal_error + ", nothing moved");
  }
  std::lock_guard<std::recursive_mutex> motion(motion_mutex_);
  const Eigen::Matrix4d tool = toolMatrix();
  const double transition_z = transition_pose_z_;
  const double clean_dist = clean_dist_;
  ActionRunOutcome failure;

  // PAPER_POINT, PAPER_TRANSITION (straight above it) and PAPER_FINAL (at the end of the wipe,
  // at the paper's height): one flange target shifted in place.
  Eigen::MatrixXd target = poseToMatrix(goal.target_paper_pose) * tool.inverse();
  std::vector<double> paper_joints;
  if (solveActionPose(target, "Solve target pose success", paper_joints, failure) != 0) {
    return failure;
  }
  target(2, 3) += transition_z;
  std::vector<double> transition_joints;
  if (solveActionPose(target, "Solve transition pose success", transition_joints, failure) != 0) {
    return failure;
  }
  const auto & paper = goal.target_paper_pose.position;
  const auto & centre = goal.toilt_center_pose.position;
  Eigen::Vector2d direction(centre.x - paper.x, centre.y - paper.y);
  if (direction.squaredNorm() > 0.0) {
    direction.normalize();
  }
  target(2, 3) -= transition_z;
  target(0, 3) += clean_dist * direction.x();
  target(1, 3) += clean_dist * direction.y();
  std::vector<double> final_joints;
  if (solveActionPose(target, "Solve final pose success", final_joints, failure) != 0) {
    return failure;
  }

  // The paper and the toilet rim around the wipe would block the tool: a vertical cylinder
  // about the middle of the wipe, from just below to a little above the paper, is cut from a
  // copy of the obstacle cloud; the shared cloud keeps its points.
  const auto cx = static_cast<float>(direction.x() * clean_dist / 2.0 + paper.x);
  const auto cy = static_cast<float>(direction.y() * clean_dist / 2.0 + paper.y);
  const auto radius = static_cast<float>(rm_cloud_radius_);
  const auto zmin = static_cast<float>(paper.z - rm_cloud_z_down_);
  const auto zmax = static_cast<float>(rm_cloud_z_up_ + paper.z);
  auto cloud_final = std::make_shared<PointCloudXYZ>();
  {
    std::lock_guard<std::mutex> lock(point_cloud_mutex_);
    cylinder_cuts::cutVerticalCylinder(
      *octomap_pc_robot_filter_, *cloud_final, cx, cy, radius, zmin, zmax);
  }
  publishPointCloud(cloud_final, robot_base_link_name_);
  updateOctomap(cloud_final);
  velmarinLogInfo("after process cloud_final->points.size(): {}", cloud_final->points.size());

  // Down from above the paper, then the wipe, planned without robot padding: the tool has to
  // touch the toilet.
  std::vector<std::vector<double>> path;
  int moved = moveToGoalNotUpdateObstacle(transition_joints, PipeLine::PIPELINE_PADDING, path);
  if (moved != 0) {
    return actionMotionFailed(
      moved, "Move to transition point FAILED!", "Move to transition point FAILED!");
  }
  velmarinLogInfo(DIM_GREEN + "arrive transition point." + RESET);
  moved = moveToGoalNotUpdateObstacle(paper_joints, PipeLine::PIPELINE_PADDING, path);
  if (moved != 0) {
    return actionMotionFailed(moved, "Move to paper point FAILED!", "Move to paper point FAILED!");
  }
  velmarinLogInfo(DIM_GREEN + "arrive paper point." + RESET);
  moved = moveToGoalNotUpdateObstacle(final_joints, PipeLine::PIPELINE_PADDING, path);
  if (moved != 0) {
    return actionMotionFailed(moved, "Move to final point FAILED!", "Move to final point FAILED!");
  }
  return finished("Finished executing arm armCleanPaperAction");
}
