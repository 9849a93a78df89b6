#include "velmarin_arm_planning_core/path_plan_and_post_processing.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>

#include <ompl/base/PlannerTerminationCondition.h>
#include <ompl/base/MotionValidator.h>
#include <ompl/base/ProblemDefinition.h>
#include <ompl/base/SpaceInformation.h>
#include <ompl/base/StateSampler.h>
#include <ompl/base/terminationconditions/IterationTerminationCondition.h>
#include <ompl/base/spaces/RealVectorStateProjections.h>
#include <ompl/base/spaces/RealVectorStateSpace.h>
#include <ompl/geometric/PathGeometric.h>
#include <ompl/geometric/planners/sbl/SBL.h>

#include "log_format.hpp"
#include "path_tools.hpp"
#include "scene_impl.hpp"
#include "time_optimal_parameterization.hpp"

namespace velmarin_arm_planning_core
{

namespace ob = ompl::base;
namespace og = ompl::geometric;

namespace
{

/// Uniform sampler on our own seeded generator: OMPL's generators cannot be reseeded once the
/// process has created one, and plans must repeat for a given seed.
class SeededSampler : public ob::StateSampler
{
public:
  SeededSampler(const ob::StateSpace * space, std::mt19937 * rng)
  : ob::StateSampler(space), rng_(rng) {}

  void sampleUniform(ob::State * state) override
  {
    const auto * rv = space_->as<ob::RealVectorStateSpace>();
    const auto & bounds = rv->getBounds();
    auto * values = state->as<ob::RealVectorStateSpace::StateType>()->values;
    for (unsigned i = 0; i < rv->getDimension(); ++i) {
      values[i] = std::uniform_real_distribution<double>(bounds.low[i], bounds.high[i])(*rng_);
    }
  }
  void sampleUniformNear(ob::State * state, const ob::State * near, double distance) override
  {
    const auto * rv = space_->as<ob::RealVectorStateSpace>();
    const auto & bounds = rv->getBounds();
    auto * values = state->as<ob::RealVectorStateSpace::StateType>()->values;
    const auto * centre = near->as<ob::RealVectorStateSpace::StateType>()->values;
    for (unsigned i = 0; i < rv->getDimension(); ++i) {
      const double lo = std::max(bounds.low[i], centre[i] - distance);
      const double hi = std::min(bounds.high[i], centre[i] + distance);
      values[i] = std::uniform_real_distribution<double>(lo, hi)(*rng_);
    }
  }
  void sampleGaussian(ob::State * state, const ob::State * mean, double stddev) override
  {
    const auto * rv = space_->as<ob::RealVectorStateSpace>();
    const auto & bounds = rv->getBounds();
    auto * values = state->as<ob::RealVectorStateSpace::StateType>()->values;
    const auto * centre = mean->as<ob::RealVectorStateSpace::StateType>()->values;
    for (unsigned i = 0; i < rv->getDimension(); ++i) {
      values[i] = std::clamp(std::normal_distribution<double>(centre[i], stddev)(*rng_),
          bounds.low[i], bounds.high[i]);
    }
  }

private:
  std::mt19937 * rng_;
};

/// SBL (two trees grown from start and goal, edges checked only when a path through them is
/// tried) with every random choice drawn from the query's seed: its own generator is reseeded,
/// and the projection that places states in its grid is drawn from the seed too (OMPL's default
/// projection of a joint space is random).
class SeededSbl : public og::SBL
{
public:
  SeededSbl(const ob::SpaceInformationPtr & si, std::mt19937 & rng)
  : og::SBL(si)
  {
    rng_.setLocalSeed(static_cast<std::uint_fast32_t>(rng()));
    const unsigned n = si->getStateDimension();
    // OMPL's choice for a joint space: a few random orthonormal directions.
    const unsigned rows = std::max(2u, static_cast<unsigned>(std::ceil(std::log(double(n)))));
    ob::ProjectionMatrix::Matrix projection(rows, n);
    std::normal_distribution<double> gaussian(0.0, 1.0);
    for (unsigned r = 0; r < rows; ++r) {
      for (unsigned c = 0; c < n; ++c) {
        projection(r, c) = gaussian(rng);
      }
      for (unsigned earlier = 0; earlier < r; ++earlier) {
        projection.row(r) -= projection.row(r).dot(projection.row(earlier)) *
          projection.row(earlier);
      }
      projection.row(r).normalize();
    }
    setProjectionEvaluator(std::make_shared<ob::RealVectorLinearProjectionEvaluator>(
        si->getStateSpace(), projection));
  }
};

std::vector<double> toVector(const ob::State * state, unsigned n)
{
  const auto * values = state->as<ob::RealVectorStateSpace::StateType>()->values;
  return std::vector<double>(values, values + n);
}

/// Edge checks with the same stepping (and margins) as the final path check, so that an edge the
/// search accepts passes that check too.
class SweepMotionValidator : public ob::MotionValidator
{
public:
  SweepMotionValidator(const ob::SpaceInformationPtr & si, detail::MotionResolution resolution,
    detail::MarginCheck check)
  : ob::MotionValidator(si), resolution_(std::move(resolution)), check_(std::move(check)),
    n_(si->getStateDimension()) {}

