#ifndef VELMARIN_ARM_PLANNING_CORE__SRC__NUMERIC_IK_HPP_
#define VELMARIN_ARM_PLANNING_CORE__SRC__NUMERIC_IK_HPP_

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <Eigen/Geometry>

#include "robot_model.hpp"

namespace KDL
{
class Chain;
class ChainFkSolverPos_recursive;
class ChainIkSolverVel_pinv;
class ChainIkSolverPos_NR_JL;
}

namespace velmarin_arm_planning_core
{
namespace detail
{

/// Seeded numeric inverse kinematics of the flange with KDL's Newton-Raphson solver inside the
/// joint limits.
/// Used for arms without a closed form, and as the reference the closed form is measured
/// against. Thread safe (one solve at a time).
class NumericIk
{
public:
  explicit NumericIk(std::shared_ptr<const RobotModel> model);
  ~NumericIk();

  /// One solution near `seed`; false when the solver does not converge to 1e-9.
  bool solve(const Eigen::Isometry3d & flange, const std::vector<double> & seed,
    std::vector<double> & solution) const;

  /// Distinct solutions (angles wrapped to (-pi, pi]) reached from `seeds`.
  std::vector<std::vector<double>> solveFromSeeds(const Eigen::Isometry3d & flange,
    const std::vector<std::vector<double>> & seeds) const;

  /// The fixed seed set used by the fallback: zeros plus seeded random postures in the limits.
  static std::vector<std::vector<double>> defaultSeeds(const RobotModel & model, size_t count);

private:
  std::shared_ptr<const RobotModel> model_;
  std::unique_ptr<KDL::Chain> chain_;
  // The solvers keep scratch state between calls: guarded by mutex_.
  std::unique_ptr<KDL::ChainFkSolverPos_recursive> fk_;
  std::unique_ptr<KDL::ChainIkSolverVel_pinv> ik_velocity_;
  std::unique_ptr<KDL::ChainIkSolverPos_NR_JL> solver_;
  mutable std::mutex mutex_;
};

/// Wraps an angle into (-pi, pi]. Inline: the closed-form solver calls it dozens of times per
/// pose.
inline double wrapAngle(double a)
{
  // Almost every angle is already in range or one turn off; std::remainder is exact but slow
  // enough to dominate the closed-form solver.
  if (a > -M_PI && a <= M_PI) {
    return a;
  }
  if (a > M_PI && a <= 3.0 * M_PI) {
    return a - 2.0 * M_PI;
  }
  if (a <= -M_PI && a > -3.0 * M_PI) {
    return a + 2.0 * M_PI;
  }
  if (!std::isfinite(a)) {
    return a;
  }
  a = std::fmod(a + M_PI, 2.0 * M_PI);
  if (a <= 0.0) {
    a += 2.0 * M_PI;
  }
  return a - M_PI;
}

}  // namespace detail
}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__SRC__NUMERIC_IK_HPP_
