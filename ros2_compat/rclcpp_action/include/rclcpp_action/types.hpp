#ifndef RCLCPP_ACTION__TYPES_HPP_
#define RCLCPP_ACTION__TYPES_HPP_

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "action_msgs/msg/goal_info.hpp"
#include "action_msgs/msg/goal_status.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "rclcpp_action/visibility_control.hpp"
#include "unique_identifier_msgs/msg/uuid.hpp"

namespace rclcpp_action
{

/// A goal's id: 16 random bytes chosen by the client.
using GoalUUID = std::array<uint8_t, 16>;
using GoalStatus = action_msgs::msg::GoalStatus;
using GoalInfo = action_msgs::msg::GoalInfo;

/// Hex text of a goal id, for logs.
RCLCPP_ACTION_PUBLIC
std::string
to_string(const GoalUUID & goal_id);

RCLCPP_ACTION_PUBLIC
void
convert(const GoalUUID & goal_id, GoalInfo * goal_info);

RCLCPP_ACTION_PUBLIC
void
convert(const GoalInfo & goal_info, GoalUUID * goal_id);

/// A new random goal id.
RCLCPP_ACTION_PUBLIC
GoalUUID
generate_goal_id();

}  // namespace rclcpp_action

namespace std
{

template<>
struct less<rclcpp_action::GoalUUID>
{
  bool operator()(const rclcpp_action::GoalUUID & lhs, const rclcpp_action::GoalUUID & rhs) const
  {
    return lhs < rhs;
  }
};

template<>
struct hash<rclcpp_action::GoalUUID>
{
  size_t operator()(const rclcpp_action::GoalUUID & uuid) const noexcept
  {
    // FNV-1a over the 16 bytes; ids are random, so any mixing will do.
    size_t result = 14695981039346656037ull;
    for (uint8_t byte : uuid) {
      result = (result ^ byte) * 1099511628211ull;
    }
    return result;
  }
};

}  // namespace std

#endif  // RCLCPP_ACTION__TYPES_HPP_
