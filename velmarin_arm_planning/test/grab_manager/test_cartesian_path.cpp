// Cartesian path: interpolated poses, refusal of unsolved or degenerate poses, limits.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "grab_manager/fake_grab_scene.hpp"
#include "log_capture.hpp"
#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning_core/trajectory_generator.hpp"

using test_support::FakeGrabScene;
using test_support::LogCapture;
using test_support::makePose;
using test_support::position;
using test_support::rotation;
using test_support::zAxis;

namespace
{
bool hasMessage(const LogCapture & log, const std::string & text)
{
  for (const auto & m : log.messages()) {
    if (m == text) {
      return true;
    }
  }
  return false;
}
}  // namespace

class CartesianPath : public ::testing::Test
{
protected:
  CartesianPath()
  {
    // Start and end flange poses are keyed by the first joint; IK answers with the joints
    // whose first value is the pose's x coordinate, so each path point is recognisable.
    scene.fk = [this](const std::vector<double> & q, Eigen::Matrix4d & pose) {
        pose = q[0] == 0.0 ? start_pose : end_pose;
        return 0;
      };
    scene.ik = [](const Eigen::Matrix4d & target, std::size_t) {
        return FakeGrabScene::IkAnswer{0, {{target(0, 3), 0.1, 0.2, 0.0, 0.0, 0.0}}};
      };
  }
  FakeGrabScene scene;
  GrabManager manager{&scene};
  const std::vector<double> start = {0.0, 0, 0, 0, 0, 0};
  const std::vector<double> end = {1.0, 0, 0, 0, 0, 0};
  Eigen::Matrix4d start_pose = makePose(Eigen::Matrix3d::Identity(), {0.3, 0.0, 0.2});
  Eigen::Matrix4d end_pose = makePose(
    Eigen::AngleAxisd(0.8, Eigen::Vector3d::UnitZ()).matrix(), {0.5, 0.2, 0.2});
};

TEST_F(CartesianPath, FewerThanThreePosesAreRefused)
{
  std::vector<TrajectoryData> out;
  LogCapture log;
  EXPECT_EQ(manager.generateCartesianPath(start, end, out, 2), -1);
  EXPECT_TRUE(hasMessage(log, "generateCartesianPath input n= 2 <3 error!"));
  EXPECT_TRUE(scene.fk_calls.empty());
}

TEST_F(CartesianPath, ThreePosesAreStartMidpointAndEndAndTheTimedPathFollowsThem)
{
  std::vector<TrajectoryData> out;
  LogCapture log;
  EXPECT_EQ(manager.generateCartesianPath(start, end, out, 3), 0);
  // Each path pose is solved by the simple search, which tries the pose itself first.
  ASSERT_EQ(scene.ik_targets.size(), 3u);
  EXPECT_EQ(scene.ik_targets[0], start_pose);
  EXPECT_EQ(scene.ik_targets[2], end_pose);
  const Eigen::Matrix4d mid = scene.ik_targets[1];
  EXPECT_TRUE(position(mid).isApprox(Eigen::Vector3d(0.4, 0.1, 0.2), 1e-12));
  EXPECT_TRUE(rotation(mid).isApprox(
      Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()).matrix(), 1e-12));
  EXPECT_TRUE(hasMessage(log, "generateCartesianPath path plan success"));
  EXPECT_TRUE(hasMessage(log, "generateCartesianPath start calculate path time"));
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(out.front().positions[0], 0.3, 1e-9);
  EXPECT_NEAR(out.back().positions[0], 0.5, 1e-9);
  EXPECT_TRUE(hasMessage(log,
    "generateCartesianPath calculate path time success,point size: " + std::to_string(out.size())));
}

TEST_F(CartesianPath, EqualConfigurationsGiveEqualPoses)
{
  std::vector<TrajectoryData> out;
  EXPECT_EQ(manager.generateCartesianPath(start, start, out, 5), 0);
  ASSERT_EQ(scene.ik_targets.size(), 5u);
  for (const auto & target : scene.ik_targets) {
    EXPECT_TRUE(target.isApprox(start_pose, 1e-12));
  }
}

