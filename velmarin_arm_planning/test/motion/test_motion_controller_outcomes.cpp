// A joint goal on "/move_to_goal" against a scripted trajectory controller: success, rejection,
// abort with an error code, and silence (time-out, after which the goal is cancelled); before
// them, a short joint state and a goal of the wrong size, which send nothing. The node
// runs as its own process in simulation mode; this test plays the arm driver's DH service and the
// controller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>

#include "motion/scripted_controller.hpp"
#include "process_support.hpp"

using namespace std::chrono_literals;
using test_support::FakeDhServer;
using test_support::Behaviour;
using test_support::NodeProcess;
using test_support::ScriptedController;
using test_support::waitForSubscriber;

namespace
{

struct OutcomeCase
{
  const char * name;
  Behaviour behaviour;
  std::vector<std::string> lines;  // each expected once more in the node's output
  std::chrono::seconds within;
};

TEST(MotionControllerOutcomes, MoveToGoalRefusesBadInputAndReportsEachOutcome)
{
  FakeDhServer driver(test_support::sampleDhArrays());
  ScriptedController controller;
  NodeProcess node({"--robot-para-file", test_support::configFile("sim_robot.yaml")});
  ASSERT_TRUE(node.waitFor("spinThread3 start", 60s)) << node.output();

  auto probe = std::make_shared<rclcpp::Node>("move_to_goal_probe");
  auto goals = probe->create_publisher<std_msgs::msg::Float64MultiArray>("/move_to_goal", 10);
  auto joints = probe->create_publisher<sensor_msgs::msg::JointState>("/joint_states", 3);
  ASSERT_TRUE(waitForSubscriber(*probe, "/move_to_goal", 30s));
  ASSERT_TRUE(waitForSubscriber(*probe, "/joint_states", 30s));

  {
    SCOPED_TRACE("refused inputs");
    // A joint state with fewer positions than joints is ignored, with a line saying so.
    sensor_msgs::msg::JointState state;
    state.position = {0.1, 0.2, 0.3, 0.4, 0.5};
    joints->publish(state);
    EXPECT_TRUE(node.waitFor("joint state ignored: 5 positions for 6 joints", 30s))
      << node.output();
    // A goal of the wrong size is refused before the obstacle map is touched.
    std_msgs::msg::Float64MultiArray goal;
    goal.data = {0.1, 0.2, 0.3, 0.4, 0.5};
    goals->publish(goal);
    ASSERT_TRUE(node.waitFor("Error, recieve goal size is not right!!!", 30s)) << node.output();
    EXPECT_EQ(node.count("octomap_pc_robot_filter_->points.size"), 0);
    EXPECT_EQ(controller.goals(), 0);
  }

  const std::vector<OutcomeCase> cases = {
    {"success", Behaviour::SUCCEED,
      {"\033[42m runPipeLine success, start move!\033[0m", "send goal",
        "Goal accepted by server, waiting for result", "\033[42m arrive the goal point\033[0m",
        "controller_error_code_: 0"}, 30s},
    {"rejection", Behaviour::REJECT,
      {"send goal", "Goal was rejected by server", "robot cmd was rejected!"}, 30s},
    {"abort with an error code", Behaviour::ABORT,
      {"send goal", "\033[41m ERROR: controller run failed!\033[0m", "controller_error_code_: -4"},
      30s},
    {"silence", Behaviour::SILENT,
      {"send goal", "Goal accepted by server, waiting for result", "robot move time out!"}, 45s},
  };
  // No joint state is published: the node plans every motion from its start joints (zeros),
  // so each goal is a real move.
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    controller.setBehaviour(c.behaviour);
    std_msgs::msg::Float64MultiArray goal;
    goal.data = {0.4, 0.2, 0.5, 0.0, 0.3, 0.0};
    const int goals_before = controller.goals();
    std::vector<int> counts_before;
    for (const auto & line : c.lines) {
      counts_before.push_back(node.count(line));
    }
    // The previous goal's task may still be ending after its last line: a goal that finds it
    // running is dropped with a line, and is sent again. The node reports drops at most once a
    // second, so a resend waits past that interval: a second drop is then reported too.
    const char dropped_line[] = "/move_to_goal: arm is busy with another task, goal dropped";
    bool taken = false;
    for (int attempt = 0; attempt < 20 && !taken; ++attempt) {
      const int dropped = node.count(dropped_line);
      goals->publish(goal);
      const auto deadline = std::chrono::steady_clock::now() + c.within;
      while (!taken && node.count(dropped_line) == dropped &&
        std::chrono::steady_clock::now() < deadline)
      {
        taken = node.count(c.lines[0]) > counts_before[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!taken) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      }
    }
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
      ASSERT_TRUE(node.waitFor(c.lines[k], c.within, counts_before[k] + 1))
        << c.lines[k] << "\n" << node.output();
    }
    EXPECT_EQ(controller.goals(), goals_before + 1);
    EXPECT_GT(controller.lastPoints(), 1U);
  }
  // The timed-out goal was cancelled, so the arm stops.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (controller.cancels() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(controller.cancels(), 1);
}

}  // namespace
