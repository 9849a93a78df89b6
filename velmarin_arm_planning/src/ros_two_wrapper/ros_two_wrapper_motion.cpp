// Motion planning and execution: joint-goal and waypoint motions planned by the plan pipeline and
// executed as FollowJointTrajectory goals on the arm's trajectory controller, and the goal
// motion that first rebuilds the obstacle map.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/input_guards.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/pipe_line.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"
#include "velmarin_arm_planning_core/trajectory_generator.hpp"

namespace
{

using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;

// Motion return codes.
constexpr int kMotionSuccess = 0;
constexpr int kPlanningFailed = kMotionPlanningFailed;
constexpr int kServerUnavailable = -3;
constexpr int kRejectedOrTimedOut = -10;
constexpr int kWrongGoalSize = -1;

constexpr std::chrono::milliseconds kPollPeriod(100);
constexpr std::chrono::seconds kSimulationServerWait(5);
constexpr int kGoalPollLimit = 200;
constexpr int kRealWaypointPollLimit = 500;
constexpr int kSimulationWaypointPollLimit = 200;

// A goal this close to the current joints on every joint is where the arm already is: the
// planner would give a path of a single sample, which no controller can follow.
constexpr double kHeldPostureTolerance = 1e-4;  // rad

bool holdsPosture(const std::vector<double> & joints, const std::vector<double> & goal)
{
  if (joints.size() != goal.size() || goal.empty()) {
    return false;
  }
  for (std::size_t j = 0; j < goal.size(); ++j) {
    if (!(std::abs(joints[j] - goal[j]) <= kHeldPostureTolerance)) {
      return false;
    }
  }
  return true;
}

/// True when `goal` has points to follow; otherwise logs that `caller` sends nothing.
bool hasPoints(const control_msgs::action::FollowJointTrajectory::Goal & goal, const char * caller)
{
  if (!goal.trajectory.points.empty()) {
    return true;
  }
  velmarinLogError("{}: the planned path gives no trajectory, nothing is sent", caller);
  return false;
}

}  // namespace

// ------------------------------------------------------------------------ joint-goal motion

bool RosTwoWrapper::checkTrajectorySamples(
  const std::vector<TrajectoryData> & samples, const std::string & caller) const
{
  if (n_dof_ <= 0 || planned_joint_names_.size() < static_cast<std::size_t>(n_dof_)) {
    velmarinLogError(
      "{}: {} joint names for {} joints, no trajectory can be built", caller,
      planned_joint_names_.size(), n_dof_);
    return false;
  }
  const auto n = static_cast<std::size_t>(n_dof_);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto & s = samples[i];
    if (s.positions.size() < n || s.velocities.size() < n || s.accelerations.size() < n ||
      !std::isfinite(s.time))
    {
      velmarinLogError(
        "{}: trajectory sample {} holds {} positions, {} velocities, {} accelerations for {} joints",
        caller, i, s.positions.size(), s.velocities.size(), s.accelerations.size(), n_dof_);
      return false;
    }
  }
  return true;
}

std::vector<double> RosTwoWrapper::currentJoints()
{
  std::lock_guard<std::mutex> lock(joint_state_mutex_);
  return current_joints_;
}

std::string RosTwoWrapper::jointGoalValueRefusal(const std::vector<double> & goal)
{
  JointTargetLimits limits;
  if (!plan_scene_ || plan_scene_->getJointLimits(limits.position) != n_dof_) {
    return "the planning scene gives no joint limits";
  }
  // Only checked here: the plan pipeline moves a goal just past a limit onto it.
  std::vector<std::vector<double>> targets = {goal};
  const JointTargetRefusal refusal = checkJointTargets(goal, targets, limits, 0.0);
  return refusal.row < 0 ? std::string() : refusal.reason;
}