TEST_F(CartesianPath, AnUnsolvedPoseStopsThePathBeforeTiming)
{
  // The third pose has no solution at all (the pose and its 18 tilts fail).
  scene.ik = [](const Eigen::Matrix4d & target, std::size_t) {
      if (std::fabs(target(0, 3) - 0.4) < 1e-9) {
        return FakeGrabScene::IkAnswer{};
      }
      return FakeGrabScene::IkAnswer{0, {{target(0, 3), 0.1, 0.2, 0.0, 0.0, 0.0}}};
    };
  std::vector<TrajectoryData> out(2);
  LogCapture log;
  EXPECT_EQ(manager.generateCartesianPath(start, end, out, 5), -2);
  EXPECT_EQ(scene.ik_targets.size(), 2u + 19u);  // poses 0, 1 solved, pose 2 exhausted
  EXPECT_FALSE(hasMessage(log, "generateCartesianPath path plan success"));
  EXPECT_EQ(out.size(), 2u);
}

TEST_F(CartesianPath, MissingLimitsEndWithMinusThreeAfterThePathWasSolved)
{
  scene.vel_acc_count = 0;
  std::vector<TrajectoryData> out;
  LogCapture log;
  EXPECT_EQ(manager.generateCartesianPath(start, end, out, 3), -3);
  EXPECT_EQ(scene.ik_targets.size(), 3u);
  EXPECT_TRUE(hasMessage(log, "getVmaxAndAmax error!"));
}

TEST_F(CartesianPath, AFailedTimingIsReportedAsTheGeneratorsFailure)
{
  // A joint without a speed limit cannot be timed.
  scene.vmax[0] = 0.0;
  std::vector<TrajectoryData> out;
  LogCapture log;
  const int code = manager.generateCartesianPath(start, end, out, 3);
  EXPECT_EQ(code, velmarin_arm_planning_core::result_code::INVALID_ARGUMENT);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(hasMessage(log, "generateCartesianPath: trajectory timing failed (" +
    std::to_string(code) + ")"));
  EXPECT_EQ(log.text().find("calculate path time success"), std::string::npos);
}

TEST_F(CartesianPath, LimitArraysFollowTheJointCount)
{
  // A seven-joint scene: the limit arrays must hold seven values each.
  FakeGrabScene seven(7);
  seven.fk = scene.fk;
  seven.ik = [](const Eigen::Matrix4d & target, std::size_t) {
      return FakeGrabScene::IkAnswer{0, {{target(0, 3), 0.1, 0.2, 0.0, 0.0, 0.0, 0.0}}};
    };
  seven.vmax.back() = 0.5;
  GrabManager manager7(&seven);
  std::vector<TrajectoryData> out;
  EXPECT_EQ(manager7.generateCartesianPath({0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0}, out, 3),
    0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().positions.size(), 7u);
}

TEST_F(CartesianPath, ANearZeroInterpolatedQuaternionIsRefused)
{
  // Two rotations a hair apart on either side of the point where the matrix-to-quaternion
  // conversion changes its sign choice: their quaternions are nearly opposite, so the
  // unaligned midpoint has almost no length.
  const double a = -2.0 * M_PI / 3.0;
  const Eigen::Matrix3d r1 = Eigen::AngleAxisd(a + 1e-12, Eigen::Vector3d::UnitX()).matrix();
  const Eigen::Matrix3d r2 = Eigen::AngleAxisd(a - 1e-12, Eigen::Vector3d::UnitX()).matrix();
  const Eigen::Quaterniond q1(r1);
  const Eigen::Quaterniond q2(r2);
  if ((q1.coeffs() + q2.coeffs()).norm() / 2.0 >= 1e-9) {
    GTEST_SKIP() << "the conversion does not flip sign here on this platform";
  }
  start_pose = makePose(r1, {0.3, 0, 0.2});
  end_pose = makePose(r2, {0.5, 0, 0.2});
  std::vector<TrajectoryData> out;
  EXPECT_EQ(manager.generateCartesianPath(start, end, out, 3), -2);
  EXPECT_TRUE(scene.ik_targets.empty());
}
