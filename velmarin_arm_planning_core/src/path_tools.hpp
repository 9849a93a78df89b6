#ifndef VELMARIN_ARM_PLANNING_CORE__SRC__PATH_TOOLS_HPP_
#define VELMARIN_ARM_PLANNING_CORE__SRC__PATH_TOOLS_HPP_

#include <functional>
#include <random>
#include <vector>

#include "velmarin_arm_planning_core/trajectory_data.hpp"

namespace velmarin_arm_planning_core
{
namespace detail
{

using StateCheck = std::function<bool (const std::vector<double> &)>;

/// How finely a straight joint motion is checked: consecutive checked states are at most `step`
/// apart in the weighted distance sum(weight_i * |dq_i|). With the joints' sweep radii as
/// weights and a step below the octree cell size, no body point moves by a whole cell between
/// two checks. Without weights the distance is the largest joint difference (rad).
struct MotionResolution
{
  std::vector<double> weights;
  double step = 0.002;
  double distance(const std::vector<double> & a, const std::vector<double> & b) const;
};

double maxAbsDifference(const std::vector<double> & a, const std::vector<double> & b);

/// Every state of the straight joint motion from a to b, at steps of at most `resolution`,
/// passes `valid` (b included, a assumed checked).
bool motionValid(const std::vector<double> & a, const std::vector<double> & b,
  const MotionResolution & resolution, const StateCheck & valid);

/// Shortens a valid path: drops waypoints that a direct motion can skip, then tries random
/// shortcuts between points on the path (drawn from `rng`) for `attempts` attempts, fewer when a
/// run of them brings nothing. No clock is read: a seed repeats the result on any machine. The
/// path stays valid throughout.
void shortcutPath(std::vector<std::vector<double>> & path, const MotionResolution & resolution,
  const StateCheck & valid, std::mt19937 & rng, int attempts);

/// Every sample and the straight motion between consecutive samples pass `valid`.
bool samplesValid(const std::vector<TrajectoryData> & samples, const MotionResolution & resolution,
  const StateCheck & valid);

/// The same answer as samplesValid, with the samples split into consecutive runs checked on
/// separate threads, one check per run (each must be safe on its own thread; the first runs on
/// the caller's thread). Stops all runs once one finds a collision.
bool samplesValidParallel(const std::vector<TrajectoryData> & samples,
  const MotionResolution & resolution, const std::vector<StateCheck> & checks);

}  // namespace detail
}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__SRC__PATH_TOOLS_HPP_
