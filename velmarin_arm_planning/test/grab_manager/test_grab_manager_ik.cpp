// Joint-limit checks, the IK funnel and the two selectors, on a scripted scene.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "grab_manager/fake_grab_scene.hpp"
#include "log_capture.hpp"
#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning_core/trajectory_generator.hpp"

using test_support::FakeGrabScene;
using test_support::LogCapture;
using test_support::position;
using test_support::rotation;
using Solutions = std::vector<std::vector<double>>;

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

int countMessages(const LogCapture & log, const std::string & text)
{
  int n = 0;
  for (const auto & m : log.messages()) {
    n += m == text ? 1 : 0;
  }
  return n;
}

const char * kAsterisks =
  "*******************************get legal solution without ref joint position"
  "*******************************";
}  // namespace

class GrabManagerLimits : public ::testing::Test
{
protected:
  GrabManagerLimits()
  {
    scene.limits = {{-1.0, 1.0}, {-2.0, 2.0}, {-3.0, 3.0}, {-1.0, 1.0}, {-2.0, 2.0}, {-3.0, 3.0}};
  }
  FakeGrabScene scene;
  std::unique_ptr<GrabManager> manager;
  void SetUp() override {manager = std::make_unique<GrabManager>(&scene);}
};

TEST_F(GrabManagerLimits, ConstructionReadsTheSceneAndOwnsAGenerator)
{
  EXPECT_EQ(manager->getPlanSceneInterface(), &scene);
  ASSERT_NE(manager->getTrajectoryGenerator(), nullptr);
  EXPECT_EQ(manager->getTrajectoryGenerator()->getDof(), 6);
}

TEST_F(GrabManagerLimits, CheckOutOfRangeTakesValuesJustPastALimitAsTheLimit)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    const char * name;
    std::vector<double> joints;
    bool out;
    std::vector<double> clamped;  // what clampIntoRange leaves, when in range
  };
  const std::vector<Case> cases = {
    {"at lower limits", {-1.0, -2.0, -3.0, -1.0, -2.0, -3.0}, false,
      {-1.0, -2.0, -3.0, -1.0, -2.0, -3.0}},
    {"at upper limits", {1.0, 2.0, 3.0, 1.0, 2.0, 3.0}, false, {1.0, 2.0, 3.0, 1.0, 2.0, 3.0}},
    // The closed form's rounding on a branch that lies on a limit.
    {"1.2e-14 above", {0, 0, 0, 1.0 + 1.2e-14, 0, 0}, false, {0, 0, 0, 1.0, 0, 0}},
    {"4.5e-5 below", {0, 0, 0, 0, 0, -3.0 - 4.5e-5}, false, {0, 0, 0, 0, 0, -3.0}},
    {"just within the slack", {0, 2.0 + 0.99 * kJointLimitSlack, 0, 0, 0, 0}, false,
      {0, 2.0, 0, 0, 0, 0}},
    {"just beyond the slack", {0, 0, -3.0 - 1.01 * kJointLimitSlack, 0, 0, 0}, true, {}},
    {"far out", {0, 0, 0, 0, 2.5, 0}, true, {}},
    {"NaN", {0, 0, nan, 0, 0, 0}, true, {}},
    {"infinity", {inf, 0, 0, 0, 0, 0}, true, {}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manager->CheckOutOfRange(c.joints), c.out);
    std::vector<double> joints = c.joints;
    EXPECT_EQ(manager->clampIntoRange(joints), !c.out);
    if (!c.out) {
      EXPECT_EQ(joints, c.clamped);
    } else if (!std::isnan(c.joints[2])) {
      EXPECT_EQ(joints, c.joints);  // an unusable vector is left as it was
    }
  }
  LogCapture log;
  EXPECT_TRUE(manager->CheckOutOfRange({0, 0, 0, 0, 0}));
  EXPECT_TRUE(hasMessage(log, "GrabManager::CheckOutOfRange n!=n_dof_"));
}

