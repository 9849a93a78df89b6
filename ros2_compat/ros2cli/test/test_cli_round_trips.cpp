// The tool against a small peer process, as a user types the commands.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli_process.hpp"

namespace
{

using namespace std::chrono_literals;
using ros2cli_test::Process;
using ros2cli_test::ProcessResult;

class CliRoundTrips : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    peer_ = std::make_unique<Process>(TEST_PEER_EXECUTABLE, std::vector<std::string>{});
    ASSERT_TRUE(peer_->wait_for_output("ready\n", 30s)) << "the test peer did not start: " <<
      peer_->output_so_far();
  }
  static void TearDownTestSuite()
  {
    peer_->signal(SIGTERM);
    peer_->finish(10s);
    peer_.reset();
  }

  static ProcessResult ros2(const std::vector<std::string> & args)
  {
    return ros2cli_test::run(ROS2_EXECUTABLE, args, 30s);
  }

  static std::unique_ptr<Process> peer_;
};

std::unique_ptr<Process> CliRoundTrips::peer_;

TEST_F(CliRoundTrips, PublishedNestedMessageIsEchoedFieldByField)
{
  Process echo(ROS2_EXECUTABLE,
    {"topic", "echo", "/cli_test/pose", "geometry_msgs/msg/PoseStamped", "--once"});
  // pub --once waits for the echo's subscription before it publishes, and stays long enough
  // for the echo to have matched it too (the default 0.1 s is too short on a loaded machine).
  const auto pub = ros2({"topic", "pub", "--once", "--keep-alive", "5", "/cli_test/pose",
      "geometry_msgs/msg/PoseStamped",
      "{header: {stamp: {sec: 7, nanosec: 9}, frame_id: tool}, "
      "pose: {position: {x: 1.5, y: -2.0}, orientation: {w: 1.0}}}"});
  EXPECT_EQ(pub.exit_code, 0) << pub.err;
  EXPECT_NE(pub.out.find("publisher: beginning loop\npublishing #1: "
    "geometry_msgs.msg.PoseStamped(header=std_msgs.msg.Header("), std::string::npos) << pub.out;
  const auto got = echo.finish(30s);
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out,
    "header:\n  stamp:\n    sec: 7\n    nanosec: 9\n  frame_id: tool\n"
    "pose:\n  position:\n    x: 1.5\n    y: -2.0\n    z: 0.0\n"
    "  orientation:\n    x: 0.0\n    y: 0.0\n    z: 0.0\n    w: 1.0\n---\n");
}

TEST_F(CliRoundTrips, ServiceCallPrintsRequestAndResponse)
{
  struct Case
  {
    std::string values;
    std::string request;
    std::string response;
  };
  const std::vector<Case> cases = {
    {"{data: true}", "std_srvs.srv.SetBool_Request(data=True)",
      "std_srvs.srv.SetBool_Response(success=True, message='switched on')"},
    {"{data: false}", "std_srvs.srv.SetBool_Request(data=False)",
      "std_srvs.srv.SetBool_Response(success=False, message='switched off')"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.values);
    const auto r = ros2({"service", "call", "/cli_test/set_bool", "std_srvs/srv/SetBool",
        c.values});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The wait line appears only when the server is not matched at the first look.
    std::string out = r.out;
    const std::string waiting = "waiting for service to become available...\n";
    if (out.rfind(waiting, 0) == 0) {
      out = out.substr(waiting.size());
    }
    EXPECT_EQ(out,
      "requester: making request: " + c.request + "\n\nresponse:\n" + c.response + "\n\n");
  }
}

TEST_F(CliRoundTrips, ActionGoalShowsFeedbackAndResult)
{
  const auto r = ros2({"action", "send_goal", "/cli_test/follow",
      "control_msgs/action/FollowJointTrajectory", "{trajectory: {joint_names: [j1, j2]}}",
      "--feedback"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string & out = r.out;
  EXPECT_NE(out.find("Sending goal:\n     trajectory:\n  header:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Goal accepted with ID: "), std::string::npos) << out;
  // Two feedback messages of this goal, in order.
  const auto first = out.find("Feedback:\n    header:\n");
  ASSERT_NE(first, std::string::npos) << out;
  const auto second = out.find("Feedback:\n", first + 1);
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_NE(out.find("desired:\n  positions:\n  - 0.5\n  - 0.5\n", first), std::string::npos);
  EXPECT_NE(out.find("desired:\n  positions:\n  - 1.5\n  - 1.5\n", second), std::string::npos);
  const std::string tail = "Result:\n    error_code: 0\nerror_string: moved 2 joints\n\n"
    "Goal finished with status: SUCCEEDED\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST_F(CliRoundTrips, ParametersAreListedReadAndSet)
{
  struct Step
  {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  // In order: the sets change what later gets read.
  const std::vector<Step> steps = {
    {{"param", "list", "/cli_test_peer"}, 0, "  ids\n  name\n  speed\n"},
    {{"param", "get", "/cli_test_peer", "speed"}, 0, "Double value is: 1.5\n"},
    {{"param", "get", "/cli_test_peer", "ids"}, 0, "Integer values are: array('q', [1, 2])\n"},
    {{"param", "set", "/cli_test_peer", "speed", "0.25"}, 0, "Set parameter successful\n"},
    {{"param", "get", "/cli_test_peer", "speed"}, 0, "Double value is: 0.25\n"},
    {{"param", "set", "/cli_test_peer", "name", "gripper"}, 0, "Set parameter successful\n"},
    {{"param", "get", "/cli_test_peer", "name", "--hide-type"}, 0, "gripper\n"},
    {{"param", "set", "/cli_test_peer", "speed", "fast"}, 1,
      "Setting parameter failed: Wrong parameter type"},
    {{"param", "get", "/cli_test_peer", "speed"}, 0, "Double value is: 0.25\n"},
    {{"param", "get", "/cli_test_peer", "missing"}, 1, "Parameter not set.\n"},
    {{"param", "get", "/no_such_node", "x", "--spin-time", "0.5"}, 1, ""},
  };
  for (const auto & s : steps) {
    SCOPED_TRACE(::testing::PrintToString(s.args));
    const auto r = ros2(s.args);
    EXPECT_EQ(r.exit_code, s.exit_code) << r.err;
    // A whole line is compared exactly; a refusal only up to the server's own reason.
    if (!s.out.empty() && s.out.back() != '\n') {
      EXPECT_EQ(r.out.rfind(s.out, 0), 0u) << r.out;
    } else {
      EXPECT_EQ(r.out, s.out);
    }
  }
}

TEST_F(CliRoundTrips, GraphListsShowThePeer)
{
  struct Case
  {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
    {{"node", "list"}, "/cli_test_peer\n"},
    {{"service", "list", "-t"}, "/cli_test/set_bool [std_srvs/srv/SetBool]\n"},
    {{"service", "list"}, "/cli_test_peer/get_parameters\n"},
    {{"action", "list", "-t"}, "/cli_test/follow [control_msgs/action/FollowJointTrajectory]\n"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A listing shows what was discovered within its spin time; ask again until the peer is
    // there (or the deadline passes), as a user would.
    ProcessResult r;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
      r = ros2(c.args);
    } while (r.out.find(c.line) == std::string::npos && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    // Hidden action services stay out of the service list.
    EXPECT_EQ(r.out.find("_action"), std::string::npos) << r.out;
  }
}

}  // namespace
