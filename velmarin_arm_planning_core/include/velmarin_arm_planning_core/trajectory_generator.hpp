#ifndef VELMARIN_ARM_PLANNING_CORE__TRAJECTORY_GENERATOR_HPP_
#define VELMARIN_ARM_PLANNING_CORE__TRAJECTORY_GENERATOR_HPP_

#include <utility>
#include <vector>

#include "velmarin_arm_planning_core/plan_scene_interface.hpp"
#include "velmarin_arm_planning_core/result_codes.hpp"
#include "velmarin_arm_planning_core/trajectory_data.hpp"

namespace velmarin_arm_planning_core
{

/// Times joint paths with a time-optimal path parameterisation under per-joint velocity and
/// acceleration limits. Stateless apart from the limits read at construction: one instance may be
/// used from several threads.
class TrajectoryGenerator
{
public:
  /// Borrows `scene` (never deleted here; it must outlive the generator) and reads its joint
  /// limits. An exception of the scene's query leaves the constructor.
  explicit TrajectoryGenerator(PlanSceneInterface * scene)
  : plan_scene_interface_(scene), n_dof_(0)
  {
    n_dof_ = plan_scene_interface_->getJointLimits(joint_limits_);
  }

  ~TrajectoryGenerator() {}

  /**
   * Times `path` (waypoints of n joint values each, rad) under `vmax` and `amax` (n values each,
   * rad/s and rad/s^2, all positive). The path is followed through its waypoints, with corners
   * rounded by at most a small blend; the samples (every 10 ms plus the exact end) start at the
   * first waypoint at time 0 and end at the last at rest, with non-decreasing times.
   * `out` is cleared first. Returns 0, INVALID_ARGUMENT or TIMING_FAILED (then `out` is empty).
   */
  int generateTrajectoryData(
    std::vector<std::vector<double>> path, double * vmax, double * amax,
    std::vector<TrajectoryData> & out);

  int getDof() const {return n_dof_;}
  const std::vector<std::pair<double, double>> & getJointLimits() const {return joint_limits_;}

private:
  PlanSceneInterface * plan_scene_interface_;
  int n_dof_;
  std::vector<std::pair<double, double>> joint_limits_;
};

}  // namespace velmarin_arm_planning_core

using velmarin_arm_planning_core::TrajectoryGenerator;

#endif  // VELMARIN_ARM_PLANNING_CORE__TRAJECTORY_GENERATOR_HPP_
