// Bad input gets one clear line on stderr, a non-zero exit and nothing published or written.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_process.hpp"

namespace fs = std::filesystem;

namespace
{

struct ErrorCase
{
  std::vector<std::string> args;
  int exit_code;
  std::string stderr_text;
};

class CliErrors : public ::testing::Test
{
protected:
  void SetUp() override
  {
    root_ = fs::temp_directory_path() / ("ros2cli_errors_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "existing");
  }
  void TearDown() override {fs::remove_all(root_);}

  void check(const std::vector<ErrorCase> & cases)
  {
    for (const auto & c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      const auto r = ros2cli_test::run(ROS2_EXECUTABLE, c.args);
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
      EXPECT_NE(r.err.find(c.stderr_text), std::string::npos) << r.err;
      // One line, and nothing on stdout: no "publisher: beginning loop", no request sent.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }

  fs::path root_;
};

TEST_F(CliErrors, OfflineCommandsRefuseBadInput)
{
  const std::string existing = (root_ / "existing").string();
  check({
    {{"bag", "info", (root_ / "missing").string()}, 1, "Could not read metadata"},
    {{"bag", "play", existing}, 2, "invalid choice: 'play'"},
    {{"nonsense"}, 2, "invalid choice: 'nonsense'"},
  });
}

#ifdef ROS2CLI_HAVE_RCLCPP
TEST_F(CliErrors, RecorderRefusesAnExistingBagAndAMissingTopicList)
{
  const std::string existing = (root_ / "existing").string();
  check({
    {{"bag", "record", "-o", existing, "/a"}, 1,
      "[ERROR] [ros2bag]: Output folder '" + existing + "' already exists."},
    {{"bag", "record", "-o", (root_ / "new").string()}, 1,
      "Must specify topic(s), --regex or --all"},
    {{"bag", "record", "-a", "/a", "-o", (root_ / "new").string()}, 1,
      "Must specify only one option"},
  });
  EXPECT_TRUE(fs::is_empty(root_ / "existing"));
  EXPECT_FALSE(fs::exists(root_ / "new"));
}

TEST_F(CliErrors, TypesAndValuesAreCheckedBeforeAnythingIsSent)
{
  check({
    {{"topic", "pub", "--once", "/t", "std_msgs/msg/NoSuch", "{}"}, 1,
      "The passed message type is invalid"},
    {{"topic", "pub", "--once", "/t", "no_pkg/msg/X", "{}"}, 1, "package 'no_pkg' not found"},
    {{"topic", "pub", "--once", "/t", "std_msgs/msg/String", "{dta: x}"}, 1,
      "Failed to populate field: field 'dta' does not exist in std_msgs/msg/String"},
    {{"topic", "pub", "--once", "/t", "std_msgs/msg/UInt8", "{data: 300}"}, 1,
      "out of range for uint8"},
    {{"topic", "pub", "--once", "/t", "std_msgs/msg/String", "[1, 2]"}, 1,
      "needs to be a dictionary"},
    {{"topic", "pub", "-r", "fast", "/t", "std_msgs/msg/String"}, 2, "invalid float value"},
    {{"topic", "pub", "/t"}, 2, "the following arguments are required"},
    {{"topic", "echo", "/t", "std_msgs/msg/Nope"}, 1, "The passed message type is invalid"},
    {{"service", "call", "/s", "std_srvs/srv/NoSuch", "{}"}, 1,
      "The passed service type is invalid"},
    {{"service", "call", "/s", "std_msgs/msg/String", "{}"}, 1,
      "The passed service type is invalid"},
    {{"service", "call", "/s", "std_srvs/srv/SetBool", "{data: maybe}"}, 1,
      "field 'data': expected a boolean"},
    {{"action", "send_goal", "/a", "control_msgs/action/Nope", "{}"}, 1,
      "The passed action type is invalid"},
    {{"action", "send_goal", "/a", "control_msgs/action/FollowJointTrajectory",
        "{trajectory: {points: [{positions: [1, x]}]}}"}, 1,
      "field 'trajectory.points[0].positions[1]'"},
    {{"topic", "frobnicate"}, 2, "invalid choice: 'frobnicate'"},
  });
}
#endif

}  // namespace
