// Grab goal search: candidate orders and counts, paddings, hand-back pose and log lines, on a
// scripted scene whose IK records every target it is asked for.

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <mutex>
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
using Solutions = std::vector<std::vector<double>>;

namespace
{
constexpr double kStep = 0.08726646259971647;
const std::vector<double> kSolution = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};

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
}  // namespace

class GoalSearch : public ::testing::Test
{
protected:
  FakeGrabScene scene;
  GrabManager manager{&scene};
  const double size_other[3] = {0.1, 0.1, 0.1};
  const double size_thin[3] = {0.03, 0.2, 0.05};

  // IK succeeds only at the given call.
  void succeedAt(std::size_t call)
  {
    scene.ik = [call](const Eigen::Matrix4d &, std::size_t i) {
        return i == call ? FakeGrabScene::IkAnswer{0, {kSolution}} : FakeGrabScene::IkAnswer{};
      };
  }

  // Tilt of each recorded target against `base`: the rotation R_target * R_base^T must turn
  // about the horizontal radial normal n = (ry, -rx, 0) of the base position; returns its signed
  // angle about n (NaN when the axis is another one).
  std::vector<double> tiltsAgainst(const Eigen::Matrix4d & base) const
  {
    const Eigen::Vector3d p = position(base);
    const Eigen::Vector3d r = Eigen::Vector3d(p.x(), p.y(), 0).normalized();
    const Eigen::Vector3d n(r.y(), -r.x(), 0);
    std::vector<double> tilts;
    for (const auto & t : scene.ik_targets) {
      const Eigen::AngleAxisd turn(
        Eigen::Matrix3d(rotation(t) * rotation(base).transpose()));
      if (std::fabs(turn.angle()) < 1e-12) {
        tilts.push_back(0.0);
      } else if (std::fabs(std::fabs(turn.axis().dot(n)) - 1.0) < 1e-9) {
        tilts.push_back(turn.angle() * (turn.axis().dot(n) > 0 ? 1.0 : -1.0));
      } else {
        tilts.push_back(std::nan(""));
      }
    }
    return tilts;
  }
};

TEST_F(GoalSearch, SimpleSearchTriesTheGoalThenEighteenTiltsOfTheTopDownPose)
{
  // An upward axis (HORIZONTAL) and a 45 degree axis (OTHER) search alike.
  for (const Eigen::Matrix3d & rotation : {Eigen::Matrix3d(Eigen::Matrix3d::Identity()),
      Eigen::Matrix3d(rotX(M_PI_4))})
  {
    scene.ik_targets.clear();
    const Eigen::Matrix4d goal = makePose(rotation, {0.3, 0.4, 0.1});
    Solutions solutions;
    LogCapture log;
    EXPECT_EQ(manager.generateMoveGoals(goal, Eigen::Matrix4d::Identity(), solutions), -1);
    ASSERT_EQ(scene.ik_targets.size(), 19u);
    EXPECT_EQ(scene.ik_targets[0], goal);
    const Eigen::Matrix4d top_down = manager.radialTopDownPose(goal);
    const auto tilts = tiltsAgainst(top_down);
    for (int i = 1; i <= 18; ++i) {
      EXPECT_NEAR(tilts[static_cast<std::size_t>(i)], i * kStep, 1e-9);
      EXPECT_EQ(position(scene.ik_targets[static_cast<std::size_t>(i)]),
        position(goal));
    }
    EXPECT_TRUE(hasMessage(log, "max rotate N=18 times"));
  }
}

