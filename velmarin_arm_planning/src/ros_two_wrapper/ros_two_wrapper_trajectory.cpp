// Trajectory-following and force-control services: point to point, water button and fixed
// trajectory, with the arm driver's force-control, joint-move and joint-stream interfaces.
//
// Each callback runs on the main thread and blocks it for its whole sequence. The driver calls
// spin node4_ from this thread; the motions wait on results from the trajectory client's thread.
// Files named in a task text are opened as plain input files: nothing of a request reaches a
// shell.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velmarin_arm_planning/data_saver.hpp"
#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/input_guards.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/pipe_line.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"
#include "velmarin_arm_planning/trajectory_task_inputs.hpp"

using namespace std::chrono_literals;

namespace
{
constexpr auto kForceCallTimeout = 5s;
constexpr auto kJointMoveTimeout = 20s;
constexpr auto kStreamPause = 5ms;
constexpr auto kSettleAfterJointMove = 1s;
// The failures of the fixed-trajectory and point-to-point motions that hold the handler with
// print_debug_flag_ set.
constexpr int kMotionFailurePauseSeconds = 20;
// The joint move's speed and acceleration ratios.
constexpr double kJointMoveRatio = 0.5;

constexpr char kMoveJointsPlanText[] = "MoveJointsCmd failed(path plan), error code = -21";
constexpr char kMoveJointsControllerText[] =
  "MoveJointsCmd failed(arm controller run), error code = -21";

/// Waits on node4 for a driver answer, in short slices so that a stop of the node (`stop`, when
/// given) ends the wait; the request is forgotten when none came, so that a late answer finds no
/// waiting caller.
template<typename ClientT, typename FutureT>
bool awaitAnswer(
  const rclcpp::Node::SharedPtr & node, const ClientT & client, FutureT & future,
  std::chrono::seconds timeout, const std::atomic<bool> * stop)
{
  constexpr auto kSlice = std::chrono::milliseconds(100);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (stop == nullptr || !stop->load()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      break;
    }
    const auto slice = std::min<std::chrono::steady_clock::duration>(left, kSlice);
    const auto outcome = rclcpp::spin_until_future_complete(node, future, slice);
    if (outcome == rclcpp::FutureReturnCode::SUCCESS) {
      return true;
    }
    if (outcome == rclcpp::FutureReturnCode::INTERRUPTED) {
      break;
    }
  }
  client->remove_pending_request(future);
  return false;
}

struct ForceParas
{
  int frame;
  int direction;
  float size;
  float error_length;
};

/// One call of a driver service that takes force parameters; `log_refusal`: also log when the
/// driver answers with a refusal (the parameter call leaves that to its caller).
int callForceParas(
  const rclcpp::Node::SharedPtr & node,
  const rclcpp::Client<velmarin_protocol::srv::ArmSingleForcePosCtrlParas>::SharedPtr & client,
  const ForceParas & paras, const char * service, bool log_refusal,
  const std::atomic<bool> & stop)
{
  auto request = std::make_shared<velmarin_protocol::srv::ArmSingleForcePosCtrlParas::Request>();
  request->force_frame = paras.frame;
  request->force_direction = paras.direction;
  request->force_size = paras.size;
  request->error_length = paras.error_length;
  // The driver would act on the request even though the wait below ends at once: a stopping
  // node sends it no force-controlled motion. Answered as a call without an answer.
  if (stop.load()) {
    velmarinLogInfo("the node stops, the {} request is not sent", service);
    return ForceCallResult::FORCE_CALL_FAILED;
  }
  auto future = client->async_send_request(request);
  if (!awaitAnswer(node, client, future, kForceCallTimeout, &stop)) {
    velmarinLogError("Failed to call service {} or timeout.", service);
    return ForceCallResult::FORCE_CALL_FAILED;
  }
  if (!future.get()->success) {
    if (log_refusal) {
      velmarinLogError("Failed to call service {}.", service);
    }
    return ForceCallResult::FORCE_CALL_REJECTED;
  }
  return ForceCallResult::FORCE_CALL_OK;
}

