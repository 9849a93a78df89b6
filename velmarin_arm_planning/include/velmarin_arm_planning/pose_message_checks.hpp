#ifndef VELMARIN_ARM_PLANNING__POSE_MESSAGE_CHECKS_HPP_
#define VELMARIN_ARM_PLANNING__POSE_MESSAGE_CHECKS_HPP_

// The pose checks of input_guards.hpp for poses that arrive as ROS messages.

#include <string>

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

#endif  // VELMARIN_ARM_PLANNING__POSE_MESSAGE_CHECKS_HPP_