TEST_F(GoalSearch, SimpleSearchOfAVerticalGoalTiltsTheGoalItselfUpward)
{
  const Eigen::Matrix4d goal = makePose(rotY(M_PI_2), {0.4, 0.0, 0.1});
  succeedAt(18);
  Solutions solutions;
  LogCapture log;
  EXPECT_EQ(manager.generateMoveGoals(goal, Eigen::Matrix4d::Identity(), solutions), 0);
  ASSERT_EQ(scene.ik_targets.size(), 19u);
  const auto tilts = tiltsAgainst(goal);
  for (int i = 1; i <= 18; ++i) {
    EXPECT_NEAR(tilts[static_cast<std::size_t>(i)], i * kStep, 1e-9);
  }
  EXPECT_EQ(solutions, (Solutions{kSolution}));
  EXPECT_TRUE(hasMessage(log, "max rotate N=18 times "));
  EXPECT_TRUE(hasMessage(log, "\033[42m Solve theta success through rotate\033[0m"));
}

TEST_F(GoalSearch, SimpleSelectingOverloadSetsPathPaddings)
{
  succeedAt(0);
  std::vector<double> result;
  EXPECT_EQ(manager.generateMoveGoal(makePose(rotX(M_PI), {0.4, 0, 0}),
    Eigen::Matrix4d::Identity(), result), 0);
  EXPECT_EQ(result, kSolution);
  EXPECT_EQ(scene.padding_calls, (std::vector<std::string>{"recover", "gripper 0.010000"}));
}

struct FullCase
{
  const char * name;
  Eigen::Matrix3d rotation;
  EnvType env;
  bool thin_type1;
  std::vector<double> tilts_deg;  // in evaluation order
  bool raised_before_solving;
  std::string orientation_line;
};

class FullSearchOrder : public GoalSearch, public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullSearchOrder, CandidatesAndTheHandedBackPose)
{
  const FullCase & c = GetParam();
  const Eigen::Matrix4d goal = makePose(c.rotation, {0.35, -0.2, 0.05});
  const bool vertical = manager.getGrabPrincipalAxisType(goal) ==
    static_cast<int>(GrabPrincipalAxisType::VERTICAL);
  const Eigen::Matrix4d base = c.thin_type1 ? manager.radialTopDownPose(goal) : goal;

  // Exhausted: every candidate once, in order; the goal comes back as tool-end pose.
  {
    Solutions solutions;
    Eigen::Matrix4d tool_end = Eigen::Matrix4d::Zero();
    LogCapture log;
    const std::vector<double> before = {9.0};
    std::vector<double> result = before;
    EXPECT_EQ(manager.generateMoveGoalWithTypes(goal, Eigen::Matrix4d::Identity(),
      c.thin_type1 ? size_thin : size_other, {0, 0, 0, 0, 0, 0},
      c.thin_type1 ? TrashType::TRASH_TYPE_1 : TrashType::TRASH_TYPE_3, c.env, result, tool_end),
      -1);
    EXPECT_EQ(result, before);
    EXPECT_EQ(tool_end, goal);
    EXPECT_TRUE(hasMessage(log, "generateMoveGoals failed!"));
    if (!c.orientation_line.empty()) {
      EXPECT_TRUE(hasMessage(log, c.orientation_line));
    }
    EXPECT_EQ(scene.padding_calls, (std::vector<std::string>{"robot 0.000000", "gripper 0.000000"}));
    const std::size_t first = vertical ? 1 : 0;  // the vertical search tries the goal first
    ASSERT_EQ(scene.ik_targets.size(), c.tilts_deg.size() + first);
    const auto tilts = tiltsAgainst(base);
    for (std::size_t i = 0; i < c.tilts_deg.size(); ++i) {
      SCOPED_TRACE(i);
      const double theta = c.tilts_deg[i] * M_PI / 180.0;
      EXPECT_NEAR(tilts[i + first], theta, 1e-9);
      const double solved_z = scene.ik_targets[i + first](2, 3);
      EXPECT_NEAR(solved_z, base(2, 3) + (c.raised_before_solving ? 0.02 * std::sin(theta) : 0.0),
        1e-12);
    }
  }

