#ifndef VELMARIN_ARM_PLANNING_CORE__PLAN_SCENE_INTERFACE_HPP_
#define VELMARIN_ARM_PLANNING_CORE__PLAN_SCENE_INTERFACE_HPP_

#include <utility>
#include <vector>

namespace velmarin_arm_planning_core
{

/// What the path planner and the trajectory generator need from a planning scene.
///
/// The order of the virtual operations is part of the contract (callers built against an
/// earlier copy of this header call through the table): destructor, getJointLimits,
/// getJointVelAccLimits, then the rest. New operations go at the end only.
class PlanSceneInterface
{
public:
  virtual ~PlanSceneInterface() = default;

  /// Clears `joint_limits` and fills one (lower, upper) position limit per planned joint, rad.
  /// Returns the joint count (0 when the scene has no usable robot model).
  virtual int getJointLimits(std::vector<std::pair<double, double>> & joint_limits) = 0;

  /// Clears both lists and fills one maximum velocity (rad/s) and one maximum acceleration
  /// (rad/s^2) per planned joint. Returns the joint count.
  virtual int getJointVelAccLimits(std::vector<double> & vmax, std::vector<double> & amax) = 0;

  /// True when `joints` (one value per planned joint, rad) is inside the joint limits and free of
  /// collision under the scene's current paddings, attached objects and world octree. False for a
  /// wrong size or a non-finite value. Thread safe.
  virtual bool isValid(const std::vector<double> & joints) = 0;

  /// Second name of getJointVelAccLimits, used by the motion code.
  int getVmaxAndAmax(std::vector<double> & vmax, std::vector<double> & amax)
  {
    return getJointVelAccLimits(vmax, amax);
  }

protected:
  PlanSceneInterface() = default;
  PlanSceneInterface(const PlanSceneInterface &) = default;
  PlanSceneInterface & operator=(const PlanSceneInterface &) = default;
};

}  // namespace velmarin_arm_planning_core

using velmarin_arm_planning_core::PlanSceneInterface;

#endif  // VELMARIN_ARM_PLANNING_CORE__PLAN_SCENE_INTERFACE_HPP_
