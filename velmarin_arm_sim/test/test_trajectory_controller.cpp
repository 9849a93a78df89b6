#include <gtest/gtest.h>

#include <string>

#include "velmarin_arm_sim/trajectory_controller.hpp"

using namespace velmarin_arm_sim;

namespace
{

const std::vector<std::string> kJoints = {"j1", "j2"};

JointTrajectory lineTo(double a, double b, double seconds)
{
  JointTrajectory t;
  t.joint_names = kJoints;
  t.points.push_back({{a, b}, {}, {}, seconds});
  return t;
}

FaultConfig faults(const std::string & yaml)
{
  return applyFaultYaml(FaultConfig(), yaml);
}

// Steps the controller at 10 ms up to `until`, collecting everything it reports.
struct Stepper
{
  TrajectoryController & c;
  double now = 0.0;
  std::vector<GoalOutcome> outcomes;
  std::vector<JointMoveAnswer> moves;
  std::vector<std::vector<double>> positions;

  void until(double t)
  {
    while (now < t - 1e-9) {
      now += 0.01;
      auto e = c.update(now);
      outcomes.insert(outcomes.end(), e.outcomes.begin(), e.outcomes.end());
      moves.insert(moves.end(), e.joint_moves.begin(), e.joint_moves.end());
      positions.push_back(c.snapshot().positions);
    }
  }
};

}  // namespace

TEST(TrajectoryController, FollowsAGoalToItsEndAndSucceeds)
{
  TrajectoryController c(kJoints, {0.0, 0.0});
  ASSERT_TRUE(c.acceptGoal(lineTo(1.0, -0.5, 1.0), 0.0));
  c.startGoal(7, lineTo(1.0, -0.5, 1.0), 0.0);
  Stepper r{c};
  r.until(0.5);
  EXPECT_TRUE(r.outcomes.empty());
  ASSERT_TRUE(c.snapshot().active_goal.has_value());
  r.until(1.2);
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_EQ(r.outcomes[0].goal_id, 7u);
  EXPECT_EQ(r.outcomes[0].end, GoalEnd::Succeeded);
  EXPECT_EQ(r.outcomes[0].error_code, fjt_error::SUCCESSFUL);
  EXPECT_EQ(c.snapshot().positions, (std::vector<double>{1.0, -0.5}));
  EXPECT_FALSE(c.snapshot().active_goal.has_value());
  for (std::size_t i = 1; i < r.positions.size(); ++i) {
    EXPECT_GE(r.positions[i][0], r.positions[i - 1][0]);
    EXPECT_LE(r.positions[i][1], r.positions[i - 1][1]);
  }
}

TEST(TrajectoryController, NewGoalPreemptsTheRunningOneFromWhereTheArmIs)
{
  TrajectoryController c(kJoints, {0.0, 0.0});
  c.startGoal(1, lineTo(1.0, 1.0, 1.0), 0.0);
  Stepper r{c};
  r.until(0.5);
  const auto mid = c.snapshot().positions;
  EXPECT_NEAR(mid[0], 0.5, 1e-9);
  c.startGoal(2, lineTo(-1.0, 0.0, 1.0), r.now);
  r.until(0.5 + 1.1);
  ASSERT_EQ(r.outcomes.size(), 2u);
  EXPECT_EQ(r.outcomes[0].goal_id, 1u);
  EXPECT_EQ(r.outcomes[0].end, GoalEnd::Aborted);
  EXPECT_EQ(r.outcomes[0].error_code, fjt_error::INVALID_GOAL);
  EXPECT_EQ(r.outcomes[0].error_string, "Current goal cancelled due to new incoming action.");
  EXPECT_EQ(r.outcomes[1].goal_id, 2u);
  EXPECT_EQ(r.outcomes[1].end, GoalEnd::Succeeded);
  // The second goal started where the first one left the arm: no jump.
  EXPECT_NEAR(r.positions[50][0], 0.5 - 1.5 * 0.01, 1e-9);
  EXPECT_EQ(c.snapshot().positions, (std::vector<double>{-1.0, 0.0}));
}

