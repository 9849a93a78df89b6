// Transition point search by grasp class: candidate order and count, exhaustion codes and lines,
// wrist back-off and paddings, on a scripted scene.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <Eigen/Geometry>
#include <fmt/format.h>

#include "grab_manager/fake_grab_scene.hpp"
#include "log_capture.hpp"
#include "velmarin_arm_planning/grab_manager.hpp"

using test_support::FakeGrabScene;
using test_support::LogCapture;
using test_support::makePose;
using test_support::position;
using test_support::rotation;
using test_support::zAxis;

namespace
{
constexpr double kStep = 0.08726646259971647;
constexpr double kDeg = M_PI / 180.0;
const std::vector<double> kGrab = {0.0, 0.5, 1.0, 0.4, 0.2, 0.1};

Eigen::Matrix3d rotY(double a) {return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()).matrix();}

// One evaluated candidate, recovered from an IK target: offset length and direction (angle
// against straight up, positive toward the base axis) and tilt about the radial normal.
struct Candidate
{
  double dis;
  double theta;
  double tilt;
};

std::vector<Candidate> candidatesOf(
  const FakeGrabScene & scene, const Eigen::Matrix4d & grasp, const Eigen::Matrix4d & tool)
{
  const Eigen::Vector3d p = position(grasp);
  const Eigen::Vector3d r = Eigen::Vector3d(p.x(), p.y(), 0).normalized();
  std::vector<Candidate> out;
  for (const auto & target : scene.ik_targets) {
    const Eigen::Matrix4d pose = target * tool;
    const Eigen::Vector3d delta = position(pose) - p;
    // The tilt turns about the radial normal at the candidate's own position, which lies on
    // the far side of the base axis for the longest draw-backs.
    const Eigen::Vector3d q = position(pose);
    const Eigen::Vector3d rq = Eigen::Vector3d(q.x(), q.y(), 0).normalized();
    const Eigen::Vector3d n(rq.y(), -rq.x(), 0);
    const Eigen::AngleAxisd turn(
      Eigen::Matrix3d(rotation(pose) * rotation(grasp).transpose()));
    double tilt = 0.0;
    if (std::fabs(turn.angle()) > 1e-12) {
      tilt = turn.axis().dot(n) > 0 ? turn.angle() : -turn.angle();
    }
    out.push_back({delta.norm(), std::atan2(-delta.dot(r), delta.z()), tilt});
  }
  return out;
}

void expectCandidates(const std::vector<Candidate> & actual, const std::vector<Candidate> & expected)
{
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(actual[i].dis, expected[i].dis, 1e-9);
    EXPECT_NEAR(actual[i].theta, expected[i].theta, 1e-9);
    EXPECT_NEAR(actual[i].tilt, expected[i].tilt, 1e-9);
  }
}

std::vector<std::string> without(const std::vector<std::string> & lines, const std::string & drop)
{
  std::vector<std::string> out;
  for (const auto & l : lines) {
    if (l.rfind(drop, 0) != 0) {
      out.push_back(l);
    }
  }
  return out;
}
}  // namespace

class Transition : public ::testing::Test
{
protected:
  Transition()
  {
    tool(2, 3) = 0.12;
    tool.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).matrix();
  }
  FakeGrabScene scene;
  GrabManager manager{&scene};
  Eigen::Matrix4d tool = Eigen::Matrix4d::Identity();

  // The scene's forward kinematics puts the tool end of the grab goal at `grasp`.
  void graspAt(const Eigen::Matrix4d & grasp) {scene.fk_pose = grasp * tool.inverse();}

  int run(std::vector<double> & out, double obb_max_z = -10.0)
  {
    return manager.generateTransitionPoint(kGrab, tool, out, obb_max_z);
  }
};

TEST_F(Transition, HorizontalExhaustsEightyLiftedTiltsSilently)
{
  const Eigen::Matrix4d grasp = makePose(Eigen::Matrix3d::Identity(), {0.4, 0.1, 0.05});
  graspAt(grasp);
  std::vector<Candidate> expected;
  for (int i = 1; i <= 16; ++i) {
    for (int j = 2; j <= 6; ++j) {
      expected.push_back({0.04 + 0.01 * i, 0.0, j * kStep});
    }
  }
  std::vector<double> out = {7.0};
  LogCapture log;
  EXPECT_EQ(run(out), -1);
  expectCandidates(candidatesOf(scene, grasp, tool), expected);
  EXPECT_EQ(out, std::vector<double>{7.0});
  EXPECT_EQ(log.messages(),
    std::vector<std::string>{"start GrabPrincipalAxisType::HORIZONTAL find Transition Point"});
  EXPECT_EQ(scene.padding_calls, std::vector<std::string>{"recover"});
  ASSERT_EQ(scene.fk_calls.size(), 1u);
  EXPECT_EQ(scene.fk_calls[0], kGrab);
}