int RosTwoWrapper::moveToGoalNotUpdateObstacle(
  std::vector<double> goal, int padding_type, std::vector<std::vector<double>> & path)
{
  std::lock_guard<std::recursive_mutex> motion(motion_mutex_);
  const auto planning_failed = [&]() {
      path.clear();
      path.push_back(currentJoints());
      path.push_back(goal);
      return kPlanningFailed;
    };
  if (n_dof_ <= 0 || goal.size() != static_cast<std::size_t>(n_dof_)) {
    velmarinLogError(
      "moveToGoalNotUpdateObstacle: goal of {} joints for {} joints, nothing planned", goal.size(),
      n_dof_);
    return planning_failed();
  }
  const std::vector<double> here = currentJoints();
  if (holdsPosture(here, goal)) {
    velmarinLogInfo("moveToGoalNotUpdateObstacle: the arm holds the goal already, nothing to move");
    path.assign(1, here);
    return kMotionSuccess;
  }

  std::vector<TrajectoryData> samples;
  pipe_line_->updateStartState(here);
  pipe_line_->setGoalState(goal);
  const int planned = pipe_line_->runPipeLine(samples, padding_type);
  printCurrentTime("run runPipeLine plan path", true);
  if (planned != 0) {
    return planning_failed();
  }
  if (!checkTrajectorySamples(samples, "moveToGoalNotUpdateObstacle")) {
    return planning_failed();
  }

  path.clear();
  for (const auto & sample : samples) {
    path.push_back(sample.positions);
  }
  publishTrajectoryMarker(samples);
  const auto trajectory_goal = generateFollowJointTrajectoryMsg(samples);
  if (!hasPoints(trajectory_goal, "moveToGoalNotUpdateObstacle")) {
    return planning_failed();
  }
  velmarinLogInfo("\033[42m runPipeLine success, start move!\033[0m");
  return sendGoalAndWait(trajectory_goal, kGoalPollLimit, "robot move time out!", "cmd was rejected!");
}

FollowJointTrajectory::Goal RosTwoWrapper::generateFollowJointTrajectoryMsg(
  const std::vector<TrajectoryData> & samples)
{
  FollowJointTrajectory::Goal goal;
  const std::size_t n = n_dof_ > 0 ? static_cast<std::size_t>(n_dof_) : 0;
  const std::size_t names = std::min(n, planned_joint_names_.size());
  goal.trajectory.joint_names.assign(
    planned_joint_names_.begin(), planned_joint_names_.begin() + static_cast<long>(names));
  if (samples.size() <= 1) {
    velmarinLogInfo("The points size in path <2 error!");
    return goal;
  }
  // Never read past a short sample; the motions check the samples before they get here.
  if (names < n || !checkTrajectorySamples(samples, "generateFollowJointTrajectoryMsg")) {
    return goal;
  }
  goal.trajectory.points.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto & sample = samples[i];
    auto & point = goal.trajectory.points[i];
    point.positions.assign(sample.positions.begin(), sample.positions.begin() + static_cast<long>(n));
    point.velocities.assign(
      sample.velocities.begin(), sample.velocities.begin() + static_cast<long>(n));
    point.accelerations.assign(
      sample.accelerations.begin(), sample.accelerations.begin() + static_cast<long>(n));
    velmarinLogInfo("trajectory_data[i].time: {}", sample.time);
    velmarinLogInfoStd("trajectory_data[i].positions", sample.positions);
    const double seconds = std::trunc(sample.time);
    point.time_from_start.sec = static_cast<std::int32_t>(seconds);
    point.time_from_start.nanosec =
      static_cast<std::uint32_t>(std::trunc((sample.time - seconds) * 1000000000.0));
  }
  return goal;
}

void RosTwoWrapper::publishTrajectoryMarker(const std::vector<TrajectoryData> & samples)
{
  visualization_msgs::msg::Marker marker;
  marker.header.frame_id = robot_base_link_name_;
  marker.header.stamp = node1_->get_clock()->now();
  marker.ns = "";
  marker.id = 0;
  marker.type = visualization_msgs::msg::Marker::LINE_STRIP;
  marker.action = visualization_msgs::msg::Marker::ADD;
  marker.scale.x = 0.005;
  marker.color.g = 1.0F;
  marker.color.a = 0.5F;
  const Eigen::Matrix4d tool = toolMatrix();
  for (const auto & sample : samples) {
    Eigen::MatrixXd flange;
    if (plan_scene_->forwardKinematics(sample.positions, flange) != 0 || flange.rows() != 4 ||
      flange.cols() != 4)
    {
      continue;
    }
    const Eigen::Matrix4d tool_end = Eigen::Matrix4d(flange) * tool;
    geometry_msgs::msg::Point point;
    point.x = tool_end(0, 3);
    point.y = tool_end(1, 3);
    point.z = tool_end(2, 3);
    marker.points.push_back(point);
  }
  ref_traj_marker_pub_->publish(marker);
}

// ------------------------------------------------------------------------ sending and waiting