TEST_F(GrabManagerLimits, FilterKeepsInRangeVectorsInOrderAndClearsTheOutput)
{
  Solutions out = {{9, 9, 9, 9, 9, 9}};
  EXPECT_EQ(manager->filterOutOfRangeResults({}, out), 0);
  EXPECT_TRUE(out.empty());

  out = {{9, 9, 9, 9, 9, 9}};
  EXPECT_EQ(manager->filterOutOfRangeResults({{5, 0, 0, 0, 0, 0}, {0, 0}}, out), 0);
  EXPECT_TRUE(out.empty());

  // Vectors just past a limit are kept in their place, on the limit; the others unchanged.
  const Solutions mixed = {
    {0.1, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}, {0.2, 0, 0, 0, 0, -3.0 - 5e-6},
    {0, 0, 0, 1.0 + 1.01 * kJointLimitSlack, 0, 0}, {-0.3, 0.7, -0.9, 0.4, 1.1, 2.9}};
  EXPECT_EQ(manager->filterOutOfRangeResults(mixed, out), 0);
  EXPECT_EQ(out, (Solutions{mixed[0], {0.2, 0, 0, 0, 0, -3.0}, mixed[4]}));
}

TEST_F(GrabManagerLimits, WrapJointAnglesTurnsFarJointsTowardTheReference)
{
  std::vector<double> joints = {-3.0, 0.0};
  manager->wrapJointAngles({3.0, 0.0}, joints);
  EXPECT_DOUBLE_EQ(joints[0], -3.0 + 2.0 * M_PI);

  joints = {0.0};
  manager->wrapJointAngles({4.71238898038469}, joints);
  EXPECT_EQ(joints[0], 0.0);

  // A reference longer than the joints must not write past their end; a longer joint vector
  // keeps its extra entries.
  joints = {3.0};
  manager->wrapJointAngles({-3.0, 1.0, 2.0}, joints);
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_DOUBLE_EQ(joints[0], 3.0 - 2.0 * M_PI);
  joints = {3.0, 7.0, 7.0};
  manager->wrapJointAngles({-3.0}, joints);
  EXPECT_EQ(joints, (std::vector<double>{3.0 - 2.0 * M_PI, 7.0, 7.0}));
}

TEST_F(GrabManagerLimits, UpdateSceneOctomapHandsEveryTreeOverAndLogs)
{
  LogCapture log;
  EXPECT_EQ(manager->updateSceneOctomap(nullptr), 0);
  EXPECT_EQ(manager->updateSceneOctomap(nullptr), 0);
  EXPECT_EQ(scene.octrees.size(), 2u);
  EXPECT_EQ(countMessages(log, "GrabManager start update scene octomap"), 2);
}

TEST(GrabManagerScene, APlainSceneWithoutKinematicsYieldsNoGoals)
{
  class LimitsOnly : public PlanSceneInterface
  {
public:
    int getJointLimits(std::vector<std::pair<double, double>> & l) override
    {
      l.assign(6, {-1.0, 1.0});
      return 6;
    }
    int getJointVelAccLimits(std::vector<double> &, std::vector<double> &) override {return 0;}
    bool isValid(const std::vector<double> &) override {return true;}
  } scene;
  GrabManager manager(&scene);
  Solutions out;
  EXPECT_EQ(manager.solveValidIkResults(Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity(),
    out), -1);
  std::vector<double> joints;
  EXPECT_NE(manager.generateReleasePoint({0, 0, 0, 0, 0, 0}, Eigen::Matrix4d::Identity(), joints),
    0);
}

// ---- the funnel

class IkFunnel : public GrabManagerLimits
{
protected:
  const std::vector<double> a = {0.1, 0, 0, 0, 0, 0};
  const std::vector<double> b = {0.2, 0, 0, 0, 0, 0};
  const std::vector<double> out_of_range = {5.0, 0, 0, 0, 0, 0};
  void answer(int code, Solutions solutions)
  {
    scene.ik = [code, solutions](const Eigen::Matrix4d &, std::size_t) {
        return FakeGrabScene::IkAnswer{code, solutions};
      };
  }
};

TEST_F(IkFunnel, TargetIsTheGoalTimesTheInverseTool)
{
  Eigen::Matrix4d goal = Eigen::Matrix4d::Identity();
  goal.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  goal.block<3, 1>(0, 3) = Eigen::Vector3d(0.4, 0.1, 0.2);
  Eigen::Matrix4d tool = Eigen::Matrix4d::Identity();
  tool(2, 3) = 0.15;
  Solutions out;
  manager->solveValidIkResults(goal, tool, out);
  ASSERT_EQ(scene.ik_targets.size(), 1u);
  EXPECT_TRUE(scene.ik_targets[0].isApprox(goal * tool.inverse(), 1e-12));
}

