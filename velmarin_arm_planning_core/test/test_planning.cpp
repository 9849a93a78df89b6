// Planning around a wall in the octree: the timed path is collision-free when re-checked
// finely, failures have their own codes, and a fixed seed repeats the plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <octomap/OcTree.h>

#include "../src/path_tools.hpp"
#include "../src/scene_impl.hpp"
#include "test_utils.hpp"
#include "velmarin_arm_planning_core/logging.hpp"
#include "velmarin_arm_planning_core/path_plan_and_post_processing.hpp"

namespace
{

namespace rc = velmarin_arm_planning_core::result_code;
using Vec3 = Eigen::Vector3d;

// Arm stretched out to the right and to the left; the straight joint motion between them sweeps
// the hand through the wall in front of the robot.
const std::vector<double> kRight{-1.2, 0.8, 0.8, 0, 0.6, 0};
const std::vector<double> kLeft{1.2, 0.8, 0.8, 0, 0.6, 0};

class WallScene : public ::testing::Test
{
protected:
  void SetUp() override
  {
    scene_ = test_utils::makeSampleScene(0.01, 0.01);
    scene_->updateWorldOctomap(test_utils::makeBoxOctree(Vec3(0.40, -0.20, 0.0),
      Vec3(0.42, 0.20, 0.70)));
  }

  /// Every sample, and the straight motion between consecutive samples at 2 mrad steps.
  bool collisionFree(const std::vector<TrajectoryData> & out)
  {
    for (size_t k = 0; k < out.size(); ++k) {
      const auto & b = out[k].positions;
      const auto & a = k > 0 ? out[k - 1].positions : b;
      const double d = test_utils::maxDifference(a, b);
      const int steps = std::max(1, static_cast<int>(std::ceil(d / 0.002)));
      for (int i = 1; i <= steps; ++i) {
        std::vector<double> q(a.size());
        for (size_t j = 0; j < q.size(); ++j) {
          q[j] = a[j] + (b[j] - a[j]) * i / steps;
        }
        if (!scene_->isValid(q)) {
          return false;
        }
      }
    }
    return true;
  }

  std::unique_ptr<ManipulatorPlanScene> scene_;
};

TEST_F(WallScene, PlansAroundTheWall)
{
  ASSERT_TRUE(scene_->isValid(kRight));
  ASSERT_TRUE(scene_->isValid(kLeft));
  // The straight motion really is blocked.
  std::vector<double> middle(6);
  for (size_t j = 0; j < 6; ++j) {
    middle[j] = (kRight[j] + kLeft[j]) / 2;
  }
  ASSERT_FALSE(scene_->isValid(middle));

  PathPlanAndPostProcessing planner(scene_.get());
  std::vector<TrajectoryData> out;
  ASSERT_EQ(planner.runPlanPipeline(kRight, kLeft, out), 0);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out.front().positions, kRight);
  EXPECT_EQ(out.front().time, 0.0);
  EXPECT_EQ(out.back().positions, kLeft);
  EXPECT_TRUE(collisionFree(out));
  EXPECT_GE(planner.getLastPath().size(), 3u);  // a detour, not the straight line
}

TEST_F(WallScene, FixedSeedRepeatsThePlan)
{
  PathPlanAndPostProcessing first(scene_.get()), second(scene_.get());
  std::vector<TrajectoryData> a, b, c;
  ASSERT_EQ(first.runPlanPipelineSimulation(kRight, kLeft, a), 0);
  ASSERT_EQ(first.runPlanPipelineSimulation(kRight, kLeft, b), 0);
  ASSERT_EQ(second.runPlanPipeline(kRight, kLeft, c), 0);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), c.size());
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].positions, b[k].positions);
    EXPECT_EQ(a[k].positions, c[k].positions);
    EXPECT_EQ(a[k].time, c[k].time);
  }
}

/// The scene behind a check that spins for `delay` per call: the same answers on a machine
/// many times slower.
class SlowScene : public PlanSceneInterface
{
public:
  SlowScene(ManipulatorPlanScene & scene, std::chrono::microseconds delay)
  : scene_(scene), delay_(delay) {}

