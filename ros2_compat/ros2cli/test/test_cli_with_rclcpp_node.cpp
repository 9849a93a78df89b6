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
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"
#include "std_srvs/srv/trigger.hpp"

namespace
{

using namespace std::chrono_literals;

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
    executor_ = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
    executor_->add_node(node_);
    spin_ = std::thread([]() {executor_->spin();});
  }

  static void TearDownTestSuite()
  {
    executor_->cancel();
    spin_.join();
    executor_.reset();
    trigger_.reset();
    received_.reset();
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
  static std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  static std::thread spin_;
  static std::mutex mutex_;
  static std::condition_variable cv_;
  static std::string last_;
};

rclcpp::Node::SharedPtr CliWithRclcppNode::node_;
rclcpp::Service<std_srvs::srv::Trigger>::SharedPtr CliWithRclcppNode::trigger_;
rclcpp::Subscription<std_msgs::msg::String>::SharedPtr CliWithRclcppNode::received_;
std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> CliWithRclcppNode::executor_;
std::thread CliWithRclcppNode::spin_;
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
    {{"param", "set", "/cli_rclcpp_node", "speed", "fast"}, 1, ""},
    {{"param", "get", "/cli_rclcpp_node", "speed"}, 0, "Double value is: 2.0\n"},
  };
  for (const auto & s : steps) {
    SCOPED_TRACE(::testing::PrintToString(s.args));
    const auto r = ros2(s.args);
    EXPECT_EQ(r.exit_code, s.exit_code) << r.err;
    EXPECT_EQ(r.out, s.out);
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
  const auto r = ros2({"topic", "pub", "--once", "/cli_rclcpp/in", "std_msgs/msg/String",
      "{data: from the tool}"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::unique_lock<std::mutex> lock(mutex_);
  EXPECT_TRUE(cv_.wait_for(lock, 20s, []() {return last_ == "from the tool";})) << last_;
}

}  // namespace