  bool checkMotion(const ob::State * s1, const ob::State * s2) const override
  {
    const bool ok = detail::motionValid(toVector(s1, n_), toVector(s2, n_), resolution_, check_);
    (ok ? valid_ : invalid_)++;
    return ok;
  }

  bool checkMotion(const ob::State * s1, const ob::State * s2,
    std::pair<ob::State *, double> & last_valid) const override
  {
    const auto a = toVector(s1, n_), b = toVector(s2, n_);
    const int steps = std::max(1,
        static_cast<int>(std::ceil(resolution_.distance(a, b) / resolution_.step)));
    std::vector<double> q(a.size());
    for (int i = 1; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      for (size_t j = 0; j < q.size(); ++j) {
        q[j] = a[j] + t * (b[j] - a[j]);
      }
      if (check_(q).metres < 0.0) {
        const double last = static_cast<double>(i - 1) / steps;
        if (last_valid.first) {
          si_->getStateSpace()->interpolate(s1, s2, last, last_valid.first);
        }
        last_valid.second = last;
        invalid_++;
        return false;
      }
    }
    valid_++;
    return true;
  }

private:
  detail::MotionResolution resolution_;
  detail::MarginCheck check_;
  unsigned n_;
};

/// Shortcuts after a coarse search are checked at this multiple of the fine step.
constexpr double kCoarseShortcutStepFactor = 3.0;

/// Longest joint step (rad, Euclidean) by which the search extends a tree, about a ninth of the
/// sample arm's joint-space diagonal (17 rad): long enough to cross open space in few steps,
/// short enough that the trees creep into a narrow passage instead of throwing long edges at its
/// walls (through a wall's slot the search took about 40 % less time than with OMPL's default
/// of a fifth of the diagonal).
constexpr double kSearchRange = 2.0;

bool allFinite(const std::vector<double> & v)
{
  return std::all_of(v.begin(), v.end(), [](double x) {return std::isfinite(x);});
}

}  // namespace

class PathPlanAndPostProcessing::Impl
{
public:
  PlanSceneInterface * scene = nullptr;
  Options options;
  mutable std::mutex mutex;  // guards options and last_path; held for a whole plan
  std::vector<std::vector<double>> last_path;

  int run(const std::vector<double> & start, const std::vector<double> & goal,
    std::vector<TrajectoryData> & out);

