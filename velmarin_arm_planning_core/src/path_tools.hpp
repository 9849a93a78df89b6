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

/// What a check says of one state. Negative `metres`: invalid. Otherwise valid, and every point
/// of the robot may move by less than `metres` from this state with no collision possible (0:
/// nothing is known beyond the state itself). A type of its own so that a yes/no check cannot
/// pass for a margin by conversion.
struct StateMargin
{
  double metres = -1.0;
};
using MarginCheck = std::function<StateMargin(const std::vector<double> &)>;

/// A yes/no check as a margin check that vouches for nothing beyond the state.
MarginCheck withoutMargin(StateCheck valid);

/// How finely a straight joint motion is checked: consecutive checked states are at most `step`
/// apart in the weighted distance sum(weight_i * |dq_i|). With the joints' sweep radii as
/// weights and a step below the octree cell size, no body point moves by a whole cell between
/// two checks. Without weights the distance is the largest joint difference (rad).
struct MotionResolution
{
  std::vector<double> weights;
  double step = 0.002;
  /// Per joint: how far (metres) a turn of one radian may move a point of the robot. A motion
  /// moves no point by more than sum(radius_i * |dq_i|), which turns a checked state's margin
  /// into states that need no check. Empty: margins are not used.
  std::vector<double> sweep_radii;
  double distance(const std::vector<double> & a, const std::vector<double> & b) const;
};

double maxAbsDifference(const std::vector<double> & a, const std::vector<double> & b);

/// Every state of the straight joint motion from a to b, at steps of at most `resolution`,
/// passes `check` or lies within the margin of a state that passed (b included, a assumed
/// checked). b is checked first, then the middle and the halves.
bool motionValid(const std::vector<double> & a, const std::vector<double> & b,
  const MotionResolution & resolution, const MarginCheck & check);

/// Shortens a valid path: drops waypoints that a direct motion can skip, then tries random
/// shortcuts between points on the path (drawn from `rng`) for `attempts` attempts, fewer when a
/// run of them brings nothing. No clock is read: a seed repeats the result on any machine. The
/// path stays valid throughout.
void shortcutPath(std::vector<std::vector<double>> & path, const MotionResolution & resolution,
  const MarginCheck & check, std::mt19937 & rng, int attempts);

/// Every sample and the straight motion between consecutive samples pass `valid`.
bool samplesValid(const std::vector<TrajectoryData> & samples, const MotionResolution & resolution,
  const MarginCheck & check);

/// The same answer as samplesValid, with the samples split into consecutive runs checked on
/// separate threads, one check per run (each must be safe on its own thread; the first runs on
/// the caller's thread). Stops all runs once one finds a collision.
bool samplesValidParallel(const std::vector<TrajectoryData> & samples,
  const MotionResolution & resolution, const std::vector<MarginCheck> & checks);

}  // namespace detail
}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__SRC__PATH_TOOLS_HPP_
