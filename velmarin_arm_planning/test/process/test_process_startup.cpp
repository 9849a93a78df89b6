// Start-up of the node process against a stand-in DH-table service: what it writes, in which
// order, what it builds from the configuration, and how it stops.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <rcl_interfaces/srv/get_parameters.hpp>

#include "process_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FakeDhServer;
using test_support::NodeProcess;

namespace
{
const char kSimulationBanner[] = "\033[42m initRosNode simulation robot success\033[0m";

/// Message texts of the numbered log lines, continuation lines joined to their message.
std::vector<std::string> logMessages(const std::string & output)
{
  std::vector<std::string> messages;
  std::istringstream in(output);
  std::string line;
  const std::regex numbered(R"(^[ \d]{3} \[[A-Z]+\] (.*)$)");
  bool in_message = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, numbered)) {
      messages.push_back(m[1]);
      in_message = true;
    } else if (in_message && !line.empty() && (line[0] == ' ' || line[0] == '-' ||
      std::isdigit(static_cast<unsigned char>(line[0]))))
    {
      messages.back() += "\n" + line;
    } else {
      in_message = false;
    }
  }
  return messages;
}

std::string readFile(const std::string & path)
{
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Startup : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dir_ = fs::temp_directory_path() /
      ("velmarin_startup_" + std::to_string(::getpid()) + "_" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {fs::remove_all(dir_);}

  std::string file(const std::string & name, const std::string & text)
  {
    const auto path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  /// Stops the running node with `sig` and expects an orderly exit with code 0.
  static void stopCleanly(NodeProcess & node, int sig)
  {
    node.signal(sig);
    const auto code = node.waitExit(20s);
    ASSERT_TRUE(code.has_value()) << node.output();
    EXPECT_EQ(0, *code) << node.output();
  }

  fs::path dir_;
};
}  // namespace

TEST_F(Startup, WithoutConfigurationEveryStepAppearsInOrder)
{
  FakeDhServer driver(test_support::sampleDhArrays());
  NodeProcess node({}, test_support::defaultLogEnv());
  ASSERT_TRUE(node.waitFor(kSimulationBanner, 60s)) << node.output();
  stopCleanly(node, SIGINT);
  const std::string out = node.output();

  // The logger's notes, the first line, the (empty) argument listing and the thread line.
  const std::string head =
    "environment variable SPDLOG_STDOUT is not set, and set true\n"
    "environment variable SPDLOG_SYSTEMD is not set, and set false\n"
    "environment variable SPDLOG_LEVEL is not set, and set default level\n"
    "  1 [INFO] start robot avoid obstacle node\n"
    "custom_arguments:\n"
    "main threadid ============================> ";
  EXPECT_EQ(head, out.substr(0, head.size()));

  // Every key at its default, in read order, between the two banners.
  const auto messages = logMessages(out);
  const auto start = std::find(
    messages.begin(), messages.end(), "\033[42m ==================para2 start==================\033[0m");
  ASSERT_NE(messages.end(), start);
  std::string transcript;
  for (auto it = start; it != messages.end(); ++it) {
    transcript += *it + "\n";
    if (it->find("para2 end") != std::string::npos) {
      break;
    }
  }
  EXPECT_EQ(readFile(test_support::env("VELMARIN_TEST_DATA") + "/config_defaults_transcript.txt"),
    transcript);
  // The default description directory does not exist here: no joints, and construction ends.
  EXPECT_EQ(1, node.count("[INFO] n_dof <=0\n"));
  EXPECT_EQ(0, node.count("position limit: "));
  // The read-in starts with the second numbered line, after the thread line.
  const auto read_in = out.find("  2 [INFO] \033[42m ==================para2 start");
  ASSERT_NE(std::string::npos, read_in);
  EXPECT_LT(out.find("main threadid"), read_in);

  EXPECT_EQ(1, node.count(kSimulationBanner));
  EXPECT_EQ(1, node.count("[INFO] spinThread start\n"));
  EXPECT_EQ(1, node.count("[INFO] spinThread3 start\n"));
}

TEST_F(Startup, SampleArmBuildsTheSceneAndPublishesItsDescription)
{
  FakeDhServer driver(test_support::sampleDhArrays());
  NodeProcess node({"--robot-para-file", test_support::configFile("sim_robot.yaml")});
  ASSERT_TRUE(node.waitFor(kSimulationBanner, 60s)) << node.output();

  const auto messages = logMessages(node.output());
  const auto limits = std::find(messages.begin(), messages.end(), "position limit: ");
  ASSERT_NE(messages.end(), limits) << node.output();
  ASSERT_GE(messages.end() - limits, 14);
  const std::regex pair_line(R"(^-?[\d.e+-]+, -?[\d.e+-]+$)");
  for (int i = 1; i <= 6; ++i) {
    EXPECT_TRUE(std::regex_match(*(limits + i), pair_line)) << *(limits + i);
  }
  EXPECT_EQ("max velocity and acc: ", *(limits + 7));
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(0u, (limits + 7 + i)->rfind("the " + std::to_string(i) + " axis vmax: ", 0))
      << *(limits + 7 + i);
  }
  EXPECT_EQ(0, node.count("n_dof <=0"));
  EXPECT_EQ(0, node.count("is not equal n_dof"));

  // The description parameter of "node1" is set by the 1 s timer once the loop runs.
  auto client = driver.node()->create_client<rcl_interfaces::srv::GetParameters>(
    "/node1/get_parameters");
  ASSERT_TRUE(client->wait_for_service(20s));
  std::string description;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (description.empty() && std::chrono::steady_clock::now() < deadline) {
    auto request = std::make_shared<rcl_interfaces::srv::GetParameters::Request>();
    request->names = {"/velmarinpro_robot_description"};
    auto future = client->async_send_request(request);
    // The reply is delivered by the stand-in driver's own spin thread.
    if (future.wait_for(5s) == std::future_status::ready) {
      const auto response = future.get();
      if (!response->values.empty() &&
        response->values[0].type == rcl_interfaces::msg::ParameterType::PARAMETER_STRING)
      {
        description = response->values[0].string_value;
      }
    }
    if (description.empty()) {
      // The timer has not fired yet: ask again shortly, up to the deadline.
      std::this_thread::sleep_for(250ms);
    }
  }
  EXPECT_NE(std::string::npos, description.find("<robot name=\"rm_arm\"")) << description;

  stopCleanly(node, SIGTERM);
  EXPECT_EQ(1, node.count(kSimulationBanner));
}

