// The tool against a node written with rclcpp, as the planning node and the simulator are: its
// parameter services, a service and a topic, all served by rclcpp's own executor.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.hpp"
#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "std_msgs/msg/string.hpp"
#include "std_srvs/srv/trigger.hpp"

namespace
{

using namespace std::chrono_literals;
using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
using GoalHandle = rclcpp_action::ServerGoalHandle<FollowJointTrajectory>;

class CliWithRclcppNode : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    rclcpp::init(0, nullptr);
    node_ = std::make_shared<rclcpp::Node>("cli_rclcpp_node");
    node_->declare_parameter("speed", 0.5);
    node_->declare_parameter("frames", std::vector<std::string>{"base", "tool"});
    trigger_ = node_->create_service<std_srvs::srv::Trigger>("/cli_rclcpp/trigger",
        [](const std::shared_ptr<std_srvs::srv::Trigger::Request>,
        std::shared_ptr<std_srvs::srv::Trigger::Response> response) {
          response->success = true;
          response->message = "triggered";
        });
    received_ = node_->create_subscription<std_msgs::msg::String>("/cli_rclcpp/in", 10,
        [](const std_msgs::msg::String::SharedPtr msg) {
          std::lock_guard<std::mutex> lock(mutex_);
          last_ = msg->data;
          cv_.notify_all();
        });
    // Two feedback messages and success; a goal for the joint "hold" runs until it is canceled,
    // one for "reject" is refused.
    action_ = rclcpp_action::create_server<FollowJointTrajectory>(node_, "/cli_rclcpp/follow",
        [](const rclcpp_action::GoalUUID &,
        std::shared_ptr<const FollowJointTrajectory::Goal> goal) {
          const auto & names = goal->trajectory.joint_names;
          return names.size() == 1 && names[0] == "reject" ?
                 rclcpp_action::GoalResponse::REJECT :
                 rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
        },
        [](const std::shared_ptr<GoalHandle>) {return rclcpp_action::CancelResponse::ACCEPT;},
        [](const std::shared_ptr<GoalHandle> goal) {
          std::lock_guard<std::mutex> lock(mutex_);
          workers_.emplace_back([goal]() {execute(goal);});
        });
    ticks_ = node_->create_publisher<std_msgs::msg::String>("/cli_rclcpp/ticks", 10);
    tick_timer_ = node_->create_wall_timer(20ms, []() {
          std_msgs::msg::String m;
          m.data = "tick";
          ticks_->publish(m);
        });
    executor_ = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
    executor_->add_node(node_);
    spin_ = std::thread([]() {executor_->spin();});
  }

  static void execute(const std::shared_ptr<GoalHandle> goal)
  {
    const auto names = goal->get_goal()->trajectory.joint_names;
    const bool hold = names.size() == 1 && names[0] == "hold";
    auto feedback = std::make_shared<FollowJointTrajectory::Feedback>();
    feedback->joint_names = names;
    // Feedback written before the client's reader is discovered is lost to it; a held goal's
    // feedback is not looked at.
    if (!hold) {
      std::unique_lock<std::mutex> lock(mutex_);
      for (int tries = 0; tries < 500 &&
        node_->count_subscribers("/cli_rclcpp/follow/_action/feedback") == 0 && !stopping_;
        ++tries)
      {
        cv_.wait_for(lock, 10ms);
      }
    }
    for (int i = 0; hold || i < 2; ++i) {
      if (goal->is_canceling()) {
        goal->canceled(std::make_shared<FollowJointTrajectory::Result>());
        std::lock_guard<std::mutex> lock(mutex_);
        canceled_ = true;
        cv_.notify_all();
        return;
      }
      feedback->desired.positions.assign(names.size(), i);
      goal->publish_feedback(feedback);
      // Paces the feedback of a held goal; the test never waits on this.
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait_for(lock, 20ms, []() {return stopping_;});
      if (stopping_) {
        break;
      }
    }
    auto result = std::make_shared<FollowJointTrajectory::Result>();
    result->error_string = "followed " + std::to_string(names.size()) + " joints";
    goal->succeed(result);
  }

  static void TearDownTestSuite()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      cv_.notify_all();
    }
    for (auto & w : workers_) {
      w.join();
    }
    executor_->cancel();
    spin_.join();
    executor_.reset();
    trigger_.reset();
    received_.reset();
    action_.reset();
    tick_timer_.reset();
    ticks_.reset();
    node_.reset();
    rclcpp::shutdown();
  }

  static ros2cli_test::ProcessResult ros2(const std::vector<std::string> & args)
  {
    return ros2cli_test::run(ROS2_EXECUTABLE, args, 30s);
  }

  static rclcpp::Node::SharedPtr node_;
  static rclcpp::Service<std_srvs::srv::Trigger>::SharedPtr trigger_;
  static rclcpp::Subscription<std_msgs::msg::String>::SharedPtr received_;
  static rclcpp_action::Server<FollowJointTrajectory>::SharedPtr action_;
  static rclcpp::Publisher<std_msgs::msg::String>::SharedPtr ticks_;
  static rclcpp::TimerBase::SharedPtr tick_timer_;
  static std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  static std::thread spin_;
  static std::vector<std::thread> workers_;
  static bool stopping_;
  static bool canceled_;
  static std::mutex mutex_;
  static std::condition_variable cv_;
  static std::string last_;
};

