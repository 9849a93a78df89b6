#include "velmarin_arm_planning_core/trajectory_generator.hpp"

#include "log_format.hpp"

namespace velmarin_arm_planning_core
{

int TrajectoryGenerator::generateTrajectoryData(
  std::vector<std::vector<double>> path, double * vmax, double * amax,
  std::vector<TrajectoryData> & out)
{
  (void)path;
  (void)vmax;
  (void)amax;
  out.clear();
  detail::logError("trajectory timing is not available in this build");
  return result_code::TIMING_FAILED;
}

}  // namespace velmarin_arm_planning_core
