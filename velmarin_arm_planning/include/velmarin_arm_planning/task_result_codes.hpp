#ifndef VELMARIN_ARM_PLANNING__TASK_RESULT_CODES_HPP_
#define VELMARIN_ARM_PLANNING__TASK_RESULT_CODES_HPP_

#include <cstdint>

// Codes the task services and actions answer in their `success` field. Clients compare with
// ServiceResultCode::SUCCESS (the water button: 0 with its success text), never with 0 alone: a
// response nobody filled in, and a controller failure after a successful earlier result, read 0.

/// The 1021000xx family. 08, 11 and 14 are not used.
struct ServiceResultCode
{
  static constexpr std::int32_t SUCCESS = 102100000;
  static constexpr std::int32_t JOINTS_SIZE_MISMATCH = 102100001;
  static constexpr std::int32_t GENERAL_FAILURE = 102100002;
  static constexpr std::int32_t GOAL_IK_FAILED = 102100003;
  static constexpr std::int32_t GOAL_PATH_PLAN_FAILED = 102100004;
  static constexpr std::int32_t GRAB_GOAL_FAILED = 102100005;
  static constexpr std::int32_t TRANSITION_POINT_FAILED = 102100006;
  static constexpr std::int32_t TRANSITION_PATH_PLAN_FAILED = 102100007;
  static constexpr std::int32_t GRAB_GOAL_NOT_UPDATED = 102100009;
  static constexpr std::int32_t TARGET_PATH_PLAN_FAILED = 102100010;
  static constexpr std::int32_t TARGET_JOINTS_SIZE_MISMATCH = 102100012;
  static constexpr std::int32_t RETREAT_PATH_PLAN_FAILED = 102100013;
  static constexpr std::int32_t RELEASE_PATH_PLAN_FAILED = 102100015;
};

/// Codes of the point-to-point, water-button and fixed-trajectory services outside the family.
struct TrajectoryTaskCode
{
  static constexpr std::int32_t TASK_REQUEST_FAILED = -1;
  static constexpr std::int32_t FORCE_PARAMS_FAILED = -3;
  static constexpr std::int32_t FORCE_SWITCH_FAILED = -4;
  static constexpr std::int32_t WATER_BUTTON_DONE = 0;
};

/// `success` of a finished toilet-lid or clean-paper run. A failed run answers
/// ServiceResultCode::TARGET_PATH_PLAN_FAILED, the controller's error code, or the failing
/// kinematics call's own value.
struct ActionResultCode
{
  static constexpr std::int32_t DONE = 0;
  /// A goal the run cannot carry out at all (an unknown cmd, an arc setting that would never
  /// end, a node that did not finish its construction): nothing is moved.
  static constexpr std::int32_t TASK_NOT_RUN = ServiceResultCode::GENERAL_FAILURE;
};

/// Step numbers that appear only in the error texts saved to command log directories.
struct StepErrorCode
{
  static constexpr int STEP_GRAB_GOAL = -3;
  static constexpr int STEP_TRANSITION_POINT = -4;
  static constexpr int STEP_TO_TRANSITION = -5;
  static constexpr int STEP_TO_TARGET = -6;
  static constexpr int STEP_RETREAT = -8;
  static constexpr int STEP_TO_RELEASE = -101;
  static constexpr int STEP_MOVE_JOINTS = -21;
};

/// Outcome of the arm driver's force-control calls (press, parameters, switch).
struct ForceCallResult
{
  static constexpr int FORCE_CALL_OK = 0;
  /// Answered, and the driver refused.
  static constexpr int FORCE_CALL_REJECTED = -1;
  /// No answer within 5 s, or the wait ended because ROS shut down.
  static constexpr int FORCE_CALL_FAILED = -2;
};

/// Answer of a task request that finds another task running (code GENERAL_FAILURE).
inline constexpr char kTaskBusyMessage[] = "fail:arm is busy with another task";

/// What the motion operations return when no plan was found (0 is success; any other value is a
/// missing server, a refused or timed-out goal, or a controller failure).
inline constexpr int kMotionPlanningFailed = -201;

/// The code a failed motion stage answers: its own planning-failure code when no plan was found,
/// otherwise the error code of the last trajectory result the node received (which may be that
/// of an earlier motion when this one ended without a result).
inline constexpr std::int32_t motionFailureCode(
  int motion_result, std::int32_t planning_failure_code, int controller_error_code)
{
  return motion_result == kMotionPlanningFailed ? planning_failure_code : controller_error_code;
}

#endif  // VELMARIN_ARM_PLANNING__TASK_RESULT_CODES_HPP_