  /// SBL from start to goal with edges checked at `resolution` (rad; 0: stepped like
  /// `fine`), then shortcuts: checked at `fine` after a fine search, at a few times its step
  /// after a coarse one. Returns 0 with `path` filled, or NO_PATH_IN_TIME.
  int searchPath(const std::vector<double> & start, const std::vector<double> & goal,
    const std::vector<std::pair<double, double>> & limits, double resolution,
    const detail::MotionResolution & fine, const detail::StateCheck & valid,
    const detail::MarginCheck & check, std::uint32_t seed, std::vector<std::vector<double>> & path);
};

int PathPlanAndPostProcessing::Impl::searchPath(const std::vector<double> & start,
  const std::vector<double> & goal, const std::vector<std::pair<double, double>> & limits,
  double resolution, const detail::MotionResolution & fine, const detail::StateCheck & valid,
  const detail::MarginCheck & check, std::uint32_t seed, std::vector<std::vector<double>> & path)
{
  const int n = static_cast<int>(start.size());
  auto space = std::make_shared<ob::RealVectorStateSpace>(static_cast<unsigned>(n));
  ob::RealVectorBounds bounds(static_cast<unsigned>(n));
  for (int i = 0; i < n; ++i) {
    bounds.setLow(static_cast<unsigned>(i), limits[i].first);
    bounds.setHigh(static_cast<unsigned>(i), limits[i].second);
  }
  space->setBounds(bounds);
  std::mt19937 rng(seed);
  space->setStateSamplerAllocator([&rng](const ob::StateSpace * s) {
      return std::make_shared<SeededSampler>(s, &rng);
    });
  auto si = std::make_shared<ob::SpaceInformation>(space);
  si->setStateValidityChecker([&valid, n](const ob::State * state) {
      const auto * values = state->as<ob::RealVectorStateSpace::StateType>()->values;
      return valid(std::vector<double>(values, values + n));
    });
  if (resolution > 0.0) {
    // OMPL steps by the Euclidean distance, which is never below the largest joint step.
    si->setStateValidityCheckingResolution(std::min(1.0, resolution / space->getMaximumExtent()));
  } else {
    si->setMotionValidator(std::make_shared<SweepMotionValidator>(si, fine, check));
  }
  si->setup();
  auto pdef = std::make_shared<ob::ProblemDefinition>(si);
  ob::ScopedState<> s(space), g(space);
  for (int i = 0; i < n; ++i) {
    s[static_cast<unsigned>(i)] = start[i];
    g[static_cast<unsigned>(i)] = goal[i];
  }
  pdef->setStartAndGoalStates(s, g);
  auto planner = std::make_shared<SeededSbl>(si, rng);
  planner->setRange(kSearchRange);
  planner->setProblemDefinition(pdef);
  // The iteration budget ends a fruitless search the same way on every machine; the clock only
  // guards against a scene so slow to check that the budget would take too long. The tree grows
  // the same for a seed either way, so the clock can turn a plan into a failure but never into
  // another plan.
  ob::IterationTerminationCondition iterations(options.planning_iterations);  // counts in place
  const auto status = planner->solve(ob::plannerOrTerminationCondition(
        ob::timedPlannerTerminationCondition(
          std::chrono::duration<double>(options.planning_time).count()), iterations));
  if (status != ob::PlannerStatus::EXACT_SOLUTION) {
    detail::logError("path planning: no path within ", options.planning_iterations,
      " iterations or ", options.planning_time.count(), " ms (", status.asString(), ")");
    return result_code::NO_PATH_IN_TIME;
  }
  const auto solution = std::static_pointer_cast<og::PathGeometric>(pdef->getSolutionPath());
  path.clear();
  for (const auto * state : solution->getStates()) {
    const auto * values = state->as<ob::RealVectorStateSpace::StateType>()->values;
    path.emplace_back(values, values + n);
  }
  // After a coarse search the path is checked at the fine step anyway, as a timed motion;
  // shortcuts checked at that step as well would double the fine checks of every answered path.
  // A few times the step finds nearly every blocked shortcut, and the rare one that slips past
  // an obstacle fails the timed check and costs one more coarse search. A fine search keeps fine
  // shortcuts, so that its path passes the timed check but at rounded corners.
  detail::MotionResolution shortcut_resolution = fine;
  if (resolution > 0.0) {
    shortcut_resolution.step *= kCoarseShortcutStepFactor;
  }
  detail::shortcutPath(path, shortcut_resolution, check, rng, options.shortcut_attempts);
  return result_code::SUCCESS;
}

PathPlanAndPostProcessing::PathPlanAndPostProcessing(PlanSceneInterface * scene)
: PathPlanAndPostProcessing(scene, Options()) {}

PathPlanAndPostProcessing::PathPlanAndPostProcessing(PlanSceneInterface * scene,
  const Options & options)
: impl_(std::make_unique<Impl>())
{
  impl_->scene = scene;
  impl_->options = options;
  detail::installOmplOutputHandler();
}

PathPlanAndPostProcessing::~PathPlanAndPostProcessing() = default;

int PathPlanAndPostProcessing::Impl::run(const std::vector<double> & start,
  const std::vector<double> & goal, std::vector<TrajectoryData> & out)
{
  using detail::logError;
  using detail::logInfo;
  if (!scene) {
    logError("path planning: no planning scene");
    return result_code::NO_PLANNING_SCENE;
  }
  std::vector<std::pair<double, double>> limits;
  const int n = scene->getJointLimits(limits);
  std::vector<double> vmax, amax;
  scene->getJointVelAccLimits(vmax, amax);
  if (n <= 0) {
    logError("path planning: the scene has no joints");
    return result_code::NO_PLANNING_SCENE;
  }
  if (static_cast<int>(start.size()) != n || static_cast<int>(goal.size()) != n ||
    !allFinite(start) || !allFinite(goal))
  {
    logError("path planning: start and goal need ", n, " finite values (got ", start.size(), " and ",
      goal.size(), ")");
    return result_code::INVALID_ARGUMENT;
  }
  // Every check of this query sees the scene as it stood when the query began.
  std::shared_ptr<ManipulatorPlanScene::Impl::Snapshot> frozen;
  if (auto * manipulator = dynamic_cast<ManipulatorPlanScene *>(scene)) {
    frozen = manipulator->impl().snapshot();
  }
  detail::StateCheck valid;
  // The fine checks of paths also learn how far the robot may move from a free state with no
  // collision possible, which spares the checks of the states in between.
  detail::MarginCheck check;
  if (frozen) {
    valid = [frozen](const std::vector<double> & q) {return frozen->isValid(q);};
    check = [frozen](const std::vector<double> & q) {
        return detail::StateMargin{frozen->validMargin(q)};
      };
  } else {
    valid = [this](const std::vector<double> & q) {return scene->isValid(q);};
    check = detail::withoutMargin(valid);
  }
  if (!valid(start)) {
    logError("path planning: start state is outside the joint limits or in collision");
    return result_code::INVALID_START;
  }
  if (!valid(goal)) {
    logError("path planning: goal state is outside the joint limits or in collision");
    return result_code::INVALID_GOAL;
  }
  for (size_t i = 0; i < vmax.size(); ++i) {
    vmax[i] *= options.velocity_scale;
    amax[i] *= options.acceleration_scale;
  }

  detail::MotionResolution fine;
  fine.step = options.path_check_resolution;
  if (frozen) {
    const auto radii = frozen->sweepRadii();
    double total = 0.0;
    for (double r : radii) {
      total += r;
    }
    if (radii.size() == start.size() && total > 0.0) {
      fine.weights = radii;
      fine.step = options.max_sweep_step;
      fine.sweep_radii = radii;
    }
  }
  // The arm follows the timed samples, not the waypoints: the samples and the straight motion
  // between them are checked before a path is answered, whatever the path checks found.
  std::vector<TrajectoryData> timed;
  // The timed motion is checked at every sample: hundreds of checks, shared out to a few threads,
  // each with its own copy of the frozen scene (the scene's own check is thread safe).
  std::vector<detail::MarginCheck> checks{check};
  const unsigned threads = std::min(4u, std::thread::hardware_concurrency());
  for (unsigned t = 1; t < threads; ++t) {
    if (frozen) {
      std::shared_ptr<ManipulatorPlanScene::Impl::Snapshot> copy = frozen->copy();
      checks.push_back([copy](const std::vector<double> & q) {
          return detail::StateMargin{copy->validMargin(q)};
        });
    } else {
      checks.push_back(check);
    }
  }
  auto timeAndCheck = [&](const std::vector<std::vector<double>> & path) {
      std::string error;
      detail::TimingOptions timing;
      bool ok = detail::timeOptimalTrajectory(path, vmax, amax, timing, timed, error);
      bool free = ok && detail::samplesValidParallel(timed, fine, checks);
      if (ok && !free && path.size() > 2) {
        // The rounded corners cut into an obstacle: time the checked polyline itself, stopping
        // at its corners.
        timing.max_corner_deviation = 0.0;
        ok = detail::timeOptimalTrajectory(path, vmax, amax, timing, timed, error);
        free = ok && detail::samplesValidParallel(timed, fine, checks);
      }
      if (!ok) {
        logError("path planning: timing failed: ", error);
        return result_code::TIMING_FAILED;
      }
      return free ? result_code::SUCCESS : result_code::NO_PATH_IN_TIME;
    };

  std::vector<std::vector<double>> path{start, goal};
  int rc = result_code::NO_PATH_IN_TIME;
  detail::MotionResolution coarse;
  coarse.step = options.motion_check_resolution;
  if (detail::maxAbsDifference(start, goal) < 1e-9 ||
    detail::motionValid(start, goal, coarse, detail::withoutMargin(valid)))
  {
    // The straight joint motion looks free: nothing to search for if the fine check of the timed
    // motion agrees.
    rc = timeAndCheck(path);
  }
  // Explore coarsely; if a coarse edge or shortcut survives into a path whose timed motion
  // fails the fine check, search coarsely again with the next seeds: a path that misses the
  // obstacle by a little more is the usual outcome, at the cost of one coarse search. A search
  // with fine edges (a resolution of 0 checks edges like the final check) costs tens of coarse
  // ones in a narrow passage, so it comes last.
  const std::pair<double, std::uint32_t> searches[] = {
    {options.motion_check_resolution, 0}, {options.motion_check_resolution, 1},
    {options.motion_check_resolution, 2}, {options.motion_check_resolution, 3}, {0.0, 0}};
  for (const auto & [resolution, seed_offset] : searches) {
    if (rc != result_code::NO_PATH_IN_TIME) {
      break;
    }
    rc = searchPath(start, goal, limits, resolution, fine, valid, check,
      options.seed + seed_offset, path);
    if (rc != result_code::SUCCESS) {
      return rc;
    }
    // No separate fine check of the waypoints: the check of the timed motion covers them.
    rc = timeAndCheck(path);
    if (rc == result_code::NO_PATH_IN_TIME) {
      logInfo("path planning: the path or its timed motion fails the fine check; searching again");
    }
  }
  if (rc == result_code::NO_PATH_IN_TIME) {
    logError("path planning: no path passes the fine collision check");
  }
  if (rc != result_code::SUCCESS) {
    return rc;
  }
  last_path = path;
  out = std::move(timed);
  logInfo("path planning: ", path.size(), " waypoints, ", out.size(), " samples, ",
    out.back().time, " s");
  return result_code::SUCCESS;
}

int PathPlanAndPostProcessing::runPlanPipeline(std::vector<double> start, std::vector<double> goal,
  std::vector<TrajectoryData> & out)
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->run(start, goal, out);
}

int PathPlanAndPostProcessing::runPlanPipelineSimulation(std::vector<double> start,
  std::vector<double> goal, std::vector<TrajectoryData> & out)
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->run(start, goal, out);
}

std::vector<std::vector<double>> PathPlanAndPostProcessing::getLastPath() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->last_path;
}

void PathPlanAndPostProcessing::setOptions(const Options & options)
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->options = options;
}

PathPlanAndPostProcessing::Options PathPlanAndPostProcessing::getOptions() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->options;
}

}  // namespace velmarin_arm_planning_core
