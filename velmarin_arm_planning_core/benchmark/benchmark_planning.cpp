// Collision checks and plan-to-timed-trajectory queries on fixed scenes (empty, table with boxes,
// cluttered shelf, wall with a slot; 5 mm octrees built from synthetic clouds) with 1000 fixed
// start/goal pairs each. Every successful answer is re-checked with no robot point moving more
// than 4 mm between checks; colliding_paths counts those that fail.
// The baseline plans the same pairs with OMPL's default RRTConnect settings and OMPL's default
// path simplification, then times the path the same way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>

#include <octomap/OcTree.h>
#include <ompl/base/SpaceInformation.h>
#include <ompl/base/spaces/RealVectorStateSpace.h>
#include <ompl/geometric/PathSimplifier.h>
#include <ompl/geometric/SimpleSetup.h>
#include <ompl/geometric/planners/rrt/RRTConnect.h>
#include <ompl/util/RandomNumbers.h>

#include "../src/scene_impl.hpp"
#include "../src/time_optimal_parameterization.hpp"
#include "test_utils.hpp"
#include "velmarin_arm_planning_core/logging.hpp"
#include "velmarin_arm_planning_core/path_plan_and_post_processing.hpp"

namespace
{

namespace core = velmarin_arm_planning_core;
namespace ob = ompl::base;
namespace og = ompl::geometric;
using Pair = std::pair<std::vector<double>, std::vector<double>>;

struct SceneData
{
  std::unique_ptr<ManipulatorPlanScene> scene;
  std::vector<Pair> pairs;
  std::vector<std::vector<double>> states;  ///< random states for the validity benchmark
};

constexpr int kQueries = 1000;

SceneData & sceneData(int which)
{
  static std::map<int, SceneData> all;
  auto it = all.find(which);
  if (it != all.end()) {
    return it->second;
  }
  core::setLogLevel(core::LogLevel::ERROR);
  const auto kind = static_cast<test_utils::PlanningScene>(which);
  SceneData d;
  d.scene = test_utils::makeSampleScene(0.01, 0.01);
  if (auto tree = test_utils::planningSceneOctree(kind)) {
    d.scene->updateWorldOctomap(tree);
  }
  // Fixed seeds: the same pairs on every run.
  d.pairs = test_utils::planningQueries(*d.scene, kind, kQueries, 1000 + which);
  std::mt19937 rng(2000 + which);
  for (int i = 0; i < 2000; ++i) {
    d.states.push_back(test_utils::randomJoints(*d.scene, rng));
  }
  return all.emplace(which, std::move(d)).first->second;
}

const char * sceneName(int which)
{
  return test_utils::planningSceneName(static_cast<test_utils::PlanningScene>(which));
}

void IsValid(benchmark::State & state)
{
  SceneData & d = sceneData(static_cast<int>(state.range(0)));
  size_t i = 0, valid = 0, calls = 0;
  for (auto _ : state) {
    valid += d.scene->isValid(d.states[i]);
    ++calls;
    i = (i + 1) % d.states.size();
  }
  state.SetLabel(sceneName(static_cast<int>(state.range(0))));
  state.counters["valid_fraction"] = double(valid) / double(calls);
}
BENCHMARK(IsValid)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

double pathLength(const std::vector<TrajectoryData> & out)
{
  double l = 0;
  for (size_t k = 1; k < out.size(); ++k) {
    double d = 0;
    for (size_t j = 0; j < out[k].positions.size(); ++j) {
      d += std::pow(out[k].positions[j] - out[k - 1].positions[j], 2);
    }
    l += std::sqrt(d);
  }
  return l;
}

/// Runs `plan` on every pair once per benchmark iteration and reports per-query statistics.
template<typename Plan>
void runQueries(benchmark::State & state, Plan plan)
{
  const int which = static_cast<int>(state.range(0));
  SceneData & d = sceneData(which);
  std::vector<double> times_ms;
  size_t solved = 0, queries = 0, colliding = 0;
  double length = 0, duration = 0;
  for (auto _ : state) {
    for (const auto & [start, goal] : d.pairs) {
      std::vector<TrajectoryData> out;
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = plan(*d.scene, start, goal, out);
      times_ms.push_back(std::chrono::duration<double, std::milli>(
          std::chrono::steady_clock::now() - t0).count());
      ++queries;
      if (ok) {
        ++solved;
        colliding += !test_utils::timedMotionCollisionFree(*d.scene, out);
        length += pathLength(out);
        duration += out.back().time;
      }
    }
  }
  std::sort(times_ms.begin(), times_ms.end());
  state.SetLabel(sceneName(which));
  state.counters["queries"] = double(queries);
  state.counters["success_rate"] = double(solved) / double(queries);
  state.counters["colliding_paths"] = double(colliding);
  state.counters["median_ms"] = times_ms[times_ms.size() / 2];
  state.counters["p90_ms"] = times_ms[times_ms.size() * 9 / 10];
  state.counters["mean_path_rad"] = solved ? length / double(solved) : 0.0;
  state.counters["mean_motion_s"] = solved ? duration / double(solved) : 0.0;
}

void PlanAndTimeCore(benchmark::State & state)
{
  runQueries(state, [](ManipulatorPlanScene & scene, const std::vector<double> & start,
    const std::vector<double> & goal, std::vector<TrajectoryData> & out) {
      PathPlanAndPostProcessing planner(&scene);
      return planner.runPlanPipeline(start, goal, out) == 0;
    });
}
BENCHMARK(PlanAndTimeCore)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

/// Baseline: OMPL's defaults (RRTConnect range and nearest-neighbour structure, validity
/// resolution 1 % of the space extent, PathSimplifier::simplifyMax), same time budget, same timing.
void PlanAndTimeOmplDefaults(benchmark::State & state)
{
  runQueries(state, [](ManipulatorPlanScene & scene, const std::vector<double> & start,
    const std::vector<double> & goal, std::vector<TrajectoryData> & out) {
      std::vector<std::pair<double, double>> limits;
      const unsigned n = static_cast<unsigned>(scene.getJointLimits(limits));
      auto space = std::make_shared<ob::RealVectorStateSpace>(n);
      ob::RealVectorBounds bounds(n);
      for (unsigned i = 0; i < n; ++i) {
        bounds.setLow(i, limits[i].first);
        bounds.setHigh(i, limits[i].second);
      }
      space->setBounds(bounds);
      og::SimpleSetup setup(space);
      setup.setStateValidityChecker([&scene, n](const ob::State * s) {
        const auto * v = s->as<ob::RealVectorStateSpace::StateType>()->values;
        return scene.isValid(std::vector<double>(v, v + n));
      });
      setup.setPlanner(std::make_shared<og::RRTConnect>(setup.getSpaceInformation()));
      ob::ScopedState<> s(space), g(space);
      for (unsigned i = 0; i < n; ++i) {
        s[i] = start[i];
        g[i] = goal[i];
      }
      setup.setStartAndGoalStates(s, g);
      if (setup.solve(1.0) != ob::PlannerStatus::EXACT_SOLUTION) {
        return false;
      }
      setup.simplifySolution();
      std::vector<std::vector<double>> path;
      for (const auto * st : setup.getSolutionPath().getStates()) {
        const auto * v = st->as<ob::RealVectorStateSpace::StateType>()->values;
        path.emplace_back(v, v + n);
      }
      std::vector<double> vmax, amax;
      scene.getJointVelAccLimits(vmax, amax);
      std::string error;
      return core::detail::timeOptimalTrajectory(path, vmax, amax, core::detail::TimingOptions(),
      out, error);
    });
}
BENCHMARK(PlanAndTimeOmplDefaults)->DenseRange(0, 3)->Iterations(1)
->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
