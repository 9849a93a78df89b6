// Start-up failures end the process with code 1 and say why: no arm driver, a driver that never
// answers, a configuration value of the wrong type, a missing package index entry.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "process_support.hpp"

using namespace std::chrono_literals;
using test_support::FakeDhServer;
using test_support::NodeProcess;

namespace
{
std::string lastLines(const std::string & out, int n)
{
  std::size_t pos = out.size();
  if (pos > 0 && out[pos - 1] == '\n') {
    --pos;
  }
  for (int i = 0; i < n && pos != std::string::npos && pos > 0; ++i) {
    pos = out.rfind('\n', pos - 1);
  }
  return pos == std::string::npos ? out : out.substr(pos + 1);
}

std::string writeConfig(const std::string & name, const std::string & text)
{
  static const test_support::ScratchDir dir("velmarin_dh");
  const auto path = dir.file(name);
  std::ofstream(path) << text;
  return path;
}
}  // namespace

TEST(DhFailures, SignalWhileWaitingForTheDriverEndsWithCodeOne)
{
  NodeProcess node({});
  // The first note comes after the first 2 s wait.
  ASSERT_TRUE(node.waitFor("[INFO] Service not available, waiting again...", 30s)) << node.output();
  node.signal(SIGTERM);
  const auto code = node.waitExit(20s);
  ASSERT_TRUE(code.has_value()) << node.output();
  EXPECT_EQ(1, *code);
  const std::string tail = lastLines(node.output(), 2);
  EXPECT_NE(std::string::npos,
    tail.find("[ERROR] Interrupted while waiting for the service. Exiting.\n")) << tail;
  EXPECT_NE(std::string::npos,
    tail.find("[ERROR] Cannot get arm MDH paras. Please reboot service.\n")) << tail;
  EXPECT_EQ(0, node.count("initRosNode"));
}

TEST(DhFailures, DriverThatNeverAnswersTimesOut)
{
  FakeDhServer driver(test_support::sampleDhArrays(), true);
  NodeProcess node({});
  ASSERT_TRUE(driver.waitForRequest(30s)) << node.output();
  const auto code = node.waitExit(30s);
  ASSERT_TRUE(code.has_value()) << node.output();
  EXPECT_EQ(1, *code);
  const std::string tail = lastLines(node.output(), 2);
  EXPECT_NE(std::string::npos,
    tail.find("[ERROR] Failed to call service getArmdhparas_service or timeout.\n")) << tail;
  EXPECT_NE(std::string::npos,
    tail.find("[ERROR] Cannot get arm MDH paras. Please reboot service.\n")) << tail;
}

TEST(DhFailures, UnusableStartInputsAreReportedWithCodeOne)
{
  const auto wrong_type = writeConfig("wrong_type.yaml", "robot_avoid_obstacle:\n  cameras_num: three\n");
  const auto plain_section = writeConfig("plain.yaml", "robot_avoid_obstacle: 5\n");
  struct Case
  {
    const char * label;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char * line;
  };
  const std::vector<Case> cases = {
    {"text for a number", {"--robot-para-file", wrong_type}, {}, "[ERROR] node start-up failed: "},
    {"section that is a plain value", {"--robot-para-file", plain_section}, {},
      "[ERROR] node start-up failed: "},
    {"package not in the index", {}, {{"AMENT_PREFIX_PATH", "/nonexistent_prefix"}},
      "[ERROR] node start-up failed: "},
    {"malformed ROS arguments", {"--ros-args", "-r"}, {}, "[ERROR] rclcpp init failed: "},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    NodeProcess node(c.args, c.env);
    const auto code = node.waitExit(30s);
    ASSERT_TRUE(code.has_value()) << node.output();
    EXPECT_EQ(1, *code) << node.output();
    EXPECT_NE(std::string::npos, lastLines(node.output(), 1).find(c.line)) << node.output();
  }
}