  int getJointLimits(std::vector<std::pair<double, double>> & limits) override
  {
    return scene_.getJointLimits(limits);
  }
  int getJointVelAccLimits(std::vector<double> & vmax, std::vector<double> & amax) override
  {
    return scene_.getJointVelAccLimits(vmax, amax);
  }
  bool isValid(const std::vector<double> & joints) override
  {
    const auto until = std::chrono::steady_clock::now() + delay_;
    while (std::chrono::steady_clock::now() < until) {}
    return scene_.isValid(joints);
  }

private:
  ManipulatorPlanScene & scene_;
  std::chrono::microseconds delay_;
};

// The plan of a seed depends on the seed, never on how fast the machine is: the same query on a
// scene whose checks are slow, with every core busy beside it, gives the same samples.
TEST_F(WallScene, FixedSeedRepeatsThePlanOnABusyMachine)
{
  PathPlanAndPostProcessing::Options options;
  options.planning_time = std::chrono::seconds(120);  // only the work done may end the search
  SlowScene fast(*scene_, std::chrono::microseconds(0));
  SlowScene slow(*scene_, std::chrono::microseconds(40));
  std::vector<TrajectoryData> a, b;
  PathPlanAndPostProcessing first(&fast, options);
  ASSERT_EQ(first.runPlanPipeline(kRight, kLeft, a), 0);

  std::atomic<bool> done{false};
  std::vector<std::thread> burners;
  for (unsigned i = 0; i < std::clamp(std::thread::hardware_concurrency(), 2u, 4u); ++i) {
    burners.emplace_back([&done] {
        volatile double x = 1.0;
        while (!done.load()) {
          x = x * 1.0000001 + 1e-9;
        }
      });
  }
  PathPlanAndPostProcessing second(&slow, options);
  const int rc = second.runPlanPipeline(kRight, kLeft, b);
  done = true;
  for (auto & t : burners) {
    t.join();
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(first.getLastPath(), second.getLastPath());
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].positions, b[k].positions);
    EXPECT_EQ(a[k].time, b[k].time);
  }
}

TEST_F(WallScene, HonoursThePaddingInForce)
{
  // The plan is re-checked under the larger padding set after the planner was made.
  PathPlanAndPostProcessing planner(scene_.get());
  scene_->setRobotPadding(0.02);
  ASSERT_TRUE(scene_->isValid(kRight));
  std::vector<TrajectoryData> out;
  ASSERT_EQ(planner.runPlanPipeline(kRight, kLeft, out), 0);
  EXPECT_TRUE(collisionFree(out));  // re-checked under the 3 cm padding
}

struct FailureCase
{
  const char * name;
  std::vector<double> start, goal;
  int expected;
};

class PlanningFailures : public WallScene, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PlanningFailures, CodeAndUntouchedOutput)
{
  const auto & c = GetParam();
  PathPlanAndPostProcessing planner(scene_.get());
  std::vector<TrajectoryData> out(1);
  out[0].time = 42.0;
  EXPECT_EQ(planner.runPlanPipeline(c.start, c.goal, out), c.expected);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].time, 42.0);
}

const double kNaN = std::nan("");

INSTANTIATE_TEST_SUITE_P(Table, PlanningFailures, ::testing::Values(
    FailureCase{"start_in_self_collision", {0, 0, 2.6, 0, 2.2, 0}, kLeft, rc::INVALID_START},
    FailureCase{"start_outside_limits", {0, 0, 2.7, 0, 0, 0}, kLeft, rc::INVALID_START},
    FailureCase{"goal_in_the_wall", kRight, {0, 1.2, 0.6, 0, 0.6, 0}, rc::INVALID_GOAL},
    FailureCase{"goal_too_short", kRight, {0, 0, 0}, rc::INVALID_ARGUMENT},
    FailureCase{"goal_not_finite", kRight, {0, kNaN, 0, 0, 0, 0}, rc::INVALID_ARGUMENT}),
  [](const auto & info) {return info.param.name;});

TEST_F(WallScene, StartEqualToGoalGivesTwoIdenticalSamples)
{
  PathPlanAndPostProcessing planner(scene_.get());
  std::vector<TrajectoryData> out(5);
  ASSERT_EQ(planner.runPlanPipeline(kRight, kRight, out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].positions, kRight);
  EXPECT_EQ(out[1].positions, kRight);
}

