#include <gtest/gtest.h>

#include <string>

#include "velmarin_arm_sim/fault_config.hpp"

using namespace velmarin_arm_sim;

TEST(FaultConfig, DefaultsDescribeAHealthyArm)
{
  const FaultConfig f;
  EXPECT_EQ(f.goal_acceptance, GoalAcceptance::Accept);
  EXPECT_EQ(f.trajectory_result, TrajectoryOutcome::Succeed);
  EXPECT_FALSE(f.refuse_force);
  EXPECT_EQ(f.movj_error_code, 0);
  for (const char * s : {"dh", "movj", "force_enable", "force_paras", "force_p2p"}) {
    EXPECT_EQ(f.behaviourOf(s), ServiceBehaviour::Answer) << s;
  }
}

TEST(FaultConfig, KeysApplyOnTopOfTheBase)
{
  FaultConfig f = applyFaultYaml(FaultConfig(), R"(
faults:
  goal_acceptance: reject_invalid
  trajectory_result: abort
  abort_error_code: -5
  abort_at_fraction: 0.1
  result_delay: 2.5
  refuse_force: true
  movj_error_code: 7
  silent_services: [/robot/movj_service, force_p2p]
  late_services: [dh]
  refused_services: [force_enable]
  service_delay: 6
)");
  EXPECT_EQ(f.goal_acceptance, GoalAcceptance::RejectInvalid);
  EXPECT_EQ(f.trajectory_result, TrajectoryOutcome::Abort);
  EXPECT_EQ(f.abort_error_code, -5);
  EXPECT_DOUBLE_EQ(f.abort_at_fraction, 0.1);
  EXPECT_DOUBLE_EQ(f.result_delay, 2.5);
  EXPECT_TRUE(f.refuse_force);
  EXPECT_EQ(f.movj_error_code, 7);
  EXPECT_EQ(f.behaviourOf("movj"), ServiceBehaviour::Silent);
  EXPECT_EQ(f.behaviourOf("force_p2p"), ServiceBehaviour::Silent);
  EXPECT_EQ(f.behaviourOf("dh"), ServiceBehaviour::Late);
  EXPECT_EQ(f.behaviourOf("force_enable"), ServiceBehaviour::Refuse);
  EXPECT_EQ(f.behaviourOf("force_paras"), ServiceBehaviour::Answer);
  EXPECT_DOUBLE_EQ(f.service_delay, 6.0);

  // A later fragment changes only what it names; a new list replaces that behaviour's list.
  f = applyFaultYaml(f, "{silent_services: [], refuse_force: false}");
  EXPECT_FALSE(f.refuse_force);
  EXPECT_EQ(f.behaviourOf("movj"), ServiceBehaviour::Answer);
  EXPECT_EQ(f.behaviourOf("dh"), ServiceBehaviour::Late);
  EXPECT_EQ(f.trajectory_result, TrajectoryOutcome::Abort);
  // An empty document changes nothing.
  EXPECT_EQ(describe(applyFaultYaml(f, "")), describe(f));
}

TEST(FaultConfig, BadFragmentsAreRefusedAndLeaveTheBase)
{
  const char * bad[] = {
    "goal_acceptance: maybe",
    "trajectory_result: explode",
    "abort_at_fraction: 1.5",
    "result_delay: -1",
    "refuse_force: perhaps",
    "silent_services: [/robot/unknown_service]",
    // The joint move and the DH table answer no success flag to refuse with.
    "refused_services: [movj]",
    "unknown_switch: 1",
    "[1, 2]",
    "{goal_acceptance: reject",
  };
  for (const char * text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(applyFaultYaml(FaultConfig(), text), FaultConfigError);
  }
}