template<typename ResponseT>
void answer(ResponseT & response, std::int32_t code, const std::string & message)
{
  response.success = code;
  response.message = message;
}

/// A request input that cannot be used: refused with the general failure code before anything
/// moves or is stored, with one error line saying what was refused.
template<typename ResponseT>
void refuseInput(ResponseT & response, const char * service, const std::string & reason)
{
  velmarinLogError("{}: {}, refused", service, reason);
  answer(response, ServiceResultCode::GENERAL_FAILURE, "fail: " + reason);
}

/// The first of `poses` whose numbers are no usable pose, with the reason; empty when all are.
std::string firstUnusablePose(
  const std::vector<std::vector<double>> & poses, const std::string & what)
{
  for (std::size_t i = 0; i < poses.size(); ++i) {
    const std::string reason = checkPoseArray(poses[i], what + " " + std::to_string(i + 1));
    if (!reason.empty()) {
      return reason;
    }
  }
  return {};
}

/// Position limits of the planned joints and their speed limits times `vel_scale`, for targets
/// sent to the driver without a planner. Empty limits (no joint) when the scene gives none, so
/// that every target is refused.
JointTargetLimits driverJointLimits(GrabManager & grab_manager, double vel_scale)
{
  JointTargetLimits limits;
  auto * scene = grab_manager.getPlanSceneInterface();
  std::vector<double> vmax;
  std::vector<double> amax;
  if (scene == nullptr || scene->getJointLimits(limits.position) <= 0 ||
    scene->getVmaxAndAmax(vmax, amax) != static_cast<int>(limits.position.size()))
  {
    return {};
  }
  for (double & v : vmax) {
    v *= vel_scale;
  }
  limits.velocity = std::move(vmax);
  return limits;
}

/// A motion along the task's points failed: the clouds are let go again, and only the real robot
/// answers it (in simulation the answer stays as it was).
template<typename ResponseT>
void answerFollowFailure(
  ResponseT & response, int outcome, std::atomic<bool> & clouds_frozen, bool real_robot,
  std::int32_t controller_code)
{
  velmarinLogInfo("not_update_obstacle_info_flag_: {}", clouds_frozen.load());
  velmarinLogInfo("Follow all trajectory points FAILED!");
  clouds_frozen = false;
  if (!real_robot) {
    return;
  }
  if (outcome == kMotionPlanningFailed) {
    answer(response, ServiceResultCode::TARGET_PATH_PLAN_FAILED,
      "Follow all trajectory points failed!(path plan).");
  } else {
    answer(response, controller_code, "Follow all trajectory points failed!(arm controller run).");
  }
}
}  // namespace

// ------------------------------------------------------------------------ arm-driver calls

int RosTwoWrapper::waterbutton(
  int force_frame, int force_direction, float force_size, float error_length)
{
  return callForceParas(node4_, force_p2p_client_, {force_frame, force_direction, force_size,
      error_length}, "water_button_service", true, stop_requested_);
}

int RosTwoWrapper::setForcePositionParas(
  int force_frame, int force_direction, float force_size, float error_length)
{
  return callForceParas(node4_, force_position_single_paras_client_, {force_frame,
      force_direction, force_size, error_length}, "set_force_parameter_service", false,
    stop_requested_);
}