TEST_F(WallScene, FreeStraightMotionNeedsNoSearch)
{
  PathPlanAndPostProcessing planner(scene_.get());
  const std::vector<double> near{-1.0, 0.7, 0.9, 0.1, 0.5, 0.2};
  std::vector<TrajectoryData> out;
  ASSERT_EQ(planner.runPlanPipeline(kRight, near, out), 0);
  EXPECT_EQ(planner.getLastPath().size(), 2u);
  EXPECT_TRUE(collisionFree(out));
}

struct QueryBatch
{
  test_utils::PlanningScene scene;
  int queries;
};

class FixedSeedQueries : public ::testing::TestWithParam<QueryBatch> {};

// A build without optimisation plans some thirty times slower: it runs a twentieth of each
// batch's queries, so that the test's time does not depend on the build type.
#ifdef __OPTIMIZE__
constexpr int kQueryShare = 1;
#else
constexpr int kQueryShare = 20;
#endif

// Every answer with 0 is re-checked with no robot point moving more than 4 mm between checks, at
// every sample and between consecutive samples: not one may touch an obstacle.
TEST_P(FixedSeedQueries, EverySuccessIsCollisionFree)
{
  const auto & batch = GetParam();
  velmarin_arm_planning_core::setLogLevel(velmarin_arm_planning_core::LogLevel::WARN);
  auto scene = test_utils::makeSampleScene(0.01, 0.01);
  scene->updateWorldOctomap(test_utils::planningSceneOctree(batch.scene));
  const int queries = batch.queries / kQueryShare;
  const auto pairs = test_utils::planningQueries(*scene, batch.scene, queries,
      1000 + static_cast<unsigned>(batch.scene));
  // Only the iteration budget may end a search, so that a slow machine or build fails no query
  // that a fast one solves.
  PathPlanAndPostProcessing::Options options;
  options.planning_time = std::chrono::seconds(120);
  PathPlanAndPostProcessing planner(scene.get(), options);
  int solved = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    std::vector<TrajectoryData> out;
    const int rc = planner.runPlanPipeline(pairs[i].first, pairs[i].second, out);
    if (rc != 0) {
      EXPECT_EQ(rc, rc::NO_PATH_IN_TIME) << "query " << i;
      continue;
    }
    ++solved;
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front().positions, pairs[i].first) << "query " << i;
    EXPECT_EQ(out.back().positions, pairs[i].second) << "query " << i;
    EXPECT_TRUE(test_utils::timedMotionCollisionFree(*scene, out)) << "query " << i;
  }
  // Failures are allowed, but only as the rare exception.
  EXPECT_GE(solved, queries * 9 / 10);
  velmarin_arm_planning_core::setLogLevel(velmarin_arm_planning_core::LogLevel::INFO);
}

INSTANTIATE_TEST_SUITE_P(Scenes, FixedSeedQueries, ::testing::Values(
    QueryBatch{test_utils::PlanningScene::TABLE, 120},
    QueryBatch{test_utils::PlanningScene::SHELF, 120},
    QueryBatch{test_utils::PlanningScene::SLOT, 80}),
  [](const auto & info) {return test_utils::planningSceneName(info.param.scene);});