int RosTwoWrapper::sendGoalAndWait(
  const FollowJointTrajectory::Goal & goal, int poll_limit, const std::string & timeout_text,
  const std::string & reject_text, bool * server_missing)
{
  if (server_missing != nullptr) {
    *server_missing = false;
  }
  // A stopping node starts no motion: the task ends at its next stage.
  if (stopRequested()) {
    velmarinLogInfo("the node stops, the motion is not started");
    return kRejectedOrTimedOut;
  }
  goal_done_flag_ = false;
  bool available = false;
  if (real_robot_flag_) {
    available = follow_joint_trajectory_client_->wait_for_action_server();
  } else {
    // In slices, so that a stop need not wait for the server's whole time limit.
    const auto deadline = std::chrono::steady_clock::now() + kSimulationServerWait;
    while (!available && !stopRequested()) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        break;
      }
      available = follow_joint_trajectory_client_->wait_for_action_server(
        std::min<std::chrono::steady_clock::duration>(left, kPollPeriod));
    }
    if (!available && stopRequested()) {
      velmarinLogInfo("the node stops, the motion is not started");
      return kRejectedOrTimedOut;
    }
  }
  if (!available) {
    velmarinLogInfo("Action server not available after 5s waiting");
    goal_result_code_ = -1;
    goal_done_flag_ = true;
    if (server_missing != nullptr) {
      *server_missing = true;
    }
    return kServerUnavailable;
  }

  goal_state_ = 0;
  goal_result_code_ = -1;
  // Answers are matched to this goal by its sequence number: a late result of an earlier goal
  // that timed out must not end this wait.
  const std::uint64_t sequence = ++goal_sequence_;
  {
    std::lock_guard<std::mutex> lock(goal_handle_mutex_);
    awaited_goal_handle_.reset();
  }
  rclcpp_action::Client<FollowJointTrajectory>::SendGoalOptions options;
  options.goal_response_callback =
    [this, sequence](const rclcpp_action::ClientGoalHandle<FollowJointTrajectory>::SharedPtr & handle) {
      if (sequence != goal_sequence_) {
        velmarinLogInfo("goal response of an earlier goal ignored");
        return;
      }
      if (handle) {
        std::lock_guard<std::mutex> lock(goal_handle_mutex_);
        awaited_goal_handle_ = handle;
      }
      goalResponseCallback(handle);
    };
  options.feedback_callback =
    [this](
    rclcpp_action::ClientGoalHandle<FollowJointTrajectory>::SharedPtr handle,
    const std::shared_ptr<const FollowJointTrajectory::Feedback> feedback) {
      feedbackCallback(handle, feedback);
    };
  options.result_callback =
    [this, sequence](
    const rclcpp_action::ClientGoalHandle<FollowJointTrajectory>::WrappedResult & result) {
      if (sequence != goal_sequence_) {
        // The controller's code is still the latest one received.
        if (result.result) {
          controller_error_code_ = result.result->error_code;
        }
        velmarinLogInfo(
          "result of an earlier goal ignored, controller_error_code_: {}",
          controller_error_code_.load());
        return;
      }
      resultCallback(result);
    };
  follow_joint_trajectory_client_->async_send_goal(goal, options);
  velmarinLogInfo("send goal");

  int count = 0;
  while (true) {
    if (goal_done_flag_) {
      return real_robot_flag_ ? goal_result_code_.load() : kMotionSuccess;
    }
    if (stopRequested()) {
      velmarinLogInfo("the node stops, the running motion is cancelled");
      cancelAwaitedGoal();
      return kRejectedOrTimedOut;
    }
    std::this_thread::sleep_for(kPollPeriod);
    ++count;
    if (count > poll_limit) {
      velmarinLogInfo("{}", timeout_text);
      cancelAwaitedGoal();
      return kRejectedOrTimedOut;
    }
    if (goal_state_ == -1) {
      velmarinLogInfo("{}", reject_text);
      return kRejectedOrTimedOut;
    }
  }
}

void RosTwoWrapper::cancelAwaitedGoal()
{
  rclcpp_action::ClientGoalHandle<FollowJointTrajectory>::SharedPtr handle;
  {
    std::lock_guard<std::mutex> lock(goal_handle_mutex_);
    handle = awaited_goal_handle_;
  }
  // Further answers of this goal belong to no wait any more.
  ++goal_sequence_;
  try {
    if (handle) {
      follow_joint_trajectory_client_->async_cancel_goal(handle);
      velmarinLogError("the timed-out goal was cancelled, the arm stops");
    } else {
      // No acceptance has arrived yet: whatever the controller accepted from us is stale.
      follow_joint_trajectory_client_->async_cancel_all_goals();
      velmarinLogError("the timed-out goal was never accepted; all goals cancelled");
    }
  } catch (const std::exception & e) {
    velmarinLogError("cancelling the timed-out goal failed: {}", e.what());
  }
}

