#ifndef VELMARIN_ARM_PLANNING_CORE__JOINT_LIMITS_HPP_
#define VELMARIN_ARM_PLANNING_CORE__JOINT_LIMITS_HPP_

namespace velmarin_arm_planning_core
{

/// How far beyond a position limit a joint value still counts as the limit itself, rad.
///
/// Joint values reach the planner already rounded: a driver that reports 0.001 degree steps is
/// up to 8.7e-6 rad off, a value that passed through float32 up to 2.4e-7 rad, a limit written to
/// five decimals (3.14159 for pi) up to 5e-6 rad short of the value it stands for, and the
/// inverse kinematics of a pose given to six decimals puts a branch that lies on a limit up to
/// 4.5e-5 rad past it. A joint turned by this much moves the tool by at most 0.1 mm per metre of
/// reach; a value further out is a real error.
constexpr double JOINT_LIMIT_SLACK = 1e-4;

}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__JOINT_LIMITS_HPP_