// The timed motion's check shared out to several threads answers exactly like the serial one,
// wherever the one colliding stretch lies (at a run's first sample, across the border between
// two runs, in the last motion); so does the check that uses the states' margins.
TEST_F(WallScene, ParallelSampleCheckAnswersLikeTheSerialOne)
{
  using velmarin_arm_planning_core::detail::MotionResolution;
  using velmarin_arm_planning_core::detail::MarginCheck;
  MotionResolution fine;
  fine.weights = scene_->impl().sweepRadii();
  fine.step = 0.004;
  const MarginCheck valid = velmarin_arm_planning_core::detail::withoutMargin(
    [this](const std::vector<double> & q) {return scene_->isValid(q);});
  // Samples along the blocked straight motion from kRight to kLeft, then variants of it.
  std::vector<TrajectoryData> through(41);
  for (size_t k = 0; k < through.size(); ++k) {
    const double t = static_cast<double>(k) / (through.size() - 1);
    for (size_t j = 0; j < 6; ++j) {
      through[k].positions.push_back(kRight[j] + t * (kLeft[j] - kRight[j]));
    }
  }
  std::vector<size_t> blocked;
  for (size_t k = 0; k < through.size(); ++k) {
    if (!scene_->isValid(through[k].positions)) {
      blocked.push_back(k);
    }
  }
  ASSERT_FALSE(blocked.empty());
  const std::vector<TrajectoryData> free_half(through.begin(), through.begin() + blocked.front());
  // Every sample free, but one motion jumps through the wall.
  std::vector<TrajectoryData> jump = free_half;
  jump.insert(jump.end(), through.begin() + blocked.back() + 1, through.end());
  std::vector<std::vector<TrajectoryData>> cases{through, free_half, jump};
  for (const size_t cut : {blocked.front() + 1, blocked.back() + 2}) {
    // Ends just past the first blocked sample / starts just before the last one.
    cases.emplace_back(through.begin(), through.begin() + cut);
    cases.emplace_back(through.begin() + cut - 2, through.end());
  }
  // Checks that skip what a state's margin vouches for give the same answers.
  std::shared_ptr<ManipulatorPlanScene::Impl::Snapshot> snapshot = scene_->impl().snapshot();
  const MarginCheck with_margin = [snapshot](const std::vector<double> & q) {
      return velmarin_arm_planning_core::detail::StateMargin{snapshot->validMargin(q)};
    };
  MotionResolution fine_with_margins = fine;
  fine_with_margins.sweep_radii = fine.weights;
  for (size_t c = 0; c < cases.size(); ++c) {
    const bool serial = velmarin_arm_planning_core::detail::samplesValid(cases[c], fine, valid);
    EXPECT_EQ(velmarin_arm_planning_core::detail::samplesValid(cases[c], fine_with_margins,
      with_margin), serial) << "case " << c << " with margins";
    for (size_t threads = 1; threads <= 5; ++threads) {
      EXPECT_EQ(velmarin_arm_planning_core::detail::samplesValidParallel(cases[c], fine,
        std::vector<MarginCheck>(threads, valid)), serial) << "case " << c << ", " << threads <<
        " threads";
    }
  }
  EXPECT_TRUE(velmarin_arm_planning_core::detail::samplesValid(free_half, fine, valid));
  EXPECT_FALSE(velmarin_arm_planning_core::detail::samplesValid(jump, fine, valid));
}

// With margins that are exact (a state's distance to the one obstacle of a one-joint world), no
// check may skip the obstacle: the motion check finds the same blocked motions as the check of
// every step, wherever the obstacle lies, and passes the same free ones.
TEST(MotionCheck, MarginsNeverSkipAnObstacle)
{
  using velmarin_arm_planning_core::detail::MarginCheck;
  using velmarin_arm_planning_core::detail::MotionResolution;
  using velmarin_arm_planning_core::detail::StateMargin;
  MotionResolution plain;
  plain.weights = {1.0};
  plain.step = 0.004;
  MotionResolution with_margins = plain;
  with_margins.sweep_radii = {1.0};
  const double half_width = 0.0025;  // wider than a step: the plain check cannot miss it
  for (const double length : {0.05, 0.37, 1.0}) {
    for (const double where : {-0.1, 0.08, 0.25, 0.5, 0.618, 0.97, 1.1}) {
      const double centre = where * length;
      const MarginCheck exact = [&](const std::vector<double> & q) {
          return StateMargin{std::abs(q[0] - centre) - half_width};
        };
      const MarginCheck without = [&](const std::vector<double> & q) {
          return StateMargin{exact(q).metres < 0.0 ? -1.0 : 0.0};
        };
      const bool expected = velmarin_arm_planning_core::detail::motionValid({0.0}, {length},
        plain, without);
      EXPECT_EQ(expected, where < 0.0 || where > 1.0) << length << " " << where;
      EXPECT_EQ(velmarin_arm_planning_core::detail::motionValid({0.0}, {length}, with_margins,
        exact), expected) << "motion of " << length << ", obstacle at " << centre;
    }
  }
}

TEST(NoScene, PlannerWithoutASceneFails)
{
  PathPlanAndPostProcessing planner(nullptr);
  std::vector<TrajectoryData> out;
  EXPECT_EQ(planner.runPlanPipeline(kRight, kLeft, out), rc::NO_PLANNING_SCENE);
  EXPECT_TRUE(out.empty());
}

}  // namespace