int RosTwoWrapper::setForcePositionSwitch(bool on)
{
  auto request = std::make_shared<std_srvs::srv::SetBool::Request>();
  request->data = on;
  auto future = force_position_enable_client_->async_send_request(request);
  if (on) {
    // The driver may switch on as soon as it has the request, also when its answer comes late,
    // never, or after this wait is cut short.
    force_control_on_ = true;
  }
  // Switching off is what a stopping node still has to do: only switching on is cut short.
  if (!awaitAnswer(
      node4_, force_position_enable_client_, future, kForceCallTimeout,
      on ? &stop_requested_ : nullptr))
  {
    velmarinLogError("Failed to call service setforceposition_switch_service or timeout.");
    return ForceCallResult::FORCE_CALL_FAILED;
  }
  const int outcome = future.get()->success ? ForceCallResult::FORCE_CALL_OK :
    ForceCallResult::FORCE_CALL_REJECTED;
  if (!on && outcome == ForceCallResult::FORCE_CALL_OK) {
    force_control_on_ = false;
  }
  return outcome;
}

void RosTwoWrapper::switchForceOffAfterFailure()
{
  if (!force_control_on_) {
    return;
  }
  // Called on the way out of a request, also while an error leaves it: nothing may escape.
  try {
    if (setForcePositionSwitch(false) == ForceCallResult::FORCE_CALL_OK) {
      velmarinLogInfo("Force control switched off after the failed step.");
    } else {
      velmarinLogError("Force control could not be switched off after the failed step.");
    }
  } catch (const std::exception & e) {
    velmarinLogError("Force control could not be switched off after the failed step: {}", e.what());
  }
}

RosTwoWrapper::JointMoveOutcome RosTwoWrapper::moveJointsByDriver(
  const std::vector<double> & joints)
{
  auto request = std::make_shared<velmarin_protocol::srv::OneObjectiveJoint::Request>();
  request->joints = joints;
  request->speed_ratio = kJointMoveRatio;
  request->acc_ratio = kJointMoveRatio;
  request->dof = static_cast<std::int32_t>(joints.size());
  // The driver moves the arm on the request even though the wait below ends at once: a stopping
  // node sends it no motion. Answered as a move without an answer.
  if (stopRequested()) {
    velmarinLogInfo("the node stops, the joint move is not sent");
    return JointMoveOutcome::NO_ANSWER;
  }
  auto future = movj_client_->async_send_request(request);
  if (!awaitAnswer(node4_, movj_client_, future, kJointMoveTimeout, &stop_requested_)) {
    RCLCPP_ERROR(node4_->get_logger(), "Failed to call Movj_to_last_point service or timeout.");
    return JointMoveOutcome::NO_ANSWER;
  }
  const auto response = future.get();
  RCLCPP_INFO(node4_->get_logger(), "Movj to last point service response: success=%d, message=%s",
    response->success, response->message.c_str());
  return response->success == 0 ? JointMoveOutcome::ARRIVED : JointMoveOutcome::NOT_ARRIVED;
}

void RosTwoWrapper::streamJointTargets(const std::vector<std::vector<double>> & targets)
{
  for (const auto & target : targets) {
    if (stopRequested()) {
      velmarinLogInfo("the node stops, the joint stream ends");
      return;
    }
    std_msgs::msg::Float64MultiArray msg;
    msg.data = target;
    movj_canfd_pub_->publish(msg);
    std::this_thread::sleep_for(kStreamPause);
  }
}

template<typename ResponseT>
bool RosTwoWrapper::answerJointMove(const std::vector<double> & joints, ResponseT & response)
{
  switch (moveJointsByDriver(joints)) {
    case JointMoveOutcome::NO_ANSWER:
      answer(response, ServiceResultCode::GENERAL_FAILURE, "the last point cannot be response");
      return false;
    case JointMoveOutcome::NOT_ARRIVED:
      answer(response, ServiceResultCode::GENERAL_FAILURE, "the last point cannot arrive");
      return false;
    case JointMoveOutcome::ARRIVED:
      break;
  }
  pauseUnlessStopped(kSettleAfterJointMove);
  return true;
}

void RosTwoWrapper::afterFailedMoveJointsMotion(
  int motion_result, const std::vector<std::vector<double>> & path)
{
  if (real_robot_flag_) {
    data_saver_->saveMoveJointsCmdLog(
      "obstacle.pcd",
      motion_result == kMotionPlanningFailed ? kMoveJointsPlanText : kMoveJointsControllerText,
      path);
  }
  debugPauseAfterFailure(kMotionFailurePauseSeconds);
}

