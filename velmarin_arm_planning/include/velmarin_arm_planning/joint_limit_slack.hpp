#ifndef VELMARIN_ARM_PLANNING__JOINT_LIMIT_SLACK_HPP_
#define VELMARIN_ARM_PLANNING__JOINT_LIMIT_SLACK_HPP_

// How close to a joint's position limit a value must lie to count as on it. Pure functions
// without ROS; safe on any thread.

#include <utility>
#include <vector>

/// How far beyond a position limit a joint value is still taken as the limit itself, rad.
///
/// Joint values reach the node already rounded: a driver that reports 0.001 degree steps is up
/// to 8.7e-6 rad off, a joint array that passed through float32 up to 2.4e-7 rad, a limit
/// written to five decimals (3.14159 for pi) up to 5e-6 rad short, and the closed-form IK of a
/// pose given to six decimals puts a branch that lies on a limit up to 4.5e-5 rad past it. Such
/// a value means the limit and must not fail a task. A joint turned by this much moves the tool
/// by at most 0.1 mm per metre of reach, well below what the arm repeats; a value further out is
/// a real error and is refused.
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
