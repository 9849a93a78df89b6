#ifndef VELMARIN_ARM_PLANNING_CORE__TRAJECTORY_DATA_HPP_
#define VELMARIN_ARM_PLANNING_CORE__TRAJECTORY_DATA_HPP_

#include <string>
#include <vector>

#include <Eigen/Core>

namespace velmarin_arm_planning_core
{

/// One sample of a timed joint trajectory. Plain value type: copies are deep and independent.
/// Nothing ties the three vector lengths together; producers of this library always fill one
/// entry per planned joint in the scene's joint order.
struct TrajectoryData
{
  std::vector<double> positions;      ///< rad
  std::vector<double> velocities;     ///< rad/s
  std::vector<double> accelerations;  ///< rad/s^2
  double time = 0.0;                  ///< s since the first sample of the trajectory
};

/// One robot link's pose relative to its parent link.
struct LinkTransform
{
  /// 4x4 homogeneous transform of `link_name` in the frame of `parent_link_name` (metres).
  Eigen::MatrixXd link_pose;
  std::string link_name;
  std::string parent_link_name;
};

}  // namespace velmarin_arm_planning_core

// The node refers to the shared records by their plain names.
using velmarin_arm_planning_core::LinkTransform;
using velmarin_arm_planning_core::TrajectoryData;

#endif  // VELMARIN_ARM_PLANNING_CORE__TRAJECTORY_DATA_HPP_