TEST(TrajectoryController, CancelHoldsTheArmAndReportsCanceled)
{
  TrajectoryController c(kJoints, {0.0, 0.0});
  c.startGoal(3, lineTo(1.0, 0.0, 1.0), 0.0);
  Stepper r{c};
  r.until(0.3);
  EXPECT_FALSE(c.cancelGoal(99, r.now));
  EXPECT_TRUE(c.cancelGoal(3, r.now));
  const auto held = c.snapshot().positions;
  r.until(1.5);
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_EQ(r.outcomes[0].end, GoalEnd::Canceled);
  EXPECT_EQ(r.outcomes[0].error_code, fjt_error::SUCCESSFUL);
  EXPECT_EQ(c.snapshot().positions, held);
  EXPECT_FALSE(c.cancelGoal(3, r.now));
}

TEST(TrajectoryController, InvalidGoalsAreAbortedOrRefusedByTheAcceptanceSwitch)
{
  JointTrajectory wrong_names = lineTo(1, 1, 1);
  wrong_names.joint_names = {"a", "b"};
  JointTrajectory empty = lineTo(1, 1, 1);
  empty.points.clear();
  struct Case
  {
    const char * label;
    JointTrajectory goal;
    std::int32_t code;
  };
  const Case cases[] = {
    {"wrong joint names", wrong_names, fjt_error::INVALID_JOINTS},
    {"no points", empty, fjt_error::INVALID_GOAL},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    TrajectoryController accepting(kJoints, {0.0, 0.0});
    ASSERT_TRUE(accepting.acceptGoal(c.goal, 0.0));
    accepting.startGoal(5, c.goal, 0.0);
    Stepper r{accepting};
    r.until(0.02);
    ASSERT_EQ(r.outcomes.size(), 1u);
    EXPECT_EQ(r.outcomes[0].end, GoalEnd::Aborted);
    EXPECT_EQ(r.outcomes[0].error_code, c.code);
    EXPECT_FALSE(r.outcomes[0].error_string.empty());
    EXPECT_EQ(accepting.snapshot().positions, (std::vector<double>{0.0, 0.0}));

    TrajectoryController strict(kJoints, {0.0, 0.0});
    strict.setFaults(faults("goal_acceptance: reject_invalid"));
    EXPECT_FALSE(strict.acceptGoal(c.goal, 0.0));
    EXPECT_TRUE(strict.acceptGoal(lineTo(1, 1, 1), 0.0));
  }
}

TEST(TrajectoryController, FaultSwitchesShapeTheOutcome)
{
  struct Case
  {
    const char * yaml;
    bool accepted;
    std::size_t outcomes;       // reported by t = 3 s
    GoalEnd end;
    std::int32_t code;
    double due;                 // when the result became due
    double final_j1;            // where the arm ends
  };
  const Case cases[] = {
    {"{}", true, 1, GoalEnd::Succeeded, 0, 1.0, 1.0},
    {"goal_acceptance: reject", false, 0, GoalEnd::Succeeded, 0, 0, 0.0},
    {"{trajectory_result: abort, abort_error_code: -5, abort_at_fraction: 0.25}", true, 1,
      GoalEnd::Aborted, -5, 0.25, 0.25},
    {"{trajectory_result: abort, abort_at_fraction: 0.0}", true, 1, GoalEnd::Aborted, -4, 0.0, 0.0},
    {"trajectory_result: never", true, 0, GoalEnd::Succeeded, 0, 0, 1.0},
    {"result_delay: 1.5", true, 1, GoalEnd::Succeeded, 0, 2.5, 1.0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.yaml);
    TrajectoryController ctl(kJoints, {0.0, 0.0});
    ctl.setFaults(faults(c.yaml));
    const JointTrajectory goal = lineTo(1.0, 0.0, 1.0);
    ASSERT_EQ(ctl.acceptGoal(goal, 0.0), c.accepted);
    if (!c.accepted) {
      continue;
    }
    ctl.startGoal(1, goal, 0.0);
    Stepper r{ctl};
    r.until(3.0);
    ASSERT_EQ(r.outcomes.size(), c.outcomes);
    EXPECT_NEAR(ctl.snapshot().positions[0], c.final_j1, 1e-9);
    if (c.outcomes == 0) {
      continue;
    }
    EXPECT_EQ(r.outcomes[0].end, c.end);
    EXPECT_EQ(r.outcomes[0].error_code, c.code);
    EXPECT_NEAR(r.outcomes[0].due_time, c.due, 1e-9);
  }
}