void RosTwoWrapper::goalResponseCallback(
  const rclcpp_action::ClientGoalHandle<FollowJointTrajectory>::SharedPtr & goal_handle)
{
  if (!goal_handle) {
    velmarinLogInfo("Goal was rejected by server");
    goal_state_ = -1;
  } else {
    goal_state_ = 1;
    velmarinLogInfo("Goal accepted by server, waiting for result");
  }
}

void RosTwoWrapper::feedbackCallback(
  rclcpp_action::ClientGoalHandle<FollowJointTrajectory>::SharedPtr,
  const std::shared_ptr<const FollowJointTrajectory::Feedback>)
{
}

void RosTwoWrapper::resultCallback(
  const rclcpp_action::ClientGoalHandle<FollowJointTrajectory>::WrappedResult & result)
{
  if (result.result) {
    controller_error_code_ = result.result->error_code;
  }
  switch (result.code) {
    case rclcpp_action::ResultCode::SUCCEEDED:
      goal_result_code_ = 0;
      velmarinLogInfo("\033[42m arrive the goal point\033[0m");
      break;
    case rclcpp_action::ResultCode::ABORTED:
      goal_result_code_ = -2;
      velmarinLogInfo("\033[41m ERROR: controller run failed!\033[0m");
      break;
    case rclcpp_action::ResultCode::CANCELED:
      goal_result_code_ = -3;
      velmarinLogInfo("\033[41m ERROR: Goal was canceled!\033[0m");
      break;
    default:
      goal_result_code_ = -1;
      velmarinLogInfo("Unknown result code");
      break;
  }
  velmarinLogInfo("controller_error_code_: {}", controller_error_code_.load());
  // Last, so that a waiter that sees the flag also sees the outcome.
  goal_done_flag_ = true;
}

// ------------------------------------------------------------------------ waypoint motion

bool RosTwoWrapper::appendTrajectory(
  std::vector<TrajectoryData> & target, const std::vector<TrajectoryData> & segment)
{
  if (target.empty()) {
    target = segment;
    return true;
  }
  const double offset = target.back().time;
  for (std::size_t i = 1; i < segment.size(); ++i) {
    TrajectoryData sample = segment[i];
    sample.time += offset;
    target.push_back(std::move(sample));
  }
  return true;
}

