// Timed trajectories stay within the limits, start and end exactly, and are continuous.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "../src/time_optimal_parameterization.hpp"
#include "test_utils.hpp"
#include "velmarin_arm_planning_core/trajectory_generator.hpp"

namespace
{

namespace rc = velmarin_arm_planning_core::result_code;
using Path = std::vector<std::vector<double>>;

/// Distance of q from the polyline through `path` (max norm per segment, smallest over segments).
double distanceToPolyline(const std::vector<double> & q, const Path & path)
{
  double best = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const Eigen::Map<const Eigen::VectorXd> a(path[i].data(), 6), b(path[i + 1].data(), 6),
    p(q.data(), 6);
    const Eigen::VectorXd d = b - a;
    const double t = d.squaredNorm() > 0 ? std::clamp((p - a).dot(d) / d.squaredNorm(), 0.0, 1.0) :
      0.0;
    best = std::min(best, (a + t * d - p).norm());
  }
  return best;
}

/// The contract every timed trajectory keeps.
void expectWellTimed(const std::vector<TrajectoryData> & out, const Path & path,
  const std::vector<double> & vmax, const std::vector<double> & amax)
{
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out.front().time, 0.0);
  EXPECT_EQ(out.front().positions, path.front());
  EXPECT_EQ(out.back().positions, path.back());
  for (size_t j = 0; j < 6; ++j) {
    EXPECT_EQ(out.front().velocities[j], 0.0);
    EXPECT_EQ(out.back().velocities[j], 0.0);
  }
  for (size_t k = 0; k < out.size(); ++k) {
    SCOPED_TRACE("sample " + std::to_string(k) + " at " + std::to_string(out[k].time) + " s");
    ASSERT_EQ(out[k].positions.size(), 6u);
    ASSERT_EQ(out[k].velocities.size(), 6u);
    ASSERT_EQ(out[k].accelerations.size(), 6u);
    for (size_t j = 0; j < 6; ++j) {
      EXPECT_LE(std::abs(out[k].velocities[j]), vmax[j] * (1 + 1e-9)) << "joint " << j;
      EXPECT_LE(std::abs(out[k].accelerations[j]), amax[j] * 1.005) << "joint " << j;
    }
    // Stays on the path (corners are rounded by at most 5 mrad).
    EXPECT_LT(distanceToPolyline(out[k].positions, path), 0.0051);
    if (k > 0) {
      const double dt = out[k].time - out[k - 1].time;
      ASSERT_GE(dt, 0.0);
      for (size_t j = 0; j < 6; ++j) {
        // Continuity: no joint moves faster than its limit between samples.
        EXPECT_LE(std::abs(out[k].positions[j] - out[k - 1].positions[j]), vmax[j] * dt + 1e-9);
        // Velocities change no faster than the acceleration limit allows.
        EXPECT_LE(std::abs(out[k].velocities[j] - out[k - 1].velocities[j]),
          amax[j] * dt * 1.005 + 1e-9);
      }
    }
  }
}

struct TimingCase
{
  const char * name;
  Path path;
};

class Timing : public ::testing::TestWithParam<TimingCase>
{
protected:
  static void SetUpTestSuite() {scene_ = test_utils::makeSampleScene().release();}
  static void TearDownTestSuite() {delete scene_;}
  static ManipulatorPlanScene * scene_;
};
ManipulatorPlanScene * Timing::scene_ = nullptr;

TEST_P(Timing, RespectsLimitsEndpointsAndContinuity)
{
  std::vector<double> vmax, amax;
  scene_->getJointVelAccLimits(vmax, amax);
  TrajectoryGenerator generator(scene_);
  std::vector<TrajectoryData> out(3);  // stale content is replaced
  ASSERT_EQ(generator.generateTrajectoryData(GetParam().path, vmax.data(), amax.data(), out), 0);
  expectWellTimed(out, GetParam().path, vmax, amax);
}

INSTANTIATE_TEST_SUITE_P(Paths, Timing, ::testing::Values(
    TimingCase{"one_segment", {{0, 0, 0, 0, 0, 0}, {1.0, -0.5, 0.3, 2.0, 0.1, -1.0}}},
    TimingCase{"tiny_segment", {{0, 0, 0, 0, 0, 0}, {1e-4, 0, 0, 0, 0, 0}}},
    TimingCase{"corners", {{0, 0, 0, 0, 0, 0}, {0.5, 0.2, 0, 0, 0, 0}, {0.6, 0.9, -0.4, 0, 0, 0},
        {-0.2, 0.9, -0.4, 1.0, 0.5, 0.5}}},
    TimingCase{"collinear_points", {{0, 0, 0, 0, 0, 0}, {0.2, 0.2, 0, 0, 0, 0},
        {0.4, 0.4, 0, 0, 0, 0}}},
    TimingCase{"reversal", {{0, 0, 0, 0, 0, 0}, {0.8, 0, 0, 0, 0, 0}, {0.1, 0, 0, 0, 0, 0}}},
    TimingCase{"repeated_waypoint", {{0, 0, 0, 0, 0, 0}, {0.3, 0.1, 0, 0, 0, 0},
        {0.3, 0.1, 0, 0, 0, 0}, {0.3, 0.5, 0.2, 0, 0, 0}}}),
  [](const auto & info) {return info.param.name;});

