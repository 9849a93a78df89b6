#include "rclcpp_action/server_goal_handle.hpp"

namespace rclcpp_action
{
namespace detail
{

int8_t goal_transition(int8_t state, GoalEvent event)
{
  using S = action_msgs::msg::GoalStatus;
  switch (event) {
    case GoalEvent::EXECUTE:
      return state == S::STATUS_ACCEPTED ? S::STATUS_EXECUTING : -1;
    case GoalEvent::CANCEL_GOAL:
      return (state == S::STATUS_ACCEPTED || state == S::STATUS_EXECUTING) ?
             S::STATUS_CANCELING : -1;
    case GoalEvent::SUCCEED:
      return (state == S::STATUS_EXECUTING || state == S::STATUS_CANCELING) ?
             S::STATUS_SUCCEEDED : -1;
    case GoalEvent::ABORT:
      return (state == S::STATUS_EXECUTING || state == S::STATUS_CANCELING) ?
             S::STATUS_ABORTED : -1;
    case GoalEvent::CANCELED:
      return state == S::STATUS_CANCELING ? S::STATUS_CANCELED : -1;
  }
  return -1;
}

const char * goal_status_name(int8_t status)
{
  using S = action_msgs::msg::GoalStatus;
  switch (status) {
    case S::STATUS_ACCEPTED: return "ACCEPTED";
    case S::STATUS_EXECUTING: return "EXECUTING";
    case S::STATUS_CANCELING: return "CANCELING";
    case S::STATUS_SUCCEEDED: return "SUCCEEDED";
    case S::STATUS_CANCELED: return "CANCELED";
    case S::STATUS_ABORTED: return "ABORTED";
    default: return "UNKNOWN";
  }
}

const char * goal_event_name(GoalEvent event)
{
  switch (event) {
    case GoalEvent::EXECUTE: return "EXECUTE";
    case GoalEvent::CANCEL_GOAL: return "CANCEL_GOAL";
    case GoalEvent::SUCCEED: return "SUCCEED";
    case GoalEvent::ABORT: return "ABORT";
    case GoalEvent::CANCELED: return "CANCELED";
  }
  return "UNKNOWN";
}

}  // namespace detail
}  // namespace rclcpp_action
