/*
 * Turns each result_code constant into its name as a printable string, for log lines and messages,
 * so a failing call can report which code it got.
 */
#include "velmarin_arm_planning_core/result_codes.hpp"

namespace velmarin_arm_planning_core
{

const char * resultCodeName(int code)
{
  switch (code) {
    case result_code::SUCCESS: return "SUCCESS";
    case result_code::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
    case result_code::NO_IK_SOLUTION: return "NO_IK_SOLUTION";
    case result_code::MODEL_NOT_LOADED: return "MODEL_NOT_LOADED";
    case result_code::UNKNOWN_NAME: return "UNKNOWN_NAME";
    case result_code::MESH_LOAD_FAILED: return "MESH_LOAD_FAILED";
    case result_code::MESH_NOT_FOUND: return "MESH_NOT_FOUND";
    case result_code::INVALID_START: return "INVALID_START";
    case result_code::INVALID_GOAL: return "INVALID_GOAL";
    case result_code::NO_PATH_IN_TIME: return "NO_PATH_IN_TIME";
    case result_code::TIMING_FAILED: return "TIMING_FAILED";
    case result_code::NO_PLANNING_SCENE: return "NO_PLANNING_SCENE";
    // Any integer that is not one of the listed codes maps to "UNKNOWN" instead of failing.
    default: return "UNKNOWN";
  }
}

}  // namespace velmarin_arm_planning_core
