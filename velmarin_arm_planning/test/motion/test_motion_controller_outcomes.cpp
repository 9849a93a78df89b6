// A joint goal on "/move_to_goal" against a scripted trajectory controller: success, rejection,
// abort with an error code, and silence (time-out, after which the goal is cancelled). The node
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

#include <control_msgs/action/follow_joint_trajectory.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>

#include "process_support.hpp"

using namespace std::chrono_literals;
using test_support::FakeDhServer;
using test_support::NodeProcess;

namespace
{

using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
using ServerGoalHandle = rclcpp_action::ServerGoalHandle<FollowJointTrajectory>;

enum class Behaviour { SUCCEED, REJECT, ABORT, SILENT };

/// The arm's trajectory controller, with a scripted answer per goal.
class ScriptedController
{
public:
  ScriptedController()
  {
    node_ = std::make_shared<rclcpp::Node>("scripted_controller");
    server_ = rclcpp_action::create_server<FollowJointTrajectory>(
      node_, "/rm_65/follow_joint_trajectory",
      [this](const rclcpp_action::GoalUUID &, std::shared_ptr<const FollowJointTrajectory::Goal> goal) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++goals_;
        points_ = goal->trajectory.points.size();
        return behaviour_ == Behaviour::REJECT ? rclcpp_action::GoalResponse::REJECT :
        rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
      },
      [this](const std::shared_ptr<ServerGoalHandle>) {
        ++cancels_;
        return rclcpp_action::CancelResponse::ACCEPT;
      },
      [this](const std::shared_ptr<ServerGoalHandle> handle) {
        // Answer off the executor thread, as a controller runs the trajectory elsewhere.
        std::thread([this, handle]() {execute(handle);}).detach();
      });
    executor_.add_node(node_);
    spinner_ = std::thread([this]() {executor_.spin();});
  }

  ~ScriptedController()
  {
    stop_ = true;
    executor_.cancel();
    spinner_.join();
    // Let detached executions see stop_ before the server goes.
    std::this_thread::sleep_for(200ms);
  }

  void setBehaviour(Behaviour behaviour)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = behaviour;
  }

  int goals() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return goals_;
  }
  std::size_t lastPoints() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return points_;
  }
  int cancels() const {return cancels_;}

private:
  void execute(const std::shared_ptr<ServerGoalHandle> & handle)
  {
    Behaviour behaviour;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      behaviour = behaviour_;
    }
    auto result = std::make_shared<FollowJointTrajectory::Result>();
    switch (behaviour) {
      case Behaviour::SUCCEED:
        result->error_code = FollowJointTrajectory::Result::SUCCESSFUL;
        handle->succeed(result);
        return;
      case Behaviour::ABORT:
        result->error_code = FollowJointTrajectory::Result::PATH_TOLERANCE_VIOLATED;
        handle->abort(result);
        return;
      default:
        break;
    }
    // Silent: no answer until the goal is cancelled (bounded, so the thread always ends).
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      if (handle->is_canceling()) {
        result->error_code = FollowJointTrajectory::Result::SUCCESSFUL;
        handle->canceled(result);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  rclcpp::Node::SharedPtr node_;
  rclcpp_action::Server<FollowJointTrajectory>::SharedPtr server_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread spinner_;
  mutable std::mutex mutex_;
  Behaviour behaviour_ = Behaviour::SUCCEED;
  int goals_ = 0;
  std::size_t points_ = 0;
  std::atomic<int> cancels_{0};
  std::atomic<bool> stop_{false};
};

bool waitForSubscriber(rclcpp::Node & node, const std::string & topic, std::chrono::seconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (node.count_subscribers(topic) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    // Graph discovery has no event to wait on here; poll it with a bound.
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

struct OutcomeCase
{
  const char * name;
  Behaviour behaviour;
  std::vector<std::string> lines;  // expected in the node's output, in this order
  std::chrono::seconds within;
};

TEST(MotionControllerOutcomes, MoveToGoalReportsEachOutcome)
{
  FakeDhServer driver(test_support::sampleDhArrays());
  ScriptedController controller;
  NodeProcess node({"--robot-para-file", test_support::configFile("sim_robot.yaml")});
  ASSERT_TRUE(node.waitFor("spinThread3 start", 60s)) << node.output();

  auto probe = std::make_shared<rclcpp::Node>("move_to_goal_probe");
  auto goals = probe->create_publisher<std_msgs::msg::Float64MultiArray>("/move_to_goal", 10);
  ASSERT_TRUE(waitForSubscriber(*probe, "/move_to_goal", 30s));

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
    goals->publish(goal);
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

TEST(MotionControllerOutcomes, WrongGoalSizeSendsNothing)
{
  FakeDhServer driver(test_support::sampleDhArrays());
  ScriptedController controller;
  NodeProcess node({"--robot-para-file", test_support::configFile("sim_robot.yaml")});
  ASSERT_TRUE(node.waitFor("spinThread3 start", 60s)) << node.output();
  auto probe = std::make_shared<rclcpp::Node>("move_to_goal_probe");
  auto goals = probe->create_publisher<std_msgs::msg::Float64MultiArray>("/move_to_goal", 10);
  ASSERT_TRUE(waitForSubscriber(*probe, "/move_to_goal", 30s));
  std_msgs::msg::Float64MultiArray goal;
  goal.data = {0.1, 0.2, 0.3, 0.4, 0.5};
  goals->publish(goal);
  ASSERT_TRUE(node.waitFor("Error, recieve goal size is not right!!!", 30s)) << node.output();
  EXPECT_EQ(node.count("octomap_pc_robot_filter_->points.size"), 0);
  EXPECT_EQ(controller.goals(), 0);
}

}  // namespace