TEST_F(Timing, RandomPathsUnderScaledLimits)
{
  std::vector<double> vmax, amax;
  scene_->getJointVelAccLimits(vmax, amax);
  for (auto & v : vmax) {v *= 0.3;}
  for (auto & a : amax) {a *= 0.5;}
  TrajectoryGenerator generator(scene_);
  std::mt19937 rng(31);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("path " + std::to_string(i));
    Path path;
    for (int w = 0; w < 2 + i % 5; ++w) {
      path.push_back(test_utils::randomJoints(*scene_, rng));
    }
    std::vector<TrajectoryData> out;
    ASSERT_EQ(generator.generateTrajectoryData(path, vmax.data(), amax.data(), out), 0);
    expectWellTimed(out, path, vmax, amax);
  }
}

// With sharp corners the arm rests on each one; a corner between two samples would be cut by
// the straight motion from one sample to the next, off the path that was checked.
TEST_F(Timing, SharpCornersAreSamplesSoNoMotionCutsThem)
{
  std::vector<double> vmax, amax;
  scene_->getJointVelAccLimits(vmax, amax);
  velmarin_arm_planning_core::detail::TimingOptions sharp;
  sharp.max_corner_deviation = 0.0;
  const Path path{{0, 0, 0, 0, 0, 0}, {0.5, 0.2, 0, 0, 0, 0}, {0.6, 0.9, -0.4, 0, 0, 0},
    {-0.2, 0.9, -0.4, 1.0, 0.5, 0.5}, {-0.2, 0.1, 0.3, 1.0, 0.5, 0.5}};
  for (const double period : {0.01, 0.013, 0.05}) {
    SCOPED_TRACE("period " + std::to_string(period));
    sharp.sample_period = period;
    std::vector<TrajectoryData> out;
    std::string error;
    ASSERT_TRUE(velmarin_arm_planning_core::detail::timeOptimalTrajectory(path, vmax, amax, sharp,
      out, error)) << error;
    for (size_t w = 1; w + 1 < path.size(); ++w) {
      EXPECT_TRUE(std::any_of(out.begin(), out.end(),
        [&](const TrajectoryData & d) {return d.positions == path[w];})) << "corner " << w;
    }
    for (size_t k = 1; k < out.size(); ++k) {
      std::vector<double> mid(6);
      for (size_t j = 0; j < 6; ++j) {
        mid[j] = (out[k - 1].positions[j] + out[k].positions[j]) / 2;
      }
      ASSERT_LT(distanceToPolyline(mid, path), 1e-9) << "between samples " << k - 1 << " and " << k;
      ASSERT_GT(out[k].time, out[k - 1].time);
    }
  }
}

TEST_F(Timing, SinglePointGivesTwoIdenticalSamplesAtRest)
{
  std::vector<double> vmax, amax;
  scene_->getJointVelAccLimits(vmax, amax);
  TrajectoryGenerator generator(scene_);
  std::vector<TrajectoryData> out;
  const std::vector<double> q{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  ASSERT_EQ(generator.generateTrajectoryData({q, q}, vmax.data(), amax.data(), out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].positions, q);
  EXPECT_EQ(out[1].positions, q);
  EXPECT_EQ(out[1].time, 0.0);
}

TEST_F(Timing, BadInputIsRefused)
{
  std::vector<double> vmax, amax;
  scene_->getJointVelAccLimits(vmax, amax);
  TrajectoryGenerator generator(scene_);
  const Path path{{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}};
  std::vector<double> zero(6, 0.0), nan(6, std::numeric_limits<double>::quiet_NaN());
  struct Case
  {
    const char * name;
    Path path;
    double * v;
    double * a;
  };
  for (const Case & c : {
      Case{"empty_path", {}, vmax.data(), amax.data()},
      Case{"short_waypoint", {{0, 0, 0}, {1, 0, 0}}, vmax.data(), amax.data()},
      Case{"nan_waypoint", {{0, 0, 0, 0, 0, 0}, {nan[0], 0, 0, 0, 0, 0}}, vmax.data(), amax.data()},
      Case{"null_limits", path, nullptr, amax.data()},
      Case{"zero_velocity", path, zero.data(), amax.data()},
      Case{"nan_acceleration", path, vmax.data(), nan.data()}})
  {
    SCOPED_TRACE(c.name);
    std::vector<TrajectoryData> out(2);
    EXPECT_EQ(generator.generateTrajectoryData(c.path, c.v, c.a, out), rc::INVALID_ARGUMENT);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