TEST_F(Startup, DhRowsReachTheSceneInDriverOrder)
{
  // The driver sends alpha, a, theta offset, d; the scene must receive alpha, a, d, theta offset.
  // Sent as they are, the table agrees with the URDF; with the last two swapped it does not.
  auto swapped = test_support::sampleDhArrays();
  std::swap(swapped[2], swapped[3]);
  struct Case
  {
    const char * label;
    std::vector<std::vector<double>> arrays;
    const char * expected;
  };
  const std::vector<Case> cases = {
    {"as the driver sends them", test_support::sampleDhArrays(), "DH table agrees with the URDF"},
    {"last two swapped", swapped, "DH TABLE DISAGREES WITH THE URDF"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    FakeDhServer driver(c.arrays);
    NodeProcess node({"--robot-para-file", test_support::configFile("sim_robot.yaml")});
    ASSERT_TRUE(node.waitFor(kSimulationBanner, 60s)) << node.output();
    EXPECT_EQ(1, node.count(c.expected)) << node.output();
    stopCleanly(node, SIGINT);
  }
}

TEST_F(Startup, CommandLineAndLayeredFiles)
{
  const auto a = file("a.yaml", "robot_avoid_obstacle:\n  cameras_num: 1\n");
  const auto missing = (dir_ / "missing.yaml").string();
  const auto b = file("b.yaml", "point_clouds:\n  mean_K: 7\n");
  FakeDhServer driver(test_support::sampleDhArrays());
  NodeProcess node(
    {"--robot-para-file", a, "--robot-para-file", missing, "--robot-description-file", b,
      "plain", "--robot-para-file"});
  ASSERT_TRUE(node.waitFor(kSimulationBanner, 60s)) << node.output();
  stopCleanly(node, SIGINT);
  const std::string out = node.output();

  // ROS arguments (the last option has no value, so it is one), then the file list.
  const std::string listing = "plain\n--robot-para-file\ncustom_arguments:\n" + a + "\n" +
    missing + "\n" + b + "\n";
  EXPECT_NE(std::string::npos, out.find(listing)) << out;
  // Loading stops at the missing file: b is never read.
  EXPECT_EQ(1, node.count("Failed to load YAML file: "));
  EXPECT_EQ(1, node.count("[INFO] cameras_num_: 1\n"));
  EXPECT_EQ(1, node.count("[INFO] mean_K_ not found, default: 25\n"));
}

// A stop at any moment of the start ends the process as a stop: code 0 and a line that says the
// start was stopped, never a failed start. The start is held at each point where a stop used to
// be lost or taken for a failure, and the signal is sent while it waits there: before any
// library of the process is initialised, before rclcpp::init (shutting down a context that is
// not initialised does nothing, so a stop there was lost on genuine rclcpp), after it, once the
// arm's DH table is in (what is made after a shutdown fails), and after construction. A stop
// while the node waits for the DH table keeps its own end (DhFailures).
TEST_F(Startup, AStopAtAnyMomentOfTheStartEndsAsAStop)
{
  struct Case
  {
    const char * point;
    int sig;
    const char * line;  // what the last line must begin with
  };
  const std::string stopped = "the start was stopped by a signal ";
  const std::vector<Case> cases = {
    {"before-main", SIGTERM, "before ROS was initialised"},
    {"before-ros-init", SIGINT, "before ROS was initialised"},
    {"after-ros-init", SIGTERM, "while the node was being built"},
    // What construction makes after the shutdown may fail or not: either way it is the stop.
    {"after-dh-table", SIGTERM, ""},
    {"before-run", SIGINT, "before the node ran"},
  };
  FakeDhServer driver(test_support::sampleDhArrays());
  for (const auto & c : cases) {
    SCOPED_TRACE(c.point);
    NodeProcess node(
      {"--robot-para-file", test_support::configFile("sim_robot.yaml")},
      {{"VELMARIN_START_HOLD", c.point}});
    ASSERT_TRUE(node.waitFor(std::string("start held at ") + c.point, 60s)) << node.output();
    node.signal(c.sig);
    const auto code = node.waitExit(30s);
    ASSERT_TRUE(code.has_value()) << node.output();
    EXPECT_EQ(0, *code) << node.output();
    const std::string out = node.output();
    EXPECT_NE(std::string::npos, out.find(stopped + c.line)) << out;
    EXPECT_NE(std::string::npos, out.find(", the node ends\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("start-up failed")) << out;
    EXPECT_EQ(0, node.count("initRosNode simulation robot success")) << out;
  }
}
