#ifndef VELMARIN_ARM_PLANNING_CORE__SRC__TIME_OPTIMAL_PARAMETERIZATION_HPP_
#define VELMARIN_ARM_PLANNING_CORE__SRC__TIME_OPTIMAL_PARAMETERIZATION_HPP_

#include <string>
#include <vector>

#include <Eigen/Core>

#include "velmarin_arm_planning_core/trajectory_data.hpp"

namespace velmarin_arm_planning_core
{
namespace detail
{

struct TimingOptions
{
  /// Largest distance (rad, joint space) by which a rounded corner may leave the waypoint. 0
  /// keeps the corners: the arm then stops at every intermediate waypoint.
  double max_corner_deviation = 0.005;
  /// Output sample period, s.
  double sample_period = 0.01;
  /// Path-length step of the phase-plane integration, rad.
  double integration_step = 0.002;
  /// Fraction of the limits planned with, leaving room for the discretisation.
  double limit_margin = 0.99;
};

/// Time-optimal timing of a joint path under per-joint velocity and acceleration limits.
///
/// The path is the polyline through the waypoints with each corner rounded by a circular arc
/// (so that the path is differentiable and the arm need not stop there). Along the arc-length
/// parameter s the limits bound the path speed ds/dt (the velocity limits directly, the
/// acceleration limits through the curvature term) and the path acceleration. The fastest speed
/// profile under those bounds is found in the phase plane (s, ds/dt): a forward pass accelerates
/// as hard as allowed from rest at the start, a backward pass brakes as hard as allowed into
/// rest at the end, and the profile is the lower of the two at every point, so every step keeps
/// a path acceleration that both of its ends allow.
///
/// Returns false with a reason for mismatched sizes, non-finite values or non-positive limits.
/// On success `out` starts at the first waypoint with time 0, ends at the last waypoint at rest,
/// and its times never decrease.
bool timeOptimalTrajectory(const std::vector<std::vector<double>> & waypoints,
  const std::vector<double> & vmax, const std::vector<double> & amax, const TimingOptions & options,
  std::vector<TrajectoryData> & out, std::string & error);

}  // namespace detail
}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__SRC__TIME_OPTIMAL_PARAMETERIZATION_HPP_
