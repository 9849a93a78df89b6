// Release, return and place points: candidate orders, presets, paddings and the random place
// pose, on a scripted scene.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Geometry>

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
constexpr double kDeg = 3.141592653589793 / 180.0;
const std::vector<double> kReference = {0.3, 0.5, 1.0, 0.4, 0.2, 0.1};
const std::vector<double> kSolution = {0.2, 0.6, 1.1, 0.3, 0.2, 0.1};

Eigen::Matrix3d rotX(double a) {return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()).matrix();}
Eigen::Matrix3d rotY(double a) {return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()).matrix();}

bool hasMessage(const LogCapture & log, const std::string & text)
{
  for (const auto & m : log.messages()) {
    if (m == text) {
      return true;
    }
  }
  return false;
}

using Operation = int (GrabManager::*)(std::vector<double>, Eigen::Matrix4d, std::vector<double> &);

struct RadialCase
{
  const char * name;
  Operation operation;
  std::vector<std::pair<double, double>> candidates;  // (angle, distance) in order
  std::string padding;
  bool preset;
  std::string success_line;
};

std::vector<std::pair<double, double>> grid(const std::vector<double> & angles_deg,
  const std::vector<double> & distances)
{
  std::vector<std::pair<double, double>> out;
  for (double a : angles_deg) {
    for (double d : distances) {
      out.emplace_back(a * kDeg, d);
    }
  }
  return out;
}

std::vector<double> range(double first, double step, int count)
{
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(first + step * i);
  }
  return out;
}
}  // namespace

class ReleasePlace : public ::testing::Test
{
protected:
  ReleasePlace()
  {
    tool(2, 3) = 0.1;
  }
  FakeGrabScene scene;
  GrabManager manager{&scene};
  Eigen::Matrix4d tool = Eigen::Matrix4d::Identity();
  void startAt(const Eigen::Matrix4d & tool_end) {scene.fk_pose = tool_end * tool.inverse();}
};

class RadialSearches : public ReleasePlace, public ::testing::WithParamInterface<RadialCase> {};

