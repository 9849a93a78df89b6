#include "velmarin_arm_planning_core/trajectory_generator.hpp"

#include <string>

#include "log_format.hpp"
#include "time_optimal_parameterization.hpp"

namespace velmarin_arm_planning_core
{

int TrajectoryGenerator::generateTrajectoryData(
  std::vector<std::vector<double>> path, double * vmax, double * amax,
  std::vector<TrajectoryData> & out)
{
  out.clear();
  if (path.empty() || !vmax || !amax) {
    detail::logError("generateTrajectoryData: empty path or missing limit arrays");
    return result_code::INVALID_ARGUMENT;
  }
  const size_t n = n_dof_ > 0 ? static_cast<size_t>(n_dof_) : path.front().size();
  for (const auto & waypoint : path) {
    if (waypoint.size() != n) {
      detail::logError("generateTrajectoryData: a waypoint has ", waypoint.size(),
        " values, expected ", n);
      return result_code::INVALID_ARGUMENT;
    }
  }
  const std::vector<double> v(vmax, vmax + n), a(amax, amax + n);
  std::string error;
  if (!detail::timeOptimalTrajectory(path, v, a, detail::TimingOptions(), out, error)) {
    detail::logError("generateTrajectoryData: ", error);
    out.clear();
    return error.find("limits") != std::string::npos || error.find("finite") != std::string::npos ?
           result_code::INVALID_ARGUMENT : result_code::TIMING_FAILED;
  }
  return result_code::SUCCESS;
}

}  // namespace velmarin_arm_planning_core