TEST_F(Transition, VerticalDrawsBackThenLiftsAboveTheBox)
{
  const Eigen::Matrix4d grasp = makePose(rotY(M_PI_2), {0.4, 0.0, 0.05});
  graspAt(grasp);
  std::vector<Candidate> drawn_back;
  for (int i = 1; i <= 50; ++i) {
    for (int k = 2; k <= 9; ++k) {
      drawn_back.push_back({0.04 + 0.01 * i, M_PI_2, -k * kStep});
    }
  }
  struct Case
  {
    double box_top_above_grasp;
    int first_lift;  // lifts 1 ... first_lift - 1 are below the box top
  };
  for (const Case c : {Case{-1.0, 1}, Case{0.105, 7}, Case{0.55, 51}}) {
    SCOPED_TRACE(c.box_top_above_grasp);
    scene.ik_targets.clear();
    std::vector<Candidate> expected = drawn_back;
    for (int i = c.first_lift; i <= 50; ++i) {
      expected.push_back({0.04 + 0.01 * i, 0.0, 0.0});
    }
    std::vector<double> out;
    LogCapture log;
    EXPECT_EQ(run(out, grasp(2, 3) + c.box_top_above_grasp), -1);
    expectCandidates(candidatesOf(scene, grasp, tool), expected);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(log.messages().back(), "GrabPrincipalAxisType::VERTICAL find Transition Point ERROR!");
  }
}

struct OtherCase
{
  const char * name;
  double tool_axis_deg;
  Eigen::Vector3d position;
  std::vector<double> thetas_deg;
  std::vector<int> tilt_steps;  // tilt = step * 5 degrees, in evaluation order
  int code;
  std::string last_line;
};

class OtherDirection : public Transition, public ::testing::WithParamInterface<OtherCase> {};

TEST_P(OtherDirection, SweepOrderAndExhaustionCode)
{
  const OtherCase & c = GetParam();
  const Eigen::Matrix4d grasp = makePose(rotY(M_PI - c.tool_axis_deg * kDeg), c.position);
  graspAt(grasp);
  double tool_axis = 0.0;
  double radial = 0.0;
  manager.calRotateRangeOfToolZAxis(grasp, tool_axis, radial);
  std::vector<Candidate> expected;
  for (double theta_deg : c.thetas_deg) {
    for (int j = 0; j <= 16; ++j) {
      for (int t : c.tilt_steps) {
        expected.push_back({0.05 + 0.01 * j, tool_axis + (theta_deg - c.tool_axis_deg) * kDeg,
            t * kStep});
      }
    }
  }
  std::vector<double> out;
  LogCapture log;
  EXPECT_EQ(run(out), c.code);
  expectCandidates(candidatesOf(scene, grasp, tool), expected);
  EXPECT_EQ(log.messages().back(), c.last_line);
}

const char * kRisingFailure = "\033[41m ERROR: OTHER_DIRECTION can not find TransitionPoint\033[0m";
const char * kFallingFailure = "\033[41m ERROR: OTHER_DIRECTION can not find TransitionPoint";

INSTANTIATE_TEST_SUITE_P(
  Sweeps, OtherDirection,
  ::testing::Values(
    // Tool axis 60 degrees, position 102 degrees from straight down: 42 degrees, nine offsets.
    OtherCase{"rising", 60.0, {0.4, 0.0, 0.4 * std::tan(12 * kDeg)},
      {60, 65, 70, 75, 80, 85, 90, 95, 100}, {0, 1, 2, 3, 4, -1, -2, -3, -4, -5, -6, -7, -8, -9},
      -33, kRisingFailure},
    // Tool axis 12 degrees, position about 5.7 degrees from straight down: falling sweep.
    OtherCase{"falling", 12.0, {0.05, 0.0, -0.5}, {12, 7, 2},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -44, kFallingFailure},
    // Beyond 126 degrees no tilt fits the window: no candidate at all, either way.
    OtherCase{"steep_rising", 130.0, {0.1, 0.0, 0.3}, {}, {}, -33, kRisingFailure},
    OtherCase{"steep_falling", 130.0, {0.4, 0.0, -0.1}, {}, {}, -44, kFallingFailure}),
  [](const ::testing::TestParamInfo<OtherCase> & info) {return std::string(info.param.name);});

TEST_F(Transition, EqualAnglesTakeTheFallingSweep)
{
  // Tool z axis along the position direction: det_theta is exactly 0.
  Eigen::Matrix3d rotation;
  rotation << 0.8, 0.0, 0.6,
    0.0, -1.0, 0.0,
    0.6, 0.0, -0.8;
  graspAt(makePose(rotation, {0.3, 0.0, -0.4}));
  std::vector<double> out;
  LogCapture log;
  EXPECT_EQ(run(out), -44);
  EXPECT_EQ(log.messages().back(), kFallingFailure);
}

