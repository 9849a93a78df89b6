#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rclcpp_action/server_goal_handle.hpp"
#include "rclcpp_action/types.hpp"

namespace
{

using S = action_msgs::msg::GoalStatus;
using E = rclcpp_action::detail::GoalEvent;

TEST(GoalState, TransitionsFollowTheActionStateMachine)
{
  struct Case
  {
    int8_t from;
    E event;
    int8_t to;  // -1: refused
  };
  const Case cases[] = {
    {S::STATUS_ACCEPTED, E::EXECUTE, S::STATUS_EXECUTING},
    {S::STATUS_ACCEPTED, E::CANCEL_GOAL, S::STATUS_CANCELING},
    {S::STATUS_ACCEPTED, E::SUCCEED, -1},
    {S::STATUS_ACCEPTED, E::CANCELED, -1},
    {S::STATUS_EXECUTING, E::EXECUTE, -1},
    {S::STATUS_EXECUTING, E::CANCEL_GOAL, S::STATUS_CANCELING},
    {S::STATUS_EXECUTING, E::SUCCEED, S::STATUS_SUCCEEDED},
    {S::STATUS_EXECUTING, E::ABORT, S::STATUS_ABORTED},
    {S::STATUS_EXECUTING, E::CANCELED, -1},
    // A goal being canceled may still succeed or abort.
    {S::STATUS_CANCELING, E::SUCCEED, S::STATUS_SUCCEEDED},
    {S::STATUS_CANCELING, E::ABORT, S::STATUS_ABORTED},
    {S::STATUS_CANCELING, E::CANCELED, S::STATUS_CANCELED},
    {S::STATUS_CANCELING, E::CANCEL_GOAL, -1},
    {S::STATUS_SUCCEEDED, E::ABORT, -1},
    {S::STATUS_CANCELED, E::SUCCEED, -1},
    {S::STATUS_ABORTED, E::CANCEL_GOAL, -1},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(
      std::string(rclcpp_action::detail::goal_status_name(c.from)) + " + " +
      rclcpp_action::detail::goal_event_name(c.event));
    EXPECT_EQ(rclcpp_action::detail::goal_transition(c.from, c.event), c.to);
  }
}

TEST(GoalState, GoalIdsAreRandomAndPrintable)
{
  std::set<rclcpp_action::GoalUUID> ids;
  for (int i = 0; i < 1000; ++i) {
    ids.insert(rclcpp_action::generate_goal_id());
  }
  EXPECT_EQ(ids.size(), 1000u);
  rclcpp_action::GoalUUID id{};
  id[0] = 0xab;
  id[15] = 0x01;
  EXPECT_EQ(rclcpp_action::to_string(id), "ab000000000000000000000000000001");
  rclcpp_action::GoalInfo info;
  rclcpp_action::convert(id, &info);
  rclcpp_action::GoalUUID back{};
  rclcpp_action::convert(info, &back);
  EXPECT_EQ(back, id);
  EXPECT_NE(std::hash<rclcpp_action::GoalUUID>{}(id), std::hash<rclcpp_action::GoalUUID>{}(back = {}));
}

}  // namespace
