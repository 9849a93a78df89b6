// Collision checks and plan-to-timed-trajectory queries on fixed scenes (empty, table with boxes,
// cluttered shelf; 5 mm octrees built from synthetic clouds) with 50 fixed start/goal pairs each.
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

#include "../src/path_tools.hpp"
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
using Vec3 = Eigen::Vector3d;
using Pair = std::pair<std::vector<double>, std::vector<double>>;

/// Points sampled every 4 mm on the faces of a box, as a depth camera would see its surface.
void sampleBoxSurface(std::vector<Vec3> & cloud, const Vec3 & lo, const Vec3 & hi)
{
  const double step = 0.004;
  for (double x = lo.x(); x <= hi.x(); x += step) {
    for (double y = lo.y(); y <= hi.y(); y += step) {
      cloud.emplace_back(x, y, lo.z());
      cloud.emplace_back(x, y, hi.z());
    }
  }
  for (double x = lo.x(); x <= hi.x(); x += step) {
    for (double z = lo.z(); z <= hi.z(); z += step) {
      cloud.emplace_back(x, lo.y(), z);
      cloud.emplace_back(x, hi.y(), z);
    }
  }
  for (double y = lo.y(); y <= hi.y(); y += step) {
    for (double z = lo.z(); z <= hi.z(); z += step) {
      cloud.emplace_back(lo.x(), y, z);
      cloud.emplace_back(hi.x(), y, z);
    }
  }
}

std::shared_ptr<octomap::OcTree> octreeFromCloud(const std::vector<Vec3> & cloud)
{
  auto tree = std::make_shared<octomap::OcTree>(0.005);
  for (const auto & p : cloud) {
    tree->updateNode(octomap::point3d(static_cast<float>(p.x()), static_cast<float>(p.y()),
      static_cast<float>(p.z())), true);
  }
  tree->updateInnerOccupancy();
  return tree;
}

std::vector<Vec3> tableCloud()
{
  std::vector<Vec3> cloud;
  sampleBoxSurface(cloud, Vec3(0.30, -0.45, 0.10), Vec3(0.80, 0.45, 0.13));  // table top
  sampleBoxSurface(cloud, Vec3(0.40, -0.25, 0.13), Vec3(0.50, -0.15, 0.25));
  sampleBoxSurface(cloud, Vec3(0.45, 0.05, 0.13), Vec3(0.60, 0.15, 0.20));
  sampleBoxSurface(cloud, Vec3(0.60, -0.05, 0.13), Vec3(0.66, 0.01, 0.35));
  return cloud;
}

std::vector<Vec3> shelfCloud()
{
  std::vector<Vec3> cloud;
  sampleBoxSurface(cloud, Vec3(0.72, -0.45, 0.0), Vec3(0.75, 0.45, 1.2));   // back panel
  sampleBoxSurface(cloud, Vec3(0.42, -0.45, 0.0), Vec3(0.75, -0.42, 1.2));  // side panels
  sampleBoxSurface(cloud, Vec3(0.42, 0.42, 0.0), Vec3(0.75, 0.45, 1.2));
  for (double z : {0.25, 0.55, 0.85}) {                                     // boards
    sampleBoxSurface(cloud, Vec3(0.42, -0.42, z), Vec3(0.72, 0.42, z + 0.02));
  }
  sampleBoxSurface(cloud, Vec3(0.55, -0.30, 0.27), Vec3(0.65, -0.20, 0.40));  // items
  sampleBoxSurface(cloud, Vec3(0.50, 0.10, 0.57), Vec3(0.60, 0.25, 0.65));
  sampleBoxSurface(cloud, Vec3(0.60, -0.10, 0.87), Vec3(0.70, 0.00, 1.00));
  sampleBoxSurface(cloud, Vec3(0.50, 0.20, 0.27), Vec3(0.56, 0.26, 0.45));
  return cloud;
}

struct SceneData
{
  std::unique_ptr<ManipulatorPlanScene> scene;
  std::vector<Pair> pairs;
  std::vector<std::vector<double>> states;  ///< random states for the validity benchmark
};

SceneData & sceneData(int which)
{
  static std::map<int, SceneData> all;
  auto it = all.find(which);
  if (it != all.end()) {
    return it->second;
  }
  core::setLogLevel(core::LogLevel::ERROR);
  SceneData d;
  d.scene = test_utils::makeSampleScene(0.01, 0.01);
  if (which == 1) {
    d.scene->updateWorldOctomap(octreeFromCloud(tableCloud()));
  } else if (which == 2) {
    d.scene->updateWorldOctomap(octreeFromCloud(shelfCloud()));
  }
  std::mt19937 rng(1000 + which);  // manually seeded: the same pairs on every run
  auto validState = [&] {
      while (true) {
        auto q = test_utils::randomJoints(*d.scene, rng);
        if (d.scene->isValid(q)) {
          return q;
        }
      }
    };
  for (int i = 0; i < 50; ++i) {
    auto start = validState();
    auto goal = validState();
    d.pairs.emplace_back(start, goal);
  }
  for (int i = 0; i < 2000; ++i) {
    d.states.push_back(test_utils::randomJoints(*d.scene, rng));
  }
  return all.emplace(which, std::move(d)).first->second;
}

const char * sceneName(int which)
{
  return which == 0 ? "empty" : which == 1 ? "table" : "shelf";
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
BENCHMARK(IsValid)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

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

/// True when the timed motion hits something between samples, checked so finely that no body
/// point moves more than 4 mm between two checks.
bool sweepsThroughObstacles(ManipulatorPlanScene & scene, const std::vector<TrajectoryData> & out)
{
  core::detail::MotionResolution fine;
  fine.weights = scene.impl().sweepRadii();
  fine.step = 0.004;
  return !core::detail::samplesValid(out, fine,
           [&scene](const std::vector<double> & q) {return scene.isValid(q);});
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
        colliding += sweepsThroughObstacles(*d.scene, out);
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
BENCHMARK(PlanAndTimeCore)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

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
BENCHMARK(PlanAndTimeOmplDefaults)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)
->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