int RosTwoWrapper::moveToWaypointsNotUpdateObstacle(
  const std::vector<std::vector<double>> & waypoints, int padding_type)
{
  std::lock_guard<std::recursive_mutex> motion(motion_mutex_);
  // Above 1 the arm's own limits would be exceeded; at 0 or below the timing has no solution.
  if (!(vel_scale_ > 0.0 && vel_scale_ <= 1.0)) {
    velmarinLogError("moveToWaypointsNotUpdateObstacle: speed scale {} outside (0, 1]", vel_scale_);
    return kServerUnavailable;
  }
  if (!grab_manager_) {
    velmarinLogError(
      "moveToWaypointsNotUpdateObstacle: the node was not completely built, no joint limits");
    return kServerUnavailable;
  }
  if (waypoints.empty()) {
    velmarinLogError("moveToWaypointsNotUpdateObstacle: no waypoint");
    return kPlanningFailed;
  }
  for (std::size_t i = 0; i < waypoints.size(); ++i) {
    if (n_dof_ <= 0 || waypoints[i].size() != static_cast<std::size_t>(n_dof_)) {
      velmarinLogError(
        "moveToWaypointsNotUpdateObstacle: waypoint {} has {} joints for {} joints", i,
        waypoints[i].size(), n_dof_);
      return kPlanningFailed;
    }
  }
  // A single waypoint is no motion at all (no leg), and fails as such below.
  const std::vector<double> here = currentJoints();
  if (waypoints.size() > 1 && std::all_of(waypoints.begin(), waypoints.end(),
    [&here](const std::vector<double> & w) {return holdsPosture(here, w);}))
  {
    velmarinLogInfo(
      "moveToWaypointsNotUpdateObstacle: the arm holds every waypoint already, nothing to move");
    return kMotionSuccess;
  }

  std::vector<TrajectoryData> joined;
  std::vector<double> leg_start = waypoints.front();
  // A leg planned without samples of its own (a waypoint equal to the one before) still ends
  // on its waypoint.
  bool last_reached = false;
  for (std::size_t i = 1; i < waypoints.size(); ++i) {
    std::vector<TrajectoryData> leg;
    pipe_line_->updateStartState(leg_start);
    pipe_line_->setGoalState(waypoints[i]);
    if (pipe_line_->runPipeLine(leg, padding_type) == 0) {
      appendTrajectory(joined, leg);
      leg_start = waypoints[i];
      last_reached = i + 1 == waypoints.size();
    } else {
      velmarinLogInfo("{} waypoint plan error", i);
    }
  }
  printCurrentTime("Run runPipeLine plan path", true);
  if (joined.empty()) {
    return kPlanningFailed;
  }
  // A waypoint on the way may be left out, the last one not: the caller reports the arm there.
  if (!last_reached) {
    velmarinLogError(
      "moveToWaypointsNotUpdateObstacle: the last waypoint cannot be reached, nothing is sent");
    return kPlanningFailed;
  }
  const auto n = static_cast<std::size_t>(n_dof_);
  for (const auto & sample : joined) {
    if (sample.positions.size() < n) {
      velmarinLogError(
        "moveToWaypointsNotUpdateObstacle: planned sample of {} joints for {} joints",
        sample.positions.size(), n_dof_);
      return kPlanningFailed;
    }
  }

  publishTrajectoryMarker(joined);
  std::vector<std::vector<double>> joint_path;
  joint_path.reserve(joined.size());
  const std::size_t width = joined.front().positions.size();
  for (const auto & sample : joined) {
    joint_path.emplace_back(sample.positions.begin(), sample.positions.begin() + static_cast<long>(width));
  }

  std::vector<double> vmax;
  std::vector<double> amax;
  const int count = grab_manager_->getPlanSceneInterface()->getVmaxAndAmax(vmax, amax);
  if (count != n_dof_ || vmax.size() < n || amax.size() < n) {
    velmarinLogInfo("getVmaxAndAmax error!");
    return kServerUnavailable;
  }
  std::vector<double> scaled_vmax(n);
  std::vector<double> scaled_amax(n);
  for (std::size_t j = 0; j < n; ++j) {
    scaled_vmax[j] = vmax[j] * vel_scale_;
    scaled_amax[j] = amax[j] * vel_scale_;
  }
  velmarinLogInfo("generateCartesianPath start calculate path time");
  std::vector<TrajectoryData> timed;
  const int timing = grab_manager_->getTrajectoryGenerator()->generateTrajectoryData(
    joint_path, scaled_vmax.data(), scaled_amax.data(), timed);
  if (timing != 0) {
    // Whatever samples a failed timing leaves are not a trajectory the arm may follow.
    velmarinLogError("moveToWaypointsNotUpdateObstacle: trajectory timing failed ({})", timing);
    return kPlanningFailed;
  }
  if (!checkTrajectorySamples(timed, "moveToWaypointsNotUpdateObstacle")) {
    return kPlanningFailed;
  }
  const auto trajectory_goal = generateFollowJointTrajectoryMsg(timed);
  if (!hasPoints(trajectory_goal, "moveToWaypointsNotUpdateObstacle")) {
    return kPlanningFailed;
  }
  velmarinLogInfo("\033[42m runPipeLine success, start move!\033[0m");
  return sendGoalAndWait(
    trajectory_goal, real_robot_flag_ ? kRealWaypointPollLimit : kSimulationWaypointPollLimit,
    "robot move time out!", "cmd was rejected!");
}

// ------------------------------------------------------------------------ goal motion with obstacle update

int RosTwoWrapper::moveToGoalCallback(const std_msgs::msg::Float64MultiArray & msg)
{
  const std::vector<double> goal = msg.data;
  return moveToGoalNeedUpdateObstacle(goal, PipeLine::RESTORE_ROBOT_PADDING);
}

