#ifndef VELMARIN_ARM_PLANNING__POSE_MESSAGE_CHECKS_HPP_
#define VELMARIN_ARM_PLANNING__POSE_MESSAGE_CHECKS_HPP_

// The pose checks of input_guards.hpp for poses that arrive as ROS messages, and the check of
// a box size that arrives with them.

#include <cmath>
#include <string>
#include <utility>

#include <geometry_msgs/msg/point.hpp>
#include <geometry_msgs/msg/pose.hpp>

#include "velmarin_arm_planning/input_guards.hpp"

/// Empty when `pose` has a finite position and a usable quaternion; else the reason, naming the
/// pose as `what`.
inline std::string checkPoseMessage(const geometry_msgs::msg::Pose & pose, const std::string & what)
{
  return checkPoseArray(
    {pose.position.x, pose.position.y, pose.position.z, pose.orientation.w, pose.orientation.x,
      pose.orientation.y, pose.orientation.z}, what);
}

/// Empty when every coordinate of `point` is finite; else the reason, naming it as `what`.
inline std::string checkPointMessage(
  const geometry_msgs::msg::Point & point, const std::string & what)
{
  return checkPoseArray({point.x, point.y, point.z, 1.0, 0.0, 0.0, 0.0}, what);
}

/// Empty when every edge length of the box size `size` is finite and not negative (a zero edge is
/// a flat item); else the reason, naming the first bad edge of `what`.
inline std::string checkBoxSizeMessage(
  const geometry_msgs::msg::Point & size, const std::string & what)
{
  const std::pair<const char *, double> edges[] = {{"x", size.x}, {"y", size.y}, {"z", size.z}};
  for (const auto & [axis, edge] : edges) {
    if (!std::isfinite(edge)) {
      return what + "." + axis + " is not finite";
    }
    if (edge < 0.0) {
      return what + "." + axis + " is negative";
    }
  }
  return {};
}

#endif  // VELMARIN_ARM_PLANNING__POSE_MESSAGE_CHECKS_HPP_
