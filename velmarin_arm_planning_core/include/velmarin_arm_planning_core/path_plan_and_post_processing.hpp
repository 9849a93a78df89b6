#ifndef VELMARIN_ARM_PLANNING_CORE__PATH_PLAN_AND_POST_PROCESSING_HPP_
#define VELMARIN_ARM_PLANNING_CORE__PATH_PLAN_AND_POST_PROCESSING_HPP_

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmarin_arm_planning_core/plan_scene_interface.hpp"
#include "velmarin_arm_planning_core/result_codes.hpp"
#include "velmarin_arm_planning_core/trajectory_data.hpp"

namespace velmarin_arm_planning_core
{

/// Joint-space path planning (SBL: two trees, edges checked lazily), path simplification and time-optimal timing on one
/// planning scene. Every check honours the scene's paddings, attached objects and octree as they
/// stand during the call.
///
/// Thread safety: one plan at a time per instance (calls are serialised); the scene is borrowed
/// and must outlive the planner.
class PathPlanAndPostProcessing
{
public:
  struct Options
  {
    /// Budget of the tree search in iterations (each grows one of the two trees by one state
    /// and tries to join them). It ends a fruitless search alike on every machine.
    unsigned planning_iterations = 20000;
    /// Time budget of the tree search, a guard for scenes whose checks are very slow; reaching
    /// it fails the search (the same seed never yields another path). Simplification and
    /// timing come on top.
    std::chrono::milliseconds planning_time{1000};
    /// Random shortcut attempts of the path simplification (it stops earlier after a run of
    /// fruitless ones). A count, not a time, so a seed repeats the path on a busy machine.
    /// Merging waypoints that see each other does most of the shortening; few random attempts
    /// are worth their fine checks.
    int shortcut_attempts = 10;
    /// Longest joint step (rad, Euclidean over the joints) between two checked states of a
    /// motion while the tree search explores. Coarse on purpose: the timed motion of the path
    /// found is then checked finely (below); if it fails, the next seeds search coarsely again,
    /// and a search with fine edges comes last.
    double motion_check_resolution = 0.2;
    /// Check of the timed motion that is returned (every sample and the motion between
    /// samples): on a ManipulatorPlanScene no point of the robot or its attached objects moves
    /// more than this (metres) between two checked states, so no octree cell is swept through
    /// unchecked. Shortcuts of a coarse search are tried at three times this step (the timed
    /// check catches the rare one that slips past an obstacle); a fine search checks its edges
    /// and shortcuts at this step.
    double max_sweep_step = 0.004;
    /// The same as a joint step (rad, largest joint) for scenes that cannot bound the sweep.
    double path_check_resolution = 0.002;
    /// Seed of the sampler and of the shortcuts; the same seed, scene and query give the same
    /// path, however busy the machine (unless the search's time budget fails the query).
    std::uint32_t seed = 42;
    /// Fraction of the scene's velocity and acceleration limits used for timing.
    double velocity_scale = 1.0;
    double acceleration_scale = 1.0;
  };

  explicit PathPlanAndPostProcessing(PlanSceneInterface * scene);
  PathPlanAndPostProcessing(PlanSceneInterface * scene, const Options & options);
  ~PathPlanAndPostProcessing();

  PathPlanAndPostProcessing(const PathPlanAndPostProcessing &) = delete;
  PathPlanAndPostProcessing & operator=(const PathPlanAndPostProcessing &) = delete;

  /**
   * Plans a collision-free path from `start` to `goal`, shortens it and times it. On 0 `out` is
   * cleared and holds the timed samples from start (time 0) to goal (at rest); start equal to
   * goal gives two identical samples. Otherwise `out` is left unchanged and the result is
   * INVALID_ARGUMENT, INVALID_START, INVALID_GOAL, NO_PATH_IN_TIME or TIMING_FAILED.
   */
  int runPlanPipeline(std::vector<double> start, std::vector<double> goal,
    std::vector<TrajectoryData> & out);

  /// The same pipeline for a simulated arm (identical today; kept apart so the two may differ).
  int runPlanPipelineSimulation(std::vector<double> start, std::vector<double> goal,
    std::vector<TrajectoryData> & out);

  /// The planned (simplified, untimed) waypoints of the last successful call.
  std::vector<std::vector<double>> getLastPath() const;

  void setOptions(const Options & options);
  Options getOptions() const;

private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmarin_arm_planning_core

using velmarin_arm_planning_core::PathPlanAndPostProcessing;

#endif  // VELMARIN_ARM_PLANNING_CORE__PATH_PLAN_AND_POST_PROCESSING_HPP_