rclcpp::Node::SharedPtr CliWithRclcppNode::node_;
rclcpp::Service<std_srvs::srv::Trigger>::SharedPtr CliWithRclcppNode::trigger_;
rclcpp::Subscription<std_msgs::msg::String>::SharedPtr CliWithRclcppNode::received_;
rclcpp_action::Server<FollowJointTrajectory>::SharedPtr CliWithRclcppNode::action_;
rclcpp::Publisher<std_msgs::msg::String>::SharedPtr CliWithRclcppNode::ticks_;
rclcpp::TimerBase::SharedPtr CliWithRclcppNode::tick_timer_;
std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> CliWithRclcppNode::executor_;
std::thread CliWithRclcppNode::spin_;
std::vector<std::thread> CliWithRclcppNode::workers_;
bool CliWithRclcppNode::stopping_ = false;
bool CliWithRclcppNode::canceled_ = false;
std::mutex CliWithRclcppNode::mutex_;
std::condition_variable CliWithRclcppNode::cv_;
std::string CliWithRclcppNode::last_;

TEST_F(CliWithRclcppNode, ParametersOfAnRclcppNodeAreReadAndSet)
{
  struct Step
  {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  const std::vector<Step> steps = {
    {{"param", "get", "/cli_rclcpp_node", "speed"}, 0, "Double value is: 0.5\n"},
    {{"param", "get", "/cli_rclcpp_node", "frames"}, 0, "String values are: ['base', 'tool']\n"},
    {{"param", "set", "/cli_rclcpp_node", "speed", "2.0"}, 0, "Set parameter successful\n"},
    // The node refuses a value of another type; nothing changes.
    {{"param", "set", "/cli_rclcpp_node", "speed", "fast"}, 1, "Setting parameter failed: "},
    {{"param", "get", "/cli_rclcpp_node", "speed"}, 0, "Double value is: 2.0\n"},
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
  EXPECT_DOUBLE_EQ(node_->get_parameter("speed").as_double(), 2.0);
}

TEST_F(CliWithRclcppNode, ServiceOfAnRclcppNodeAnswersTheCall)
{
  const auto r = ros2({"service", "call", "/cli_rclcpp/trigger", "std_srvs/srv/Trigger"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("response:\nstd_srvs.srv.Trigger_Response(success=True, "
    "message='triggered')\n"), std::string::npos) << r.out;
}

TEST_F(CliWithRclcppNode, PublishedMessageReachesTheNodesSubscription)
{
  // The tool's writer may match the subscription before the subscription has matched it; the
  // sample reaches the node only when the writer lives on to repeat it, and the default 0.1 s
  // after the last message is too short on a loaded machine (Humble's tool behaves alike).
  const auto r = ros2({"topic", "pub", "--once", "--keep-alive", "5", "/cli_rclcpp/in",
      "std_msgs/msg/String", "{data: from the tool}"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::unique_lock<std::mutex> lock(mutex_);
  EXPECT_TRUE(cv_.wait_for(lock, 20s, []() {return last_ == "from the tool";})) << last_;
}

TEST_F(CliWithRclcppNode, TopicOfAnRclcppNodeIsListedDescribedAndMeasured)
{
  struct Case
  {
    std::vector<std::string> args;
    std::string text;
  };
  const std::vector<Case> cases = {
    {{"topic", "list", "-t"}, "/cli_rclcpp/ticks [std_msgs/msg/String]\n"},
    {{"topic", "info", "/cli_rclcpp/ticks"},
      "Type: std_msgs/msg/String\nPublisher count: 1\nSubscription count: 0\n"},
    {{"node", "list"}, "/cli_rclcpp_node\n"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A listing shows what was discovered within its spin time: ask again until it is there.
    ros2cli_test::ProcessResult r;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
      r = ros2(c.args);
    } while (r.out.find(c.text) == std::string::npos &&
    std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }

  ros2cli_test::Process hz(ROS2_EXECUTABLE, {"topic", "hz", "/cli_rclcpp/ticks"});
  ASSERT_TRUE(hz.wait_for_output("window: ", 30s)) << hz.output_so_far();
  hz.signal(SIGINT);
  const auto r = hz.finish(30s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("average rate: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tmin: "), std::string::npos) << r.out;
}

// A topic that so far has only a subscription (a driver's command input, or a stream whose
// subscriber is discovered before its publisher) already has a type on the graph: the tool takes
// it from the subscription, waits without failing, and shows the messages once a publisher
// appears.
TEST_F(CliWithRclcppNode, TopicWithOnlyASubscriptionIsWaitedOnUntilPublished)
{
  struct Case
  {
    std::string verb;
    std::string text;  ///< on stdout once messages arrive
  };
  const std::vector<Case> cases = {
    {"hz", "window: "},
    {"echo", "data: tick\n---\n"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.verb);
    const std::string topic = "/cli_rclcpp/subscribed_first_" + c.verb;
    auto subscription = node_->create_subscription<std_msgs::msg::String>(topic, 10,
        [](const std_msgs::msg::String::SharedPtr) {});
    ros2cli_test::Process tool(ROS2_EXECUTABLE, {"topic", c.verb, topic});
    // The tool's reader joins ours once it has a type for the topic; nothing signals either
    // that or the tool's end, so both are polled.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!tool.exited() && node_->count_subscribers(topic) < 2 &&
      std::chrono::steady_clock::now() < deadline)
    {
      std::this_thread::sleep_for(10ms);
    }
    if (tool.exited() || node_->count_subscribers(topic) < 2) {
      tool.signal(SIGINT);
      const auto r = tool.finish(30s);
      FAIL() << "no reader on " << topic << " (exit code " << r.exit_code << "):\n" << r.out <<
        r.err;
    }

    auto publisher = node_->create_publisher<std_msgs::msg::String>(topic, 10);
    auto timer = node_->create_wall_timer(20ms, [publisher]() {
          std_msgs::msg::String m;
          m.data = "tick";
          publisher->publish(m);
        });
    EXPECT_TRUE(tool.wait_for_output(c.text, 30s)) << tool.output_so_far();
    tool.signal(SIGINT);
    const auto r = tool.finish(30s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

TEST_F(CliWithRclcppNode, ActionGoalOfAnRclcppServerShowsFeedbackAndResult)
{
  const auto r = ros2({"action", "send_goal", "/cli_rclcpp/follow",
      "control_msgs/action/FollowJointTrajectory", "{trajectory: {joint_names: [j1]}}",
      "--feedback"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Goal accepted with ID: "), std::string::npos) << r.out;
  const auto first = r.out.find("Feedback:\n");
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Feedback:\n", first + 1), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Result:\n    error_code: 0\nerror_string: followed 1 joints\n\n"
    "Goal finished with status: SUCCEEDED\n"), std::string::npos) << r.out;
}

TEST_F(CliWithRclcppNode, RejectedGoalEndsWithAFailure)
{
  const auto r = ros2({"action", "send_goal", "/cli_rclcpp/follow",
      "control_msgs/action/FollowJointTrajectory", "{trajectory: {joint_names: [reject]}}"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.out.find("Goal was rejected.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Goal accepted"), std::string::npos) << r.out;
}

TEST_F(CliWithRclcppNode, InterruptedGoalIsCanceledOnTheServer)
{
  ros2cli_test::Process send(ROS2_EXECUTABLE, {"action", "send_goal", "/cli_rclcpp/follow",
      "control_msgs/action/FollowJointTrajectory", "{trajectory: {joint_names: [hold]}}"});
  ASSERT_TRUE(send.wait_for_output("Goal accepted with ID: ", 30s)) << send.output_so_far();
  send.signal(SIGINT);
  const auto r = send.finish(30s);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.out.find("Canceling goal...\nGoal canceled.\n"), std::string::npos) << r.out;
  std::unique_lock<std::mutex> lock(mutex_);
  EXPECT_TRUE(cv_.wait_for(lock, 20s, []() {return canceled_;}));
}

}  // namespace