// ------------------------------------------------------------------------ point to point

void RosTwoWrapper::FirstPointCallback(
  const std::shared_ptr<velmarin_protocol::srv::FirstPoint::Request> request,
  std::shared_ptr<velmarin_protocol::srv::FirstPoint::Response> response)
{
  velmarinLogInfo("\033[42m ==================FirstPointCallback==================\033[0m");
  if (request->transformation.size() != kPoseArraySize ||
    request->objective.size() != kPoseArraySize)
  {
    velmarinLogInfo("******** Transformation data or Objective data size is not 7 !!!! ********");
    answer(*response, ServiceResultCode::GENERAL_FAILURE,
      "fail:transformation paras or objective point size not equal to 7");
    return;
  }
  const std::string pose_error = firstReason({
      checkPoseArray(request->transformation, "transformation"),
      checkPoseArray(request->objective, "objective")});
  if (!pose_error.empty()) {
    refuseInput(*response, "FirstPointCallback", pose_error);
    return;
  }
  if (!constructionComplete("FirstPointCallback")) {
    answer(*response, TrajectoryTaskCode::TASK_REQUEST_FAILED,
      "Can not get valid solution of given tcp posture");
    return;
  }
  const Eigen::Matrix4d target = changeToBaseFrame(
    poseArrayToMatrix(request->transformation), poseArrayToMatrix(request->objective));

  std::vector<double> q_target;
  if (grab_manager_->solveValidCleastResult(target, currentJoints(), q_target) != 0) {
    velmarinLogError("Can not get solution of the first tcp posture!!!");
    answer(*response, TrajectoryTaskCode::TASK_REQUEST_FAILED,
      "Can not get valid solution of given tcp posture");
    return;
  }

  std::vector<std::vector<double>> path;
  const int result =
    moveToGoalNotUpdateObstacle(q_target, PipeLine::RESTORE_ROBOT_PADDING, path);
  if (result == 0) {
    answer(*response, ServiceResultCode::SUCCESS, "success");
    velmarinLogInfo("Go to the objective point success.");
    return;
  }
  if (result == kMotionPlanningFailed) {
    answer(*response, ServiceResultCode::GENERAL_FAILURE,
      "moveToGoalNotUpdateObstacle path planning failed!");
    velmarinLogInfo("the objective point cannot arrive!");
  } else {
    answer(*response, controller_error_code_.load(),
      "Go to objective point failed(arm controller run failed)!");
    velmarinLogInfo("the objective point cannot arrive");
  }
  afterFailedMoveJointsMotion(result, path);
}

// ------------------------------------------------------------------------ water button

