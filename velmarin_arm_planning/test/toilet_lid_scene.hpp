#ifndef TOILET_LID_SCENE_HPP_
#define TOILET_LID_SCENE_HPP_

// The toilet lid that the lid tests work on, in reach of the sample arm, and goals for it.

#include <cmath>

#include <Eigen/Core>
#include <geometry_msgs/msg/point.hpp>
#include <velmarin_protocol/action/arm_toilet_planning.hpp>

namespace test_support
{

inline double deg(double d) {return M_PI * d / 180.0;}

// A lid 0.17 m long whose hinge runs along y at x = 0.55, 0.2 m high, in front of the arm; it
// opens away from the arm. Closed it lies flat; open it stands 100 degrees up. The goal frame is
// the arm base frame.
inline const Eigen::Vector3d kHinge1(0.55, 0.12, 0.2);
inline const Eigen::Vector3d kHinge2(0.55, -0.12, 0.2);
inline const Eigen::Vector3d kClosedTop(0.38, 0.0, 0.2);
inline const Eigen::Vector3d kOpenTop(
  0.55 - 0.17 * std::cos(deg(100)), 0.0, 0.2 + 0.17 * std::sin(deg(100)));

inline geometry_msgs::msg::Point point(const Eigen::Vector3d & v)
{
  geometry_msgs::msg::Point p;
  p.x = v.x();
  p.y = v.y();
  p.z = v.z();
  return p;
}

/// A lift (0) or release (1) goal for the lid above.
inline velmarin_protocol::action::ArmToiletPlanning::Goal lidGoal(int cmd)
{
  velmarin_protocol::action::ArmToiletPlanning::Goal goal;
  goal.cmd = cmd;
  goal.hinge_point_1 = point(kHinge1);
  goal.hinge_point_2 = point(kHinge2);
  goal.close_top_point = point(kClosedTop);
  goal.open_top_point = point(kOpenTop);
  goal.base_pose.orientation.w = 1.0;
  return goal;
}

}  // namespace test_support

#endif  // TOILET_LID_SCENE_HPP_
