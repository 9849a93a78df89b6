#include <thread>

#include "velmarin_arm_planning/console_colors.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

// One goal per server at a time: the busy flag is tested and set here on the main thread and
// cleared only by the goal's own run.

rclcpp_action::GoalResponse RosTwoWrapper::armToiletLidActionHandleGoal(
  const rclcpp_action::GoalUUID &, std::shared_ptr<const ArmToiletPlanning::Goal>)
{
  if (toilet_lid_busy_.load()) {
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
  std::thread([this, goal_handle]() {armToiletLidActionExecute(goal_handle);}).detach();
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
  if (clean_paper_busy_.load()) {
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
  std::thread([this, goal_handle]() {armCleanPaperActionExecute(goal_handle);}).detach();
}

// The task runs are not built into this node yet: every accepted goal ends at once with a
// non-zero result, so that no client reads the default 0 as a finished task.

void RosTwoWrapper::armToiletLidActionExecute(const std::shared_ptr<ToiletLidGoalHandle> goal_handle)
{
  auto result = std::make_shared<ArmToiletPlanning::Result>();
  result->success = kNotAvailableCode;
  result->message = kNotAvailableMessage;
  velmarinLogError("armToiletLidActionExecute {}", kNotAvailableMessage);
  goal_handle->succeed(result);
  toilet_lid_busy_.store(false);
}

void RosTwoWrapper::armCleanPaperActionExecute(
  const std::shared_ptr<CleanPaperGoalHandle> goal_handle)
{
  auto result = std::make_shared<ArmCleanPaperOnToilet::Result>();
  result->success = kNotAvailableCode;
  result->message = kNotAvailableMessage;
  velmarinLogError("armCleanPaperActionExecute {}", kNotAvailableMessage);
  goal_handle->succeed(result);
  clean_paper_busy_.store(false);
}
