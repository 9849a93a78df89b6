// Force control is never left on, end to end: once the node has sent the driver a switch-on
// request for a force-controlled fixed trajectory, every way out of the request before its own
// switch-off step sends exactly one switch-off, whatever became of the switch-on: an answer that
// comes too late, a refusal, a motion that fails under force control, a stop of the node while it
// waits for the answer. The driver's request log is the witness.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "process/task_fixture.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"

using namespace std::chrono_literals;
using test_support::DriverRequest;
using test_support::countOf;
using test_support::describe;
using test_support::isGoal;
using test_support::isSwitch;

namespace
{
class ForceSwitchOff : public test_support::TaskFixture
{
protected:
  struct ForceCase
  {
    const char * name;
    /// The driver's failure switches while the request runs up to the switch-on.
    const char * faults;
    /// Switches applied once the switch-on has reached the driver ("": none).
    const char * then_faults;
    /// SIGTERM once the switch-on has reached the driver, instead of waiting for the answer.
    bool stop;
    /// The expected answer code; 0 with an empty text: not checked (a failed motion leaves the
    /// answer as it was in simulation).
    std::int32_t code;
    const char * message;
    /// Trajectory goals the driver gets: the move to the first point, and under force control
    /// the trajectory itself when the switch-on succeeded.
    int goals;
  };

  void run(const ForceCase & c)
  {
    // Each case on its own: an earlier case's failure must not cut this one short.
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<DriverRequest> seen;
    auto pending = forceTrajectoryUntilSwitchedOn(c.faults, seen);
    ASSERT_TRUE(pending.valid());
    if (c.then_faults[0] != '\0') {
      ASSERT_TRUE(rig_->setFaults(c.then_faults));
    }
    if (c.stop) {
      rig_->node().signal(SIGTERM);
      const auto code = rig_->node().waitExit(5s);
      ASSERT_TRUE(code.has_value()) << "the node did not end within 5 s\n" <<
        rig_->node().output();
      EXPECT_EQ(0, *code) << rig_->node().output();
    } else {
      const auto response = answer(pending, 60s);
      ASSERT_TRUE(response) << rig_->node().output();
      if (c.code != 0 || c.message[0] != '\0') {
        EXPECT_EQ(c.code, response->success);
        EXPECT_EQ(c.message, response->message);
      }
    }
    // The switch-off is sent before the answer goes out; a second one would come as soon.
    waitForRequest(seen, [](const DriverRequest & r) {return isSwitch(r, false);}, 10s);
    waitForRequest(seen, [](const DriverRequest &) {return false;}, 1s);
    const auto on = std::find_if(seen.begin(), seen.end(),
        [](const DriverRequest & r) {return isSwitch(r, true);});
    ASSERT_NE(seen.end(), on) << describe(seen);
    const std::vector<DriverRequest> after(on + 1, seen.end());
    EXPECT_EQ(1, countOf(after, [](const DriverRequest & r) {return isSwitch(r, false);}))
      << describe(seen);
    EXPECT_EQ(c.goals, countOf(seen, isGoal)) << describe(seen);
    // Whether the driver took it or not, the switch-off's outcome is logged.
    EXPECT_TRUE(rig_->node().waitFor("switched off after the failed step.", 10s))
      << rig_->node().output();
  }
};

TEST_F(ForceSwitchOff, OneSwitchOffOnEveryWayOutAfterTheSwitchOnWasSent)
{
  const ForceCase cases[] = {
    // The answer comes after the node has given up waiting (5 s); so does the switch-off's.
    {"late switch-on answer", "{late_services: [force_enable], service_delay: 6.0}", "", false,
      TrajectoryTaskCode::FORCE_SWITCH_FAILED, "Open force control switch fail", 1},
    {"refused switch-on", "{refused_services: [force_enable]}", "", false,
      TrajectoryTaskCode::FORCE_SWITCH_FAILED, "Open force control switch fail", 1},
    // The answer comes late enough to refuse the trajectory sent under force control.
    {"failed motion after the switch-on", "{late_services: [force_enable], service_delay: 2.0}",
      "{goal_acceptance: reject}", false, 0, "", 2},
    {"stop during the switch-on wait", "{late_services: [force_enable], service_delay: 3.0}", "",
      true, 0, "", 1},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

}  // namespace