TEST(TrajectoryController, SwitchesApplyToGoalsStartedAfterTheChange)
{
  TrajectoryController c(kJoints, {0.0, 0.0});
  c.setFaults(faults("trajectory_result: never"));
  c.startGoal(1, lineTo(1, 0, 0.5), 0.0);
  c.setFaults(FaultConfig());
  Stepper r{c};
  r.until(1.0);
  EXPECT_TRUE(r.outcomes.empty());
  c.startGoal(2, lineTo(0, 0, 0.5), r.now);
  r.until(2.0);
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_EQ(r.outcomes[0].goal_id, 2u);
}

TEST(TrajectoryController, JointMoveArrivesAtTheTargetAndAnswersThen)
{
  TrajectoryController c(kJoints, {0.0, 0.0}, 1.0);
  const auto id = c.startJointMove({0.5, -0.25}, 0.5, 0.0);
  Stepper r{c};
  r.until(0.9);
  EXPECT_TRUE(r.moves.empty());
  r.until(1.1);  // 0.5 rad at 0.5 rad/s
  ASSERT_EQ(r.moves.size(), 1u);
  EXPECT_EQ(r.moves[0].move_id, id);
  EXPECT_EQ(r.moves[0].success, 0);
  EXPECT_EQ(c.snapshot().positions, (std::vector<double>{0.5, -0.25}));
}

TEST(TrajectoryController, JointMoveFailuresAnswerAtOnceWithoutMoving)
{
  struct Case
  {
    const char * label;
    std::vector<double> target;
    std::string yaml;
    std::int32_t code;
  };
  const Case cases[] = {
    {"configured failure", {0.5, 0.5}, "movj_error_code: 3", 3},
    {"wrong joint count", {0.5}, "{}", 1},
  };
  for (const auto & k : cases) {
    SCOPED_TRACE(k.label);
    TrajectoryController c(kJoints, {0.0, 0.0});
    c.setFaults(faults(k.yaml));
    c.startJointMove(k.target, 0.5, 0.0);
    Stepper r{c};
    r.until(0.01);
    ASSERT_EQ(r.moves.size(), 1u);
    EXPECT_EQ(r.moves[0].success, k.code);
    EXPECT_EQ(c.snapshot().positions, (std::vector<double>{0.0, 0.0}));
  }
}

TEST(TrajectoryController, StreamedTargetsMoveTheArmAndEndARunningGoal)
{
  TrajectoryController c(kJoints, {0.0, 0.0});
  c.startGoal(4, lineTo(1, 1, 1), 0.0);
  Stepper r{c};
  r.until(0.2);
  EXPECT_FALSE(c.streamTarget({0.3}, r.now));
  EXPECT_TRUE(c.streamTarget({0.3, 0.4}, r.now));
  EXPECT_EQ(c.snapshot().positions, (std::vector<double>{0.3, 0.4}));
  r.until(1.5);
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_EQ(r.outcomes[0].end, GoalEnd::Aborted);
  EXPECT_EQ(c.snapshot().positions, (std::vector<double>{0.3, 0.4}));
}

TEST(TrajectoryController, GoalInterruptsARunningJointMove)
{
  TrajectoryController c(kJoints, {0.0, 0.0});
  c.startJointMove({1.0, 1.0}, 1.0, 0.0);
  Stepper r{c};
  r.until(0.2);
  c.startGoal(9, lineTo(0, 0, 0.5), r.now);
  r.until(1.0);
  ASSERT_EQ(r.moves.size(), 1u);
  EXPECT_NE(r.moves[0].success, 0);
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_EQ(r.outcomes[0].end, GoalEnd::Succeeded);
}