TEST_F(IkFunnel, SolveValidIkResultsCodesAndOutputs)
{
  const Solutions before = {{7, 7, 7, 7, 7, 7}};
  Solutions out = before;
  answer(-2, {});
  EXPECT_EQ(manager->solveValidIkResults(Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity(),
    out), -1);
  EXPECT_EQ(out, before);

  answer(0, {out_of_range});
  EXPECT_EQ(manager->solveValidIkResults(Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity(),
    out), -3);
  EXPECT_EQ(out, before);
  EXPECT_TRUE(scene.valid_calls.empty());

  answer(0, {a, out_of_range, b});
  scene.valid = [](const std::vector<double> &) {return false;};
  EXPECT_EQ(manager->solveValidIkResults(Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity(),
    out), -2);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(scene.valid_calls, (Solutions{a, b}));  // one check per in-range solution

  scene.valid = [this](const std::vector<double> & q) {return q == b;};
  EXPECT_EQ(manager->solveValidIkResults(Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity(),
    out), 0);
  EXPECT_EQ(out, (Solutions{b}));
}

TEST_F(IkFunnel, SolveInRangeIkResultsSkipsTheCollisionCheck)
{
  answer(0, {a, out_of_range, b});
  scene.valid = [](const std::vector<double> &) {return false;};
  Solutions out;
  EXPECT_EQ(manager->solveInRangeIkResults(Eigen::Matrix4d::Identity(),
    Eigen::Matrix4d::Identity(), out), 0);
  EXPECT_EQ(out, (Solutions{a, b}));
  EXPECT_TRUE(scene.valid_calls.empty());
}

TEST_F(IkFunnel, SolveValidCleastResultLogsEachFailureAndTheChoice)
{
  struct Case
  {
    const char * name;
    int ik_code;
    Solutions solutions;
    bool all_valid;
    int expected;
    std::string message;
  };
  const std::vector<Case> cases = {
    {"no IK", -2, {}, true, -1, "inverseKinematics failed to get all solutions!"},
    {"out of range", 0, {out_of_range}, true, -3,
      "\033[41m ERROR: All inverse q_results is out of range!\033[0m"},
    {"in collision", 0, {a, b}, false, -2,
      "\033[41m ERROR: All inverse q_results is in collision!\033[0m"},
    {"success", 0, {a, b}, true, 0, "\033[42m Solve tcp_posture success \033[0m"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.ik_code, c.solutions);
    scene.valid = [c](const std::vector<double> &) {return c.all_valid;};
    std::vector<double> out = {9.0};
    LogCapture log;
    EXPECT_EQ(manager->solveValidCleastResult(Eigen::Matrix4d::Identity(), {0.19, 0, 0, 0, 0, 0},
      out), c.expected);
    EXPECT_TRUE(hasMessage(log, c.message));
    if (c.expected == 0) {
      EXPECT_EQ(out, b);
      EXPECT_TRUE(hasMessage(log, "There are 2 solution(s) is in range."));
    } else {
      EXPECT_EQ(out, std::vector<double>{9.0});
    }
  }
}

TEST_F(IkFunnel, BranchesJustPastALimitAreKeptOnTheLimit)
{
  // Two branches of one pose: `on_limit` lies on joint 3's upper limit, where the closed form
  // puts it a rounding error above; `far` is a configuration jump away from the reference.
  const std::vector<double> on_limit = {0.1, 0.2, 0.3, 1.0 + 1.2e-14, 0.5, 0.6};
  const std::vector<double> clamped = {0.1, 0.2, 0.3, 1.0, 0.5, 0.6};
  const std::vector<double> far = {-0.9, 1.9, -2.8, -0.9, 0.5, 0.6};
  answer(0, {far, on_limit});
  Solutions out;
  EXPECT_EQ(manager->solveValidIkResults(Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity(),
    out), 0);
  EXPECT_EQ(out, (Solutions{far, clamped}));
  EXPECT_EQ(manager->solveInRangeIkResults(Eigen::Matrix4d::Identity(),
    Eigen::Matrix4d::Identity(), out), 0);
  EXPECT_EQ(out, (Solutions{far, clamped}));
  // The collision check and the choice see the branch on the limit.
  EXPECT_EQ(scene.valid_calls.back(), clamped);
  std::vector<double> chosen;
  EXPECT_EQ(manager->solveValidCleastResult(Eigen::Matrix4d::Identity(), on_limit, chosen), 0);
  EXPECT_EQ(chosen, clamped);

  // The only branch, past the limit by the noise of a pose given to six decimals.
  answer(0, {{0.1, 0.2, 0.3, 0.4, 0.5, 3.0 + 4.5e-5}});
  LogCapture log;
  EXPECT_EQ(manager->solveValidCleastResult(Eigen::Matrix4d::Identity(), clamped, chosen), 0);
  EXPECT_EQ(chosen, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 3.0}));
  EXPECT_TRUE(hasMessage(log, "There are 1 solution(s) is in range."));
}

