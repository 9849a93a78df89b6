#ifndef VELMARIN_ARM_PLANNING_CORE__RESULT_CODES_HPP_
#define VELMARIN_ARM_PLANNING_CORE__RESULT_CODES_HPP_

namespace velmarin_arm_planning_core
{

/// Integer results of the planning core. 0 is success; every failure is negative and distinct,
/// so callers that pass a code on unchanged still tell the cause apart in their logs.
namespace result_code
{
constexpr int SUCCESS = 0;
/// Wrong joint count, non-finite value, non-orthonormal or non-homogeneous pose, null pointer.
constexpr int INVALID_ARGUMENT = -1;
/// The pose has no inverse-kinematics solution (out of reach or numeric solver gave up).
constexpr int NO_IK_SOLUTION = -2;
/// The scene could not load its robot description; it answers every query with this code.
constexpr int MODEL_NOT_LOADED = -3;
/// A link or joint group name that the robot model does not know.
constexpr int UNKNOWN_NAME = -4;
/// A mesh file was found but could not be read as a mesh.
constexpr int MESH_LOAD_FAILED = -5;
/// A mesh file was not found.
constexpr int MESH_NOT_FOUND = -6;
/// The start state of a plan is outside the limits or in collision.
constexpr int INVALID_START = -11;
/// The goal state of a plan is outside the limits or in collision.
constexpr int INVALID_GOAL = -12;
/// No collision-free path was found within the planning time budget.
constexpr int NO_PATH_IN_TIME = -13;
/// The path could not be timed (bad limits or a degenerate path).
constexpr int TIMING_FAILED = -14;
/// The path planner has no scene it can check states with.
constexpr int NO_PLANNING_SCENE = -15;
}  // namespace result_code

/// A short upper-case name of a result code for logs ("INVALID_START"), "UNKNOWN" otherwise.
const char * resultCodeName(int code);

}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__RESULT_CODES_HPP_