void RosTwoWrapper::WaterButtonCallback(
  const std::shared_ptr<velmarin_protocol::srv::WaterButton::Request> request,
  std::shared_ptr<velmarin_protocol::srv::WaterButton::Response> response)
{
  velmarinLogInfo("\033[42m ==================WaterButtonCallback==================\033[0m");
  if (request->transformation.size() != kPoseArraySize) {
    velmarinLogInfo("******** Transformation data size is not 7 !!!! ********");
    answer(*response, ServiceResultCode::GENERAL_FAILURE,
      "fail: transformation paras size not equal to 7");
    return;
  }
  std::string input_error = checkPoseArray(request->transformation, "transformation");
  if (!input_error.empty()) {
    refuseInput(*response, "WaterButtonCallback", input_error);
    return;
  }
  const Eigen::Matrix4d base_in_frame = poseArrayToMatrix(request->transformation);

  TrajectoryTask task;
  if (!parseTaskText(request->task_config, TaskTextReader::WATER_BUTTON, task)) {
    answer(*response, TrajectoryTaskCode::TASK_REQUEST_FAILED, "Can not get YAML");
    return;
  }
  // The press sends these to the driver as float: refused now, before the arm moves to the button.
  input_error = checkTaskForceValues(task);
  if (!input_error.empty()) {
    refuseInput(*response, "WaterButtonCallback", input_error);
    return;
  }
  std::vector<std::vector<double>> rows;
  const std::string file_error = readPoseFile(task.trajectory_file,
      megabytesToBytes(max_task_file_mb_, kDefaultTaskFileMaxBytes), rows);
  if (!file_error.empty()) {
    RCLCPP_ERROR(node1_->get_logger(), "Could not open file: '%s': %s",
      task.trajectory_file.c_str(), file_error.c_str());
    answer(*response, ServiceResultCode::GENERAL_FAILURE,
      "fail:cannot open water button trajectory file");
    return;
  }
  velmarinLogInfo(
    "\033[42m ==================Get water button objective point from file==================\033[0m");
  // Only the first row is used; without seven numbers in it there is no button pose.
  if (rows.empty() || rows.front().size() < kPoseArraySize) {
    velmarinLogError("The water button trajectory file holds no pose in its first line");
    answer(*response, ServiceResultCode::GENERAL_FAILURE,
      "fail:no valid pose in water button trajectory file");
    return;
  }
  input_error = checkPoseArray(rows.front(), "pose file line 1");
  if (!input_error.empty()) {
    refuseInput(*response, "WaterButtonCallback", input_error);
    return;
  }
  if (!constructionComplete("WaterButtonCallback")) {
    answer(*response, TrajectoryTaskCode::TASK_REQUEST_FAILED,
      "Can not get solution of first point");
    return;
  }
  const Eigen::Matrix4d target = changeToBaseFrame(base_in_frame, poseArrayToMatrix(rows.front()));

  std::vector<double> q_button;
  if (grab_manager_->solveValidCleastResult(target, currentJoints(), q_button) != 0) {
    velmarinLogError("Can not get solution of the first tcp posture!!!");
    answer(*response, TrajectoryTaskCode::TASK_REQUEST_FAILED,
      "Can not get solution of first point");
    return;
  }
  velmarinLogInfo(
    "\033[42m ==================Get the solution of water button tcp==================\033[0m");
  const std::vector<double> start_joints = currentJoints();

  std::vector<std::vector<double>> path;
  const int first = moveToGoalNotUpdateObstacle(q_button, PipeLine::RESTORE_ROBOT_PADDING, path);
  if (first != 0) {
    answerFollowFailure(*response, first, not_update_obstacle_info_flag_, real_robot_flag_,
      controller_error_code_.load());
    return;
  }

  if (waterbutton(task.force_frame, task.force_direction, static_cast<float>(task.force_size),
    static_cast<float>(task.error_length)) != ForceCallResult::FORCE_CALL_OK)
  {
    answer(*response, TrajectoryTaskCode::TASK_REQUEST_FAILED, "Fail finish water button task");
    return;
  }
  if (!answerJointMove(q_button, *response)) {
    return;
  }

  path.clear();
  const int back = moveToGoalNotUpdateObstacle(start_joints, PipeLine::RESTORE_ROBOT_PADDING, path);
  if (back == kMotionPlanningFailed) {
    answer(*response, ServiceResultCode::GENERAL_FAILURE,
      "Original point moveToGoalNotUpdateObstacle planning failed!");
    velmarinLogInfo("the original point cannot arrive (planning)!");
  } else if (back != 0) {
    answer(*response, controller_error_code_.load(), "Original point failed(arm controller run)");
    velmarinLogInfo("the original point cannot arrive (controller running)!");
  } else {
    velmarinLogInfo("Go back to the original point success.");
    answer(*response, TrajectoryTaskCode::WATER_BUTTON_DONE, "Success finish water button task");
  }
}

// ------------------------------------------------------------------------ fixed trajectory