  // Accepted at the last candidate: the tool-end pose is that candidate with the 2 cm gain.
  scene.ik_targets.clear();
  succeedAt(c.tilts_deg.size() - 1 + (vertical ? 1 : 0));
  Solutions solutions;
  Eigen::Matrix4d tool_end = Eigen::Matrix4d::Zero();
  std::vector<double> result;
  EXPECT_EQ(manager.generateMoveGoalWithTypes(goal, Eigen::Matrix4d::Identity(),
    c.thin_type1 ? size_thin : size_other, {0, 0, 0, 0, 0, 0},
    c.thin_type1 ? TrashType::TRASH_TYPE_1 : TrashType::TRASH_TYPE_3, c.env, result, tool_end), 0);
  EXPECT_EQ(result, kSolution);
  const Eigen::Matrix4d & solved = scene.ik_targets.back();
  const double theta = c.tilts_deg.back() * M_PI / 180.0;
  EXPECT_TRUE(rotation(tool_end).isApprox(rotation(solved), 1e-12));
  EXPECT_NEAR(tool_end(2, 3) - solved(2, 3),
    c.raised_before_solving ? 0.0 : 0.02 * std::sin(theta), 1e-12);
}

std::vector<double> degrees(int from, int to, int step)
{
  std::vector<double> out;
  for (int d = from; step > 0 ? d <= to : d >= to; d += step) {
    out.push_back(d);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
  AxisEnvShape, FullSearchOrder,
  ::testing::Values(
    FullCase{"ground_keep", rotX(M_PI), EnvType::PUBLIC_GROUND, false, degrees(0, 45, 5), false,
      "keep Principal Axis Info"},
    FullCase{"ground_thin_drop", rotX(0.7), EnvType::PUBLIC_GROUND, true, degrees(0, 45, 5),
      false, "drop Principal Axis Info"},
    FullCase{"above_chair_up_axis", Eigen::Matrix3d::Identity(), EnvType::ABOVE_CHAIR, false,
      degrees(0, 45, 5), false, "keep Principal Axis Info"},
    FullCase{"under_chair_keep", rotX(M_PI), EnvType::UNDER_CHAIR, false, degrees(30, 45, 5),
      true, "keep Principal Axis Info "},
    FullCase{"under_chair_thin_drop", rotX(2.0), EnvType::UNDER_CHAIR, true, degrees(30, 45, 5),
      true, "drop Principal Axis Info "},
    FullCase{"vertical_ground", rotY(M_PI_2), EnvType::PUBLIC_GROUND, false, degrees(-5, -80, -5),
      false, ""},
    FullCase{"vertical_under_chair", rotY(M_PI_2), EnvType::UNDER_CHAIR, false,
      degrees(-5, -80, -5), false, ""}),
  [](const ::testing::TestParamInfo<FullCase> & info) {return std::string(info.param.name);});

TEST_F(GoalSearch, AReachableVerticalGoalIsAcceptedUntilted)
{
  const Eigen::Matrix4d goal = makePose(rotY(M_PI_2), {0.4, 0.1, 0.1});
  succeedAt(0);
  Solutions solutions;
  Eigen::Matrix4d tool_end;
  LogCapture log;
  EXPECT_EQ(manager.generateMoveGoals(goal, Eigen::Matrix4d::Identity(), size_other, solutions,
    tool_end), 0);
  EXPECT_EQ(tool_end, goal);
  EXPECT_EQ(scene.ik_targets.size(), 1u);
  for (const auto & m : log.messages()) {
    EXPECT_EQ(m.find("max rotate"), std::string::npos) << m;
  }
}

TEST_F(GoalSearch, ASelectionFailureIsMinusTwo)
{
  // Three-joint solutions pass the limits of a three-joint scene but no selector takes them.
  FakeGrabScene small(3);
  small.ik = [](const Eigen::Matrix4d &, std::size_t) {
      return FakeGrabScene::IkAnswer{0, {{0.1, 0.2, 0.3}}};
    };
  GrabManager manager3(&small);
  std::vector<double> result;
  Eigen::Matrix4d tool_end;
  LogCapture log;
  EXPECT_EQ(manager3.generateMoveGoal(makePose(rotX(M_PI), {0.4, 0, 0}),
    Eigen::Matrix4d::Identity(), size_other, {0, 0, 0}, result, tool_end), -2);
  EXPECT_TRUE(hasMessage(log, "selectSuitableOne failed!"));
  EXPECT_TRUE(result.empty());
}

TEST_F(GoalSearch, PoseCommandUsesTheStoredToolAndPassesTheCodeOn)
{
  Eigen::Matrix4d tool = Eigen::Matrix4d::Identity();
  tool(2, 3) = 0.2;
  manager.setToolMatrix(tool);
  const Eigen::Matrix4d goal = makePose(rotX(M_PI), {0.4, 0.1, 0.3});
  scene.single_ik_solution = kSolution;
  std::vector<double> result;
  EXPECT_EQ(manager.generateMoveGoal(goal, result), 0);
  EXPECT_EQ(result, kSolution);
  ASSERT_EQ(scene.single_ik_targets.size(), 1u);
  EXPECT_TRUE(scene.single_ik_targets[0].isApprox(goal * tool.inverse(), 1e-12));
  EXPECT_TRUE(scene.single_ik_seeds[0].empty());

  scene.single_ik_code = -2;
  LogCapture log;
  EXPECT_EQ(manager.generateMoveGoal(goal, result), -2);
  EXPECT_TRUE(hasMessage(log, "inverseKinematics failed!"));
  EXPECT_TRUE(scene.padding_calls.empty());
}

TEST_F(GoalSearch, OnTheBaseAxisOnlyTheUntiltedGoalIsTried)
{
  const Eigen::Matrix4d goal = makePose(rotX(M_PI), {0.0, 0.0, 0.3});
  Solutions solutions;
  Eigen::Matrix4d tool_end;
  for (EnvType env : {EnvType::PUBLIC_GROUND, EnvType::UNDER_CHAIR}) {
    scene.ik_targets.clear();
    std::vector<double> result;
    EXPECT_EQ(manager.generateMoveGoalWithTypes(goal, Eigen::Matrix4d::Identity(), size_other,
      {0, 0, 0, 0, 0, 0}, TrashType::TRASH_TYPE_3, env, result, tool_end), -1);
    // The untilted goal on the ground; under a chair every candidate is tilted.
    EXPECT_EQ(scene.ik_targets.size(), env == EnvType::PUBLIC_GROUND ? 1u : 0u);
  }
  scene.ik_targets.clear();
  EXPECT_EQ(manager.generateMoveGoals(goal, Eigen::Matrix4d::Identity(), solutions), -1);
  EXPECT_EQ(scene.ik_targets.size(), 1u);
  for (const auto & t : scene.ik_targets) {
    EXPECT_TRUE(t.allFinite());
  }
}

TEST_F(GoalSearch, SearchesHoldTheSceneMutexWhileAskingTheScene)
{
  // Another thread must not get the motion lock while a search talks to the scene.
  std::recursive_mutex motion_mutex;
  manager.setSceneMutex(&motion_mutex);
  std::vector<bool> other_thread_got_it;
  scene.ik = [&](const Eigen::Matrix4d &, std::size_t) {
      auto attempt = std::async(std::launch::async, [&] {
            const bool got = motion_mutex.try_lock();
            if (got) {
              motion_mutex.unlock();
            }
            return got;
          });
      other_thread_got_it.push_back(attempt.get());
      return FakeGrabScene::IkAnswer{};
    };
  std::vector<double> result;
  Eigen::Matrix4d tool_end;
  EXPECT_EQ(manager.generateMoveGoalWithTypes(makePose(rotX(M_PI), {0.4, 0, 0}),
    Eigen::Matrix4d::Identity(), size_other, {0, 0, 0, 0, 0, 0}, TrashType::TRASH_TYPE_3,
    EnvType::PUBLIC_GROUND, result, tool_end), -1);
  ASSERT_EQ(other_thread_got_it.size(), 10u);
  for (bool got : other_thread_got_it) {
    EXPECT_FALSE(got);
  }
  // Free again afterwards, and a caller that already holds it is not blocked.
  EXPECT_TRUE(motion_mutex.try_lock());
  Solutions solutions;
  EXPECT_EQ(manager.generateMoveGoals(makePose(rotX(M_PI), {0.4, 0, 0}),
    Eigen::Matrix4d::Identity(), solutions), -1);
  motion_mutex.unlock();
}

TEST_F(GoalSearch, OnlyThinObjectsOfTheFirstTwoTrashTypesDropTheTargetOrientation)
{
  const double size_long[3] = {0.05, 0.08, 0.2};
  struct Case
  {
    const double * size;
    TrashType trash;
    bool drop;
  };
  const std::vector<Case> cases = {
    {size_thin, TrashType::TRASH_TYPE_1, true}, {size_thin, TrashType::TRASH_TYPE_2, true},
    {size_thin, TrashType::TRASH_TYPE_3, false}, {size_thin, TrashType::TRASH_TYPE_OTHER, false},
    {size_long, TrashType::TRASH_TYPE_1, false}, {size_other, TrashType::TRASH_TYPE_2, false}};
  const Eigen::Matrix4d goal = makePose(rotX(2.5), {0.4, 0.1, 0.05});
  for (const auto & c : cases) {
    SCOPED_TRACE(static_cast<int>(c.trash));
    scene.ik_targets.clear();
    std::vector<double> result;
    Eigen::Matrix4d tool_end;
    LogCapture log;
    manager.generateMoveGoalWithTypes(goal, Eigen::Matrix4d::Identity(), c.size,
      {0, 0, 0, 0, 0, 0}, c.trash, EnvType::PUBLIC_GROUND, result, tool_end);
    EXPECT_TRUE(hasMessage(log, c.drop ? "drop Principal Axis Info" : "keep Principal Axis Info"));
    ASSERT_FALSE(scene.ik_targets.empty());
    // The first candidate is the untilted base: the top-down frame or the goal itself.
    EXPECT_TRUE(scene.ik_targets[0].isApprox(c.drop ? manager.radialTopDownPose(goal) : goal,
      1e-12));
  }
}

TEST_F(GoalSearch, OverloadsWithoutReferenceChooseByTheFixedPreference)
{
  // Two solutions: the second is nearer a zero reference over joints 0-3, the first has the
  // smaller |q1| + |q2|.
  const std::vector<double> small_shoulder = {1.0, 0.1, 0.1, 0.0, 0, 0};
  const std::vector<double> near_zero = {0.0, 0.3, 0.3, 0.0, 0, 0};
  scene.ik = [&](const Eigen::Matrix4d &, std::size_t) {
      return FakeGrabScene::IkAnswer{0, {small_shoulder, near_zero}};
    };
  const Eigen::Matrix4d goal = makePose(rotX(M_PI), {0.4, 0.1, 0.05});
  std::vector<double> result;
  Eigen::Matrix4d tool_end;
  EXPECT_EQ(manager.generateMoveGoalWithTypes(goal, Eigen::Matrix4d::Identity(), size_other,
    {0, 0, 0, 0, 0, 0}, TrashType::TRASH_TYPE_3, EnvType::ABOVE_CHAIR, result, tool_end), 0);
  EXPECT_EQ(result, near_zero);
  EXPECT_EQ(manager.generateMoveGoalWithTypes(goal, Eigen::Matrix4d::Identity(), size_other,
    TrashType::TRASH_TYPE_3, EnvType::ABOVE_CHAIR, result, tool_end), 0);
  EXPECT_EQ(result, small_shoulder);
  EXPECT_EQ(manager.generateMoveGoal(goal, Eigen::Matrix4d::Identity(), size_other, result,
    tool_end), 0);
  EXPECT_EQ(result, small_shoulder);
}
