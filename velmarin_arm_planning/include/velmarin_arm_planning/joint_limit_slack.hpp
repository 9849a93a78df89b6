#ifndef VELMARIN_ARM_PLANNING__JOINT_LIMIT_SLACK_HPP_
#define VELMARIN_ARM_PLANNING__JOINT_LIMIT_SLACK_HPP_

// How close to a joint's position limit a value must lie to count as on it. Pure functions
// without ROS; safe on any thread.

#include <utility>
#include <vector>

/// How far beyond a position limit a joint value is still taken as the limit itself, rad: the
/// planning core's JOINT_LIMIT_SLACK (velmarin_arm_planning_core/joint_limits.hpp says why it is
/// this size). Such a value means the limit and must not fail a task; a value further out is a
/// real error and is refused. This library does not link the core; the grab manager checks that
/// the two agree.
inline constexpr double kJointLimitSlack = 1e-4;

/// Moves `q` onto the nearer limit of [lower, upper] when it lies beyond it by at most
/// kJointLimitSlack. True when `q` is (now) inside; false, with `q` untouched, when it lies
/// further out or is not finite.
bool clampIntoJointLimit(double & q, double lower, double upper);

/// clampIntoJointLimit on every joint of `joints` against `limits` ((lower, upper) per joint, in
/// the same order). True when every joint is (now) inside. False, with `joints` untouched, when
/// the sizes differ or any joint is further out or not finite.
bool clampIntoJointLimits(
  std::vector<double> & joints, const std::vector<std::pair<double, double>> & limits);

#endif  // VELMARIN_ARM_PLANNING__JOINT_LIMIT_SLACK_HPP_