// ---- selectors

TEST_F(GrabManagerLimits, ReferenceFreeSelectorPrefersSmallShoulderElbowThenBaseThenWrist)
{
  // |q1| + |q2| = 1.000, 1.005, 1.020: the first two form the first band; |q0| 0.30 and 0.305
  // keep both in the second; with six joints the smaller |q3| wins.
  const Solutions candidates = {
    {0.30, 0.5, 0.5, 0.8, 0, 0},
    {-0.305, 0.5, -0.505, 0.2, 0, 0},
    {0.0, 0.51, 0.51, 0.0, 0, 0},
  };
  std::vector<double> out;
  LogCapture log;
  EXPECT_EQ(manager->selectSuitableOne(candidates, out), 0);
  EXPECT_EQ(out, candidates[1]);
  EXPECT_EQ(countMessages(log, kAsterisks), 1);

  // Five joints: equal in every band, the first is returned.
  const Solutions five = {{0.1, 0.2, 0.3, 0.4, 0.5}, {0.1, 0.2, 0.3, 0.4, 0.6}};
  EXPECT_EQ(manager->selectSuitableOne(five, out), 0);
  EXPECT_EQ(out, five[0]);
  // A sum 0.015 above the smallest is outside the first band, whatever its wrist.
  const Solutions edge = {{0.0, 0.5, 0.5, 0.9, 0, 0}, {0.0, 0.5, 0.515, 0.0, 0, 0}};
  EXPECT_EQ(manager->selectSuitableOne(edge, out), 0);
  EXPECT_EQ(out, edge[0]);
  EXPECT_EQ(countMessages(log, kAsterisks), 3);
}

TEST_F(GrabManagerLimits, SelectorsRefuseShortCandidatesAndReferences)
{
  struct Case
  {
    const char * name;
    Solutions candidates;
    std::vector<double> reference;
    int with_reference;
    int without_reference;
  };
  const std::vector<Case> cases = {
    {"empty", {}, {0, 0, 0, 0}, -1, -1},
    {"three joints, one candidate", {{0, 0, 0}}, {0, 0, 0, 0}, -2, -2},
    {"later candidate short", {{0, 0, 0, 0, 0, 0}, {0, 0}}, {0, 0, 0, 0, 0, 0}, -2, -2},
    {"short reference", {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}}, {0, 0}, -2, 0},
    {"single candidate, short reference", {{1, 2, 3, 4, 5, 6}}, {0}, 0, 0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> out = {42.0};
    LogCapture log;
    const int with_ref = manager->selectSuitableOne(c.candidates, out, c.reference);
    EXPECT_EQ(with_ref, c.with_reference);
    if (with_ref != 0) {
      EXPECT_EQ(out, std::vector<double>{42.0});
    }
    out = {42.0};
    EXPECT_EQ(manager->selectSuitableOne(c.candidates, out), c.without_reference);
    // The reference-free selector announces itself on every call, failures included.
    EXPECT_EQ(countMessages(log, kAsterisks), 1);
    if (c.candidates.empty()) {
      EXPECT_EQ(countMessages(log, "valid_results size == 0"), 2);
    }
    if (c.candidates.size() == 1 && c.candidates[0].size() < 4) {
      EXPECT_EQ(countMessages(log, "dof < 4 error"), 2);
    }
  }
}

TEST_F(GrabManagerLimits, ReferenceSelectorTakesTheFirstNearestOverFourJoints)
{
  std::vector<double> out;
  const Solutions l1 = {{0.2, 0, 0, 0, 0, 0}, {0, 0.1, 0, 0, 0, 0}};
  EXPECT_EQ(manager->selectSuitableOne(l1, out, {0, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(out, l1[1]);
  const Solutions wrist_only = {{0, 0, 0, 0, 1.0, 1.0}, {0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(manager->selectSuitableOne(wrist_only, out, {0, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(out, wrist_only[0]);
}
