#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "velmarin_arm_sim/trajectory.hpp"

using namespace velmarin_arm_sim;

namespace
{

const std::vector<std::string> kJoints = {"j1", "j2", "j3"};

JointTrajectory straight(double seconds)
{
  JointTrajectory t;
  t.joint_names = kJoints;
  t.points.push_back({{0.5, -0.5, 1.0}, {}, {}, seconds});
  return t;
}

}  // namespace

TEST(TrajectoryValidation, EachFaultGetsItsErrorCode)
{
  struct Case
  {
    const char * label;
    std::function<void(JointTrajectory &)> edit;
    std::int32_t code;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
    {"valid", [](JointTrajectory &) {}, fjt_error::SUCCESSFUL},
    {"valid in another joint order", [](JointTrajectory & t) {t.joint_names = {"j3", "j1", "j2"};},
      fjt_error::SUCCESSFUL},
    {"no joint names", [](JointTrajectory & t) {t.joint_names.clear();}, fjt_error::INVALID_JOINTS},
    {"unknown joint", [](JointTrajectory & t) {t.joint_names[1] = "elbow";}, fjt_error::INVALID_JOINTS},
    {"repeated joint", [](JointTrajectory & t) {t.joint_names[1] = "j1";}, fjt_error::INVALID_JOINTS},
    {"missing joint", [](JointTrajectory & t) {
        t.joint_names.pop_back();
        t.points[0].positions.pop_back();
      }, fjt_error::INVALID_JOINTS},
    {"no points", [](JointTrajectory & t) {t.points.clear();}, fjt_error::INVALID_GOAL},
    {"short positions", [](JointTrajectory & t) {t.points[0].positions.pop_back();},
      fjt_error::INVALID_GOAL},
    {"wrong velocity count", [](JointTrajectory & t) {t.points[0].velocities = {0.0};},
      fjt_error::INVALID_GOAL},
    {"wrong acceleration count", [](JointTrajectory & t) {t.points[0].accelerations = {0, 0};},
      fjt_error::INVALID_GOAL},
    {"nan position", [nan](JointTrajectory & t) {t.points[0].positions[2] = nan;},
      fjt_error::INVALID_GOAL},
    {"negative time", [](JointTrajectory & t) {t.points[0].time_from_start = -1;},
      fjt_error::INVALID_GOAL},
    {"time not increasing", [](JointTrajectory & t) {
        t.points.push_back(t.points[0]);
      }, fjt_error::INVALID_GOAL},
    {"stamped and already over", [](JointTrajectory & t) {t.start_time = 50.0;},
      fjt_error::OLD_HEADER_TIMESTAMP},
    {"stamped in the future", [](JointTrajectory & t) {t.start_time = 200.0;},
      fjt_error::SUCCESSFUL},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    JointTrajectory t = straight(2.0);
    c.edit(t);
    const ValidationResult r = validateTrajectory(t, kJoints, 100.0);
    EXPECT_EQ(r.error_code, c.code) << r.message;
    EXPECT_EQ(static_cast<bool>(r), c.code == fjt_error::SUCCESSFUL);
    EXPECT_EQ(r.message.empty(), c.code == fjt_error::SUCCESSFUL);
  }
}

TEST(TrajectorySampler, StraightLineMovesMonotonicallyToTheGoal)
{
  JointTrajectory t = straight(2.0);
  TrajectorySampler s(t, jointOrder(t.joint_names, kJoints), {0.0, 0.0, 0.0});
  EXPECT_DOUBLE_EQ(s.duration(), 2.0);
  std::vector<double> previous = {0, 0, 0};
  for (int k = 0; k <= 40; ++k) {
    const auto st = s.sample(k * 0.05);
    EXPECT_GE(st.positions[0], previous[0]);
    EXPECT_LE(st.positions[1], previous[1]);
    EXPECT_GE(st.positions[2], previous[2]);
    // On the straight line between start and goal.
    EXPECT_NEAR(st.positions[1], -st.positions[0], 1e-12);
    EXPECT_NEAR(st.positions[2], 2 * st.positions[0], 1e-12);
    previous = st.positions;
  }
  EXPECT_EQ(s.sample(5.0).positions, (std::vector<double>{0.5, -0.5, 1.0}));
  EXPECT_EQ(s.sample(-1.0).positions, (std::vector<double>{0, 0, 0}));
}

TEST(TrajectorySampler, ReordersJointsIntoControllerOrder)
{
  JointTrajectory t;
  t.joint_names = {"j3", "j1", "j2"};
  t.points.push_back({{3.0, 1.0, 2.0}, {}, {}, 1.0});
  TrajectorySampler s(t, jointOrder(t.joint_names, kJoints), {0, 0, 0});
  EXPECT_EQ(s.finalPositions(), (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST(TrajectorySampler, PolynomialSegmentsMatchEveryKnot)
{
  // Samples of a smooth motion with velocities and accelerations (quintic) or velocities only
  // (cubic): the sampler passes through each knot with the given velocity.
  for (bool with_acc : {true, false}) {
    SCOPED_TRACE(with_acc ? "quintic" : "cubic");
    JointTrajectory t;
    t.joint_names = {"j1"};
    const std::vector<std::string> joints = {"j1"};
    for (int k = 0; k <= 10; ++k) {
      const double time = 0.1 * k;
      TrajectoryPoint p;
      p.time_from_start = time;
      p.positions = {std::sin(time)};
      p.velocities = {std::cos(time)};
      if (with_acc) {
        p.accelerations = {-std::sin(time)};
      }
      t.points.push_back(p);
    }
    TrajectorySampler s(t, jointOrder(t.joint_names, joints), {0.0});
    for (int k = 0; k <= 10; ++k) {
      const auto st = s.sample(0.1 * k);
      EXPECT_NEAR(st.positions[0], std::sin(0.1 * k), 1e-12);
      if (k > 0 && k < 10) {
        EXPECT_NEAR(st.velocities[0], std::cos(0.1 * k), 1e-9);
      }
    }
    // Between knots it stays close to the sampled curve.
    for (int k = 0; k < 100; ++k) {
      EXPECT_NEAR(s.sample(0.01 * k + 0.005).positions[0], std::sin(0.01 * k + 0.005), 1e-4);
    }
  }
}