void RosTwoWrapper::fixedTrajectorycmdCallback(
  const std::shared_ptr<velmarin_protocol::srv::FixTrajectory::Request> request,
  std::shared_ptr<velmarin_protocol::srv::FixTrajectory::Response> response)
{
  velmarinLogInfo("\033[42m ==================fixedTrajectorycmdCallback==================\033[0m");
  const bool smooth = request->filter_flag;
  const bool stream = request->canfd_flag;
  const bool full_orientation = request->complete_orientation_flag;
  // A speed scale outside (0, 1] would leave every later waypoint motion of the node, the
  // actions' included, without a timing: refused, and the scale in use stays. The acceleration
  // scale is only kept (the waypoint timing scales accelerations by the speed scale), so any
  // value of it is taken, the field's default 0 included.
  std::string input_error = checkSpeedScale(request->vel_scale, "vel_scale");
  if (!input_error.empty()) {
    refuseInput(*response, "fixedTrajectorycmdCallback", input_error);
    return;
  }
  {
    // Waypoint motions of the action threads read the scale while they hold the motion lock.
    std::lock_guard<std::recursive_mutex> motion(motion_mutex_);
    vel_scale_ = request->vel_scale;
    acc_scale_ = request->acc_scale;
  }

  if (request->transformation.size() != kPoseArraySize) {
    velmarinLogError("******** Transformation data size is not 7 !!!! ********");
    answer(*response, ServiceResultCode::GENERAL_FAILURE,
      "fail: transformation parameter size not equal to 7");
    return;
  }
  input_error = checkPoseArray(request->transformation, "transformation");
  if (!input_error.empty()) {
    refuseInput(*response, "fixedTrajectorycmdCallback", input_error);
    return;
  }
  const Eigen::Matrix4d base_in_frame = poseArrayToMatrix(request->transformation);

  TrajectoryTask task;
  const bool parsed = parseTaskText(request->task_config, TaskTextReader::FIXED_TRAJECTORY, task);
  if (task.force_flag_read) {
    force_control_ = task.force_flag;
  }
  if (!parsed) {
    answer(*response, TrajectoryTaskCode::TASK_REQUEST_FAILED, "Can not get YAML");
    return;
  }
  // Force values go to the driver as float once force control is asked for.
  input_error = task.force_flag ? checkTaskForceValues(task) : std::string();
  if (!input_error.empty()) {
    refuseInput(*response, "fixedTrajectorycmdCallback", input_error);
    return;
  }
  std::vector<std::vector<double>> rows;
  const std::string file_error = readPoseFile(task.trajectory_file,
      megabytesToBytes(max_task_file_mb_, kDefaultTaskFileMaxBytes), rows);
  if (!file_error.empty()) {
    RCLCPP_ERROR(node1_->get_logger(), "Could not open file: '%s': %s",
      task.trajectory_file.c_str(), file_error.c_str());
    answer(*response, ServiceResultCode::GENERAL_FAILURE, "fail:cannot open fixtrajectory file");
    return;
  }
  velmarinLogInfo(
    "\033[42m ==================Get fixtrajectory from file==================\033[0m");
  // A row without seven numbers is no pose: following the others would skip a part of the
  // recorded path without anyone noticing.
  if (rows.empty()) {
    velmarinLogError("The fixtrajectory file holds no pose");
    answer(*response, ServiceResultCode::GENERAL_FAILURE, "fail:no pose in fixtrajectory file");
    return;
  }
  const int short_row = firstRowWithoutPose(rows);
  if (short_row >= 0) {
    velmarinLogError("Line {} of the fixtrajectory file holds fewer than 7 numbers", short_row + 1);
    answer(*response, ServiceResultCode::GENERAL_FAILURE,
      "fail:fixtrajectory file line " + std::to_string(short_row + 1) +
      " holds fewer than 7 numbers");
    return;
  }
  input_error = firstUnusablePose(rows, "pose file line");
  if (!input_error.empty()) {
    refuseInput(*response, "fixedTrajectorycmdCallback", input_error);
    return;
  }
  std::vector<Eigen::Matrix4d> poses;
  poses.reserve(rows.size());
  for (const auto & row : rows) {
    poses.push_back(changeToBaseFrame(base_in_frame, poseArrayToMatrix(row)));
  }
  const std::size_t n = poses.size();

  if (!constructionComplete("fixedTrajectorycmdCallback")) {
    answer(*response, TrajectoryTaskCode::TASK_REQUEST_FAILED,
      "Can not get solution of first point");
    return;
  }
  std::vector<std::vector<double>> solutions(n);
  if (grab_manager_->solveValidCleastResult(poses[0], currentJoints(), solutions[0]) != 0) {
    velmarinLogError("Can not get solution of the first tcp posture!!!");
    answer(*response, TrajectoryTaskCode::TASK_REQUEST_FAILED,
      "Can not get solution of first point");
    return;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (grab_manager_->solveValidCleastResult(poses[k], solutions[k - 1], solutions[k]) != 0) {
      answer(*response, ServiceResultCode::GENERAL_FAILURE, "fail:cannot get valid solution");
      return;
    }
  }
  velmarinLogInfo(
    "\033[42m ==================Get All solutions of ways tcp,num is {}==================\033[0m",
    n);
  // A window the filter refuses gives no joint values; refuse it before the arm moves rather
  // than after force control was switched on.
  if (smooth && (filter_size_ <= 0 || static_cast<std::size_t>(filter_size_) > n)) {
    velmarinLogError(
      "Smoothing window {} does not fit a trajectory of {} points", filter_size_, n);
    answer(*response, ServiceResultCode::GENERAL_FAILURE,
      "fail:smoothing window does not fit the trajectory");
    return;
  }

  if (full_orientation) {
    velmarinLogInfo("Must control complete orientation.");
  } else {
    velmarinLogInfo(
      "\033[42m ==================Do not control complete orientation.==================\033[0m");
    const std::vector<double> now = currentJoints();
    for (auto & solution : solutions) {
      if (solution.size() > 5 && now.size() > 5) {
        solution[5] = now[5];
      }
    }
  }
  // The targets the driver gets without a planner in between are checked before anything moves
  // and before force control is switched on: the final joint move always, the stream when asked
  // for (a sparse file or a jump between solution branches would reach the arm 5 ms apart).
  std::vector<std::vector<double>> waypoint_list;
  if (smooth) {
    waypoint_list = smoothJointTrajectory(solutions, filter_size_);
  } else {
    waypoint_list.assign(solutions.begin(), solutions.end() - 1);
  }
  // The wrist copied from the arm's own reading may lie just past its limit: the checks move
  // such a value onto the limit in the targets they pass.
  std::vector<std::vector<double>> last_point = {solutions[n - 1]};
  const JointTargetRefusal final_refusal = checkJointTargets(
    solutions[n - 1], last_point, driverJointLimits(*grab_manager_, 1.0), 0.0);
  if (final_refusal.row >= 0) {
    refuseInput(*response, "fixedTrajectorycmdCallback",
      "last trajectory point " + final_refusal.reason);
    return;
  }
  solutions[n - 1] = std::move(last_point.front());
  if (stream) {
    const std::chrono::duration<double> period = kStreamPause;
    const JointTargetRefusal refusal = checkJointTargets(solutions[0], waypoint_list,
        driverJointLimits(*grab_manager_, vel_scale_), period.count());
    if (refusal.row >= 0) {
      refuseInput(*response, "fixedTrajectorycmdCallback",
        "streamed trajectory point " + std::to_string(refusal.row + 1) + " " + refusal.reason);
      return;
    }
  }
  const std::vector<double> start_joints = currentJoints();

  std::vector<std::vector<double>> path;
  const int first =
    moveToGoalNotUpdateObstacle(solutions[0], PipeLine::RESTORE_ROBOT_PADDING, path);
  if (first != 0) {
    if (first == kMotionPlanningFailed) {
      answer(*response, ServiceResultCode::GENERAL_FAILURE,
        "First point use moveToGoalNotUpdateObstacle planning failed!");
      velmarinLogInfo("the first point cannot arrive!");
    } else {
      answer(*response, controller_error_code_.load(),
        "Go to the first point failed(arm controller run)");
      velmarinLogInfo("the first point cannot arrive");
    }
    afterFailedMoveJointsMotion(first, path);
    return;
  }
  velmarinLogInfo("Go to the first point success.");

  // From the switch-on request until the request's own switch-off step, every way out of the
  // request (a late, missing or refused switch-on answer, a failed step, an error, a stop of the
  // node) switches force control off once: the arm must not stay in force-position mode.
  struct ForceOffOnExit
  {
    RosTwoWrapper & node;
    bool armed;
    ~ForceOffOnExit()
    {
      if (armed) {
        node.switchForceOffAfterFailure();
      }
    }
  } force_off_on_exit{*this, false};
  const bool force_control = force_control_;
  if (force_control) {
    if (setForcePositionParas(task.force_frame, task.force_direction,
      static_cast<float>(task.force_size), static_cast<float>(task.error_length)) !=
      ForceCallResult::FORCE_CALL_OK)
    {
      answer(*response, TrajectoryTaskCode::FORCE_PARAMS_FAILED, "Set force control parameter fail");
      return;
    }
    velmarinLogInfo("Set force control parameters finish.");
    force_off_on_exit.armed = true;
    if (setForcePositionSwitch(true) != ForceCallResult::FORCE_CALL_OK) {
      answer(*response, TrajectoryTaskCode::FORCE_SWITCH_FAILED, "Open force control switch fail");
      return;
    }
    velmarinLogInfo("Open force control switch finish.");
  }

  if (smooth) {
    velmarinLogInfo("filter_joints num is : {}", waypoint_list.size());
  }

  if (stream) {
    velmarinLogInfo("CANFD joint");
    streamJointTargets(waypoint_list);
  } else {
    const int follow =
      moveToWaypointsNotUpdateObstacle(waypoint_list, PipeLine::RESTORE_ROBOT_PADDING);
    if (follow != 0) {
      answerFollowFailure(*response, follow, not_update_obstacle_info_flag_, real_robot_flag_,
        controller_error_code_.load());
      return;
    }
    velmarinLogInfo("\033[42m FixTrajectoryCmd achievement. \033[0m");
  }
  printCurrentTime("Run moveToWaypointsNotUpdateObstacle to complete tsak trajectory.", true);

  force_off_on_exit.armed = false;
  if (force_control) {
    if (setForcePositionSwitch(false) != ForceCallResult::FORCE_CALL_OK) {
      answer(*response, TrajectoryTaskCode::FORCE_SWITCH_FAILED, "Close force control switch fail");
      return;
    }
    velmarinLogInfo("Close force control finish.");
  }

  if (!answerJointMove(solutions[n - 1], *response)) {
    return;
  }

  path.clear();
  const int back = moveToGoalNotUpdateObstacle(start_joints, PipeLine::RESTORE_ROBOT_PADDING, path);
  if (back == 0) {
    velmarinLogInfo("Go back to the original point success.");
    answer(*response, ServiceResultCode::SUCCESS, "success");
    return;
  }
  if (back == kMotionPlanningFailed) {
    answer(*response, ServiceResultCode::GENERAL_FAILURE,
      "Original point moveToGoalNotUpdateObstacle planning failed!");
    velmarinLogInfo("the original point cannot arrive (planning)!");
  } else {
    answer(*response, controller_error_code_.load(), "Original point failed(arm controller run)");
    velmarinLogInfo("the original point cannot arrive (controller running)!");
  }
  afterFailedMoveJointsMotion(back, path);
}