int RosTwoWrapper::moveToGoalNeedUpdateObstacle(std::vector<double> goal, int padding_type)
{
  if (goal.size() != static_cast<std::size_t>(std::max(n_dof_, 0)) || n_dof_ <= 0) {
    velmarinLogInfo("Error, recieve goal size is not right!!!");
    return kWrongGoalSize;
  }
  // Refused before the obstacle map is rebuilt: a goal no plan can reach costs no map.
  const std::string refusal = jointGoalValueRefusal(goal);
  if (!refusal.empty()) {
    velmarinLogError("moveToGoalNeedUpdateObstacle: goal refused, {}", refusal);
    not_update_obstacle_info_flag_ = false;
    return kPlanningFailed;
  }
  // Taken before the cloud and octree locks, never inside them.
  std::lock_guard<std::recursive_mutex> motion(motion_mutex_);
  const std::vector<double> here = currentJoints();
  if (holdsPosture(here, goal)) {
    velmarinLogInfo(
      "moveToGoalNeedUpdateObstacle: the arm holds the goal already, nothing to move");
    // As after a finished simulated motion.
    if (!real_robot_flag_) {
      not_update_obstacle_info_flag_ = false;
    }
    return kMotionSuccess;
  }

  auto obstacles = std::make_shared<Cloud>();
  {
    std::lock_guard<std::mutex> lock(point_cloud_mutex_);
    velmarinLogInfo(
      "octomap_pc_robot_filter_->points.size: {}, pc_robot_filter_->points.size: {}",
      octomap_pc_robot_filter_->points.size(), pc_robot_filter_->points.size());
    pointclouds_deal_->appendPointCloud(octomap_pc_robot_filter_, pc_robot_filter_);
    pointclouds_deal_->processPointClouds(octomap_pc_robot_filter_, octomap_pc_robot_filter_);
    velmarinLogInfo(
      "processPointClouds octomap_pc_robot_filter_->points.size: {}",
      octomap_pc_robot_filter_->points.size());
    removeRobotLinksFromCloud(octomap_pc_robot_filter_, octomap_pc_robot_filter_);
    velmarinLogInfo(
      "removeLinkMeshPointCloud octomap_pc_robot_filter_->points.size: {}",
      octomap_pc_robot_filter_->points.size());
    // Published and turned into the octree from this copy: other threads may write the shared
    // cloud as soon as the lock is released.
    *obstacles = *octomap_pc_robot_filter_;
  }
  printCurrentTime("Run processPointClouds", true);

  pipe_line_->updateStartState(currentJoints());
  pipe_line_->setGoalState(goal);
  publishPointCloud(obstacles, robot_base_link_name_);
  updateOctomap(obstacles);

  std::vector<TrajectoryData> samples;
  const int planned = pipe_line_->runPipeLine(samples, padding_type);
  printCurrentTime("Run runPipeLine plan path", true);
  if (planned != 0 || !checkTrajectorySamples(samples, "moveToGoalNeedUpdateObstacle")) {
    not_update_obstacle_info_flag_ = false;
    return kPlanningFailed;
  }
  const auto trajectory_goal = generateFollowJointTrajectoryMsg(samples);
  if (!hasPoints(trajectory_goal, "moveToGoalNeedUpdateObstacle")) {
    not_update_obstacle_info_flag_ = false;
    return kPlanningFailed;
  }
  velmarinLogInfo("\033[42m runPipeLine success, start move!\033[0m");
  bool server_missing = false;
  const int result = sendGoalAndWait(
    trajectory_goal, kGoalPollLimit, "robot move time out!", "robot cmd was rejected!",
    &server_missing);
  if (server_missing) {
    not_update_obstacle_info_flag_ = false;
    return result;
  }
  if (!real_robot_flag_ && result == kMotionSuccess) {
    not_update_obstacle_info_flag_ = false;
  }
  return result;
}

int RosTwoWrapper::moveBase()
{
  std::lock_guard<std::recursive_mutex> motion(motion_mutex_);
  goal_done_flag_ = false;
  goal_state_ = 0;
  velmarinLogInfo("move base send goal\n");
  goal_result_code_ = -1;
  int count = 0;
  while (true) {
    if (goal_done_flag_) {
      return goal_result_code_;
    }
    if (!pauseUnlessStopped(kPollPeriod)) {
      velmarinLogInfo("the node stops, the base move is given up\n");
      return kRejectedOrTimedOut;
    }
    ++count;
    if (count > kGoalPollLimit) {
      velmarinLogInfo("move base time out!\n");
      return kRejectedOrTimedOut;
    }
    if (goal_state_ == -1) {
      velmarinLogInfo("move base cmd was rejected!\n");
      return kRejectedOrTimedOut;
    }
  }
}