TEST_P(RadialSearches, CandidateOrderPresetAndPadding)
{
  const RadialCase & c = GetParam();
  const Eigen::Matrix4d start = makePose(rotX(M_PI), {0.3, -0.4, 0.1});
  const Eigen::Vector3d inward(-0.6, 0.8, 0.0);
  startAt(start);

  std::vector<double> out = {9.0};
  EXPECT_EQ((manager.*c.operation)(kReference, tool, out), -1);
  EXPECT_EQ(out, c.preset ? kReference : std::vector<double>{9.0});
  EXPECT_EQ(scene.padding_calls, std::vector<std::string>{c.padding});
  ASSERT_EQ(scene.ik_targets.size(), c.candidates.size());
  for (std::size_t i = 0; i < c.candidates.size(); ++i) {
    SCOPED_TRACE(i);
    const auto [angle, distance] = c.candidates[i];
    const Eigen::Matrix4d pose = scene.ik_targets[i] * tool;
    const Eigen::Vector3d expected = position(start) +
      distance * (std::cos(angle) * Eigen::Vector3d::UnitZ() + std::sin(angle) * inward);
    EXPECT_TRUE(position(pose).isApprox(expected, 1e-12));
    EXPECT_TRUE(rotation(pose).isApprox(rotation(start), 1e-12));
  }

  // Accepted at the last candidate: the solution nearest to the reference, and the lines.
  const std::size_t last = c.candidates.size() - 1;
  scene.ik = [last](const Eigen::Matrix4d &, std::size_t i) {
      return i == last ?
             FakeGrabScene::IkAnswer{0, {{2.0, 0, 0, 0, 0, 0}, kSolution}} :
             FakeGrabScene::IkAnswer{};
    };
  scene.ik_targets.clear();
  LogCapture log;
  EXPECT_EQ((manager.*c.operation)(kReference, tool, out), 0);
  EXPECT_EQ(out, kSolution);
  if (!c.success_line.empty()) {
    EXPECT_TRUE(hasMessage(log, c.success_line));
    EXPECT_EQ(log.messages().back().rfind("q_transition: ", 0), 0u);
  } else {
    EXPECT_TRUE(log.messages().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
  Operations, RadialSearches,
  ::testing::Values(
    RadialCase{"release_transition", &GrabManager::generateReleaseTransitionPoint,
      grid({45}, range(0.07, -0.01, 6)), "recover", true, ""},
    RadialCase{"place_transition", &GrabManager::generatePlaceTransitionPoint,
      grid({0, 45}, range(0.05, 0.01, 21)), "recover", true,
      "\033[42m Solve place Transition Point success 1\033[0m"},
    RadialCase{"return_transition", &GrabManager::generateReturnTransitionPoint,
      grid({45, 60, 75, 90, 30, 15, 0}, range(0.05, 0.01, 21)), "recover", true,
      "\033[42m Solve return Transition Point success 1\033[0m"},
    RadialCase{"release_point", &GrabManager::generateReleasePoint,
      grid({90}, range(0.0, 0.01, 16)), "robot 0.010000", false,
      "\033[42m Solve release Transition Point success 1\033[0m"}),
  [](const ::testing::TestParamInfo<RadialCase> & info) {return std::string(info.param.name);});

TEST_F(ReleasePlace, ReleasePointTriesTheUnmovedPoseFirst)
{
  startAt(makePose(rotX(M_PI), {0.3, -0.4, 0.1}));
  scene.ik = [](const Eigen::Matrix4d &, std::size_t) {
      return FakeGrabScene::IkAnswer{0, {kSolution}};
    };
  std::vector<double> out;
  LogCapture log;
  EXPECT_EQ(manager.generateReleasePoint(kReference, tool, out), 0);
  EXPECT_EQ(scene.ik_targets.size(), 1u);
  EXPECT_TRUE(hasMessage(log, "dis: 0"));
}

TEST_F(ReleasePlace, ReleaseBackPointWalksTheRadialLineBehindTheBase)
{
  struct Case
  {
    const char * name;
    Eigen::Matrix3d rotation;
    double z;
    double dz;
  };
  for (const Case & c : {Case{"vertical axis", rotY(M_PI_2), 0.0, 0.01},
      Case{"low tool end", rotX(M_PI), -0.10, 0.05}, Case{"level tool end", rotX(M_PI), 0.0, 0.0}})
  {
    SCOPED_TRACE(c.name);
    const Eigen::Matrix4d start = makePose(c.rotation, {-0.40, 0.20, c.z});
    startAt(start);
    scene.ik_targets.clear();
    scene.padding_calls.clear();
    std::vector<double> out = {9.0};
    EXPECT_EQ(manager.generateReleaseBackPoint(kReference, tool, out), -1);
    EXPECT_EQ(out, std::vector<double>{9.0});
    EXPECT_EQ(scene.padding_calls, std::vector<std::string>{"robot 0.010000"});
    const std::vector<double> xs = {-0.25, -0.28, -0.31, -0.34, -0.37};
    ASSERT_EQ(scene.ik_targets.size(), xs.size());
    for (std::size_t k = 0; k < xs.size(); ++k) {
      const Eigen::Matrix4d pose = scene.ik_targets[k] * tool;
      EXPECT_TRUE(position(pose).isApprox(
          Eigen::Vector3d(xs[k], 0.20 * xs[k] / -0.40, c.z + c.dz), 1e-12));
      EXPECT_TRUE(rotation(pose).isApprox(c.rotation, 1e-12));
    }
  }
  // In front of x = -0.28 m there is no candidate at all.
  startAt(makePose(rotX(M_PI), {-0.27, 0.1, 0.0}));
  scene.ik_targets.clear();
  std::vector<double> out;
  EXPECT_EQ(manager.generateReleaseBackPoint(kReference, tool, out), -1);
  EXPECT_TRUE(scene.ik_targets.empty());

  startAt(makePose(rotX(M_PI), {-0.40, 0.0, 0.0}));
  scene.ik = [](const Eigen::Matrix4d &, std::size_t i) {
      return i == 2 ? FakeGrabScene::IkAnswer{0, {kSolution}} : FakeGrabScene::IkAnswer{};
    };
  LogCapture log;
  EXPECT_EQ(manager.generateReleaseBackPoint(kReference, tool, out), 0);
  EXPECT_EQ(out, kSolution);
  EXPECT_TRUE(hasMessage(log, "\033[42m Solve release back Transition Point success 1\033[0m"));
}

TEST_F(ReleasePlace, RandomPlacePoseWithEqualBoundsDrawsOneCandidateSixteenTimes)
{
  // The tool end of the start joints turned by the base joint, at 0.5 m from the base axis.
  scene.fk = [this](const std::vector<double> & q, Eigen::Matrix4d & pose) {
      const Eigen::Matrix3d base_turn =
        Eigen::AngleAxisd(q[0], Eigen::Vector3d::UnitZ()).matrix();
      pose = makePose(base_turn * rotX(M_PI), base_turn * Eigen::Vector3d(0.5, 0, 0.2)) *
        tool.inverse();
      return 0;
    };
  scene.valid = [](const std::vector<double> &) {return false;};  // never consulted
  std::vector<double> out = {9.0};
  Eigen::Matrix4d placed = Eigen::Matrix4d::Zero();
  LogCapture log;
  EXPECT_EQ(manager.generateRandomXyOfPose(kReference, tool, {0.2, 0.2, 0.35, 0.35}, out, placed),
    -1);
  ASSERT_EQ(scene.ik_targets.size(), 16u);
  for (const auto & target : scene.ik_targets) {
    EXPECT_TRUE(target.isApprox(scene.ik_targets[0], 1e-15));
  }
  ASSERT_EQ(scene.fk_calls.size(), 16u);
  EXPECT_EQ(scene.fk_calls[0][0], 0.2);
  EXPECT_EQ(std::vector<double>(scene.fk_calls[0].begin() + 1, scene.fk_calls[0].end()),
    std::vector<double>(kReference.begin() + 1, kReference.end()));
  EXPECT_EQ(out, std::vector<double>{9.0});
  EXPECT_TRUE(scene.padding_calls.empty());
  EXPECT_TRUE(scene.valid_calls.empty());

  scene.ik = [](const Eigen::Matrix4d &, std::size_t) {
      return FakeGrabScene::IkAnswer{0, {kSolution}};
    };
  EXPECT_EQ(manager.generateRandomXyOfPose(kReference, tool, {0.2, 0.2, 0.35, 0.35}, out, placed),
    0);
  EXPECT_EQ(out, kSolution);
  EXPECT_NEAR(std::hypot(placed(0, 3), placed(1, 3)), 0.35, 1e-12);
  EXPECT_NEAR(std::atan2(placed(1, 3), placed(0, 3)), 0.2, 1e-12);
  EXPECT_NEAR(placed(2, 3), 0.2, 1e-12);
  EXPECT_TRUE(hasMessage(log, "\033[42m Solve generateRandomXyOfPose \033[0m"));
}

TEST_F(ReleasePlace, RandomPlacePoseRefusesAnUnusableAreaBeforeDrawing)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> areas = {
    {}, {-0.75, 0.75, 0.3}, {0.75, -0.75, 0.3, 0.6}, {-0.75, 0.75, 0.6, 0.3},
    {-0.75, nan, 0.3, 0.6}, {-0.75, 0.75, 0.3, std::numeric_limits<double>::infinity()}};
  for (const auto & area : areas) {
    SCOPED_TRACE(::testing::PrintToString(area));
    Eigen::Matrix4d placed = Eigen::Matrix4d::Constant(7.0);
    std::vector<double> out = {9.0};
    LogCapture log;
    EXPECT_EQ(manager.generateRandomXyOfPose(kReference, tool, area, out, placed), -1);
    EXPECT_EQ(placed, Eigen::Matrix4d::Constant(7.0));
    EXPECT_EQ(out, std::vector<double>{9.0});
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(scene.fk_calls.empty());
  }
}

TEST_F(ReleasePlace, OnTheBaseAxisOnlyTheUnmovedReleasePoseIsTried)
{
  startAt(makePose(rotX(M_PI), {0.0, 0.0, 0.4}));
  struct Case
  {
    const char * name;
    Operation operation;
    std::size_t ik_calls;
  };
  for (const Case & c : {Case{"release_transition", &GrabManager::generateReleaseTransitionPoint, 0},
      Case{"place_transition", &GrabManager::generatePlaceTransitionPoint, 0},
      Case{"return_transition", &GrabManager::generateReturnTransitionPoint, 0},
      Case{"release_point", &GrabManager::generateReleasePoint, 1}})
  {
    SCOPED_TRACE(c.name);
    scene.ik_targets.clear();
    std::vector<double> out;
    LogCapture log;
    EXPECT_EQ((manager.*c.operation)(kReference, tool, out), -1);
    EXPECT_EQ(scene.ik_targets.size(), c.ik_calls);
    EXPECT_TRUE(log.messages().empty());
  }
}