TEST_F(Transition, AcceptedCandidateIsTheNearestSolutionWithTheWristTurnedBack)
{
  const Eigen::Matrix4d grasp = makePose(Eigen::Matrix3d::Identity(), {0.4, 0.1, 0.05});
  graspAt(grasp);
  const std::vector<double> far = {1.0, 0.5, 1.0, 0.4, 0.2, 0.1};
  const std::vector<double> near = {0.1, 0.5, 1.0, 0.4, 0.2, 0.1};
  scene.ik = [&](const Eigen::Matrix4d &, std::size_t i) {
      return i == 7 ? FakeGrabScene::IkAnswer{0, {far, near}} : FakeGrabScene::IkAnswer{};
    };
  std::vector<double> backed_off = near;
  backed_off[3] -= kStep;

  struct Case
  {
    const char * name;
    double wrist_lower_limit;
    bool backed_off_valid;
    std::vector<double> expected;
  };
  for (const Case & c : {Case{"valid", -3.0, true, backed_off},
      Case{"in collision", -3.0, false, near}, Case{"beyond the limit", 0.39, true, near}})
  {
    SCOPED_TRACE(c.name);
    scene.limits[3].first = c.wrist_lower_limit;
    GrabManager fresh(&scene);
    scene.ik_targets.clear();
    scene.valid = [&](const std::vector<double> & q) {return q[3] == 0.4 || c.backed_off_valid;};
    std::vector<double> out;
    LogCapture log;
    EXPECT_EQ(fresh.generateTransitionPoint(kGrab, tool, out, -10.0), 0);
    EXPECT_EQ(out, c.expected);
    const auto lines = log.messages();
    ASSERT_GE(lines.size(), 5u);
    // Call 7 is the second lift (0.06 m) at the third tilt (+20 degrees).
    EXPECT_EQ(lines[1], "\033[42m Solve grab Transition Point success 1\033[0m");
    EXPECT_EQ(lines[2], fmt::format("dis: {}", 0.04 + 0.01 * 2));
    EXPECT_EQ(lines[3], fmt::format("k_rot_theta: {}", 4 * kStep));
    EXPECT_EQ(lines[4].rfind("q_transition: ", 0), 0u);
  }
}

TEST_F(Transition, VerticalAndFallingSweepsNeverTurnTheWristBack)
{
  const std::vector<double> solution = {0.1, 0.5, 1.0, 0.4, 0.2, 0.1};
  scene.ik = [&](const Eigen::Matrix4d &, std::size_t) {
      return FakeGrabScene::IkAnswer{0, {solution}};
    };
  struct Case
  {
    const char * name;
    Eigen::Matrix4d grasp;
    std::string line;
  };
  for (const Case & c : {
      Case{"vertical", makePose(rotY(M_PI_2), {0.4, 0.0, 0.05}),
        "\033[42m Solve grab Transition Point success 4\033[0m"},
      Case{"falling", makePose(rotY(M_PI - 12 * kDeg), {0.05, 0.0, -0.5}),
        "\033[42m Solve grab Transition Point success 8\033[0m"},
      Case{"rising", makePose(rotY(M_PI - 60 * kDeg), {0.4, 0.0, 0.1}),
        "\033[42m Solve grab Transition Point success 6\033[0m"}})
  {
    SCOPED_TRACE(c.name);
    graspAt(c.grasp);
    scene.valid_calls.clear();
    std::vector<double> out;
    LogCapture log;
    EXPECT_EQ(run(out), 0);
    const bool backs_off = std::string(c.name) == "rising";
    EXPECT_EQ(scene.valid_calls.size(), backs_off ? 2u : 1u);
    EXPECT_EQ(out[3], backs_off ? 0.4 - kStep : 0.4);
    EXPECT_TRUE(std::find(log.messages().begin(), log.messages().end(), c.line) !=
      log.messages().end());
  }
}

TEST_F(Transition, OnTheBaseAxisNoCandidateReachesInverseKinematics)
{
  struct Case
  {
    const char * name;
    Eigen::Matrix4d grasp;
    int code;
  };
  for (const Case & c : {
      Case{"horizontal", makePose(Eigen::Matrix3d::Identity(), {0, 0, 0.3}), -1},
      Case{"vertical", makePose(rotY(M_PI_2), {0, 0, 0.3}), -1},
      Case{"rising", makePose(rotY(M_PI - 20 * kDeg), {0, 0, 0.3}), -33},
      Case{"falling", makePose(rotY(M_PI - 20 * kDeg), {0, 0, -0.3}), -44}})
  {
    SCOPED_TRACE(c.name);
    graspAt(c.grasp);
    scene.ik_targets.clear();
    std::vector<double> out = {3.0};
    LogCapture log;
    EXPECT_EQ(run(out, 0.0), c.code);
    EXPECT_TRUE(scene.ik_targets.empty());
    EXPECT_EQ(out, std::vector<double>{3.0});
    // Only the search's own lines: nothing about the missing radial direction.
    for (const auto & line : without(log.messages(), "start GrabPrincipalAxisType")) {
      EXPECT_TRUE(line.rfind("det_theta: ", 0) == 0 || line.find("ERROR") != std::string::npos)
        << line;
    }
  }
}
