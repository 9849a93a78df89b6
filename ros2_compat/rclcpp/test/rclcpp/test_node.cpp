// Node names and name resolution, remapping from arguments, and local parameters.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rcl_interfaces/msg/log.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"

namespace
{

class NodeTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  }
  void TearDown() override {rclcpp::shutdown();}
};

}  // namespace

TEST_F(NodeTest, NamesAreValidatedAsRclcppDoes)
{
  struct Case
  {
    const char * name;
    const char * ns;
    const char * error_start;   // nullptr: valid
  };
  const Case cases[] = {
    {"good_name", "", nullptr},
    {"good", "relative/ns", nullptr},
    {"bad name", "", "Invalid node name: node name must not contain characters other than "
      "alphanumerics or '_'"},
    {"1st", "", "Invalid node name: node name must not start with a number"},
    {"", "", "Invalid node name: node name must not be empty"},
    {"n", "/trailing/", "Invalid namespace: namespace must not end with a forward slash"},
    {"n", "/a//b", "Invalid namespace: namespace must not contain repeated forward slashes"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in '" + c.ns + "'");
    if (!c.error_start) {
      EXPECT_NO_THROW(std::make_shared<rclcpp::Node>(c.name, c.ns));
      continue;
    }
    try {
      std::make_shared<rclcpp::Node>(c.name, c.ns);
      ADD_FAILURE() << "no exception";
    } catch (const rclcpp::exceptions::NameValidationError & e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error_start, 0), 0u) << e.what();
    }
  }
}

TEST_F(NodeTest, TopicNamesResolveAgainstNamespaceAndNode)
{
  auto node = std::make_shared<rclcpp::Node>("talker", "/robot");
  EXPECT_STREQ(node->get_fully_qualified_name(), "/robot/talker");
  EXPECT_STREQ(node->get_logger().get_name(), "robot.talker");
  struct Case
  {
    const char * in;
    const char * out;
  };
  const Case cases[] = {
    {"chatter", "/robot/chatter"},
    {"/abs/chatter", "/abs/chatter"},
    {"~/private", "/robot/talker/private"},
    {"{node}/x", "/robot/talker/x"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(node->resolve_topic_or_service_name(c.in, false), c.out);
  }
  const char * invalid[] = {"", "a b", "ends/", "a//b", "~no_slash", "9lives"};
  for (const char * t : invalid) {
    SCOPED_TRACE(t);
    EXPECT_THROW(
      node->create_publisher<std_msgs::msg::String>(t, 10),
      rclcpp::exceptions::InvalidTopicNameError);
  }
  EXPECT_THROW(
    (node->create_client<rcl_interfaces::srv::GetParameters>("bad service")),
    rclcpp::exceptions::InvalidServiceNameError);
}

TEST_F(NodeTest, ArgumentsRemapNodeNamespaceAndTopics)
{
  rclcpp::NodeOptions options;
  options.arguments(
    {"--ros-args", "-r", "__ns:=/moved", "-r", "__node:=renamed", "-r", "chatter:=/talk"});
  auto node = std::make_shared<rclcpp::Node>("original", options);
  EXPECT_STREQ(node->get_name(), "renamed");
  EXPECT_STREQ(node->get_namespace(), "/moved");
  auto pub = node->create_publisher<std_msgs::msg::String>("chatter", 10);
  EXPECT_STREQ(pub->get_topic_name(), "/talk");
  auto other = node->create_publisher<std_msgs::msg::String>("other", 10);
  EXPECT_STREQ(other->get_topic_name(), "/moved/other");
}

TEST_F(NodeTest, MalformedRosArgumentsAreRefused)
{
  rclcpp::shutdown();
  const char * argv[] = {"prog", "--ros-args", "-r"};
  EXPECT_THROW(rclcpp::init(3, argv), rclcpp::exceptions::RCLInvalidROSArgsError);
  const char * argv2[] = {"prog", "--ros-args", "-p", "x:=1", "--", "plain"};
  rclcpp::init(6, argv2, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  auto args = rclcpp::remove_ros_arguments(6, argv2);
  EXPECT_EQ(args, (std::vector<std::string>{"prog", "plain"}));
}

TEST_F(NodeTest, ParametersFollowHumbleRules)
{
  rclcpp::NodeOptions options;
  options.append_parameter_override("overridden", 7);
  auto node = std::make_shared<rclcpp::Node>("params", options);

  EXPECT_EQ(node->declare_parameter("overridden", 1), 7);
  EXPECT_EQ(node->declare_parameter("plain", 1.5), 1.5);
  EXPECT_THROW(node->declare_parameter("plain", 2.0),
    rclcpp::exceptions::ParameterAlreadyDeclaredException);
  EXPECT_THROW(node->declare_parameter("", 2.0), rclcpp::exceptions::InvalidParametersException);

  // Statically typed without a default: declared, unset, settable with its type only.
  node->declare_parameter("/robot_description", rclcpp::ParameterType::PARAMETER_STRING);
  EXPECT_TRUE(node->has_parameter("/robot_description"));
  EXPECT_THROW(node->get_parameter("/robot_description"),
    rclcpp::exceptions::ParameterUninitializedException);
  auto results = node->set_parameters({rclcpp::Parameter("/robot_description", "<robot/>")});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].successful);
  EXPECT_EQ(node->get_parameter("/robot_description").as_string(), "<robot/>");

  auto wrong = node->set_parameter(rclcpp::Parameter("plain", "text"));
  EXPECT_FALSE(wrong.successful);
  EXPECT_EQ(wrong.reason,
    "Wrong parameter type, parameter {plain} is of type {double}, setting it to {string} is not "
    "allowed.");
  EXPECT_THROW(node->set_parameter(rclcpp::Parameter("missing", 1)),
    rclcpp::exceptions::ParameterNotDeclaredException);

  // A callback that refuses negative values; atomic sets are all or nothing.
  auto handle = node->add_on_set_parameters_callback(
    [](const std::vector<rclcpp::Parameter> & params) {
      rcl_interfaces::msg::SetParametersResult r;
      r.successful = true;
      for (const auto & p : params) {
        if (p.get_type() == rclcpp::PARAMETER_DOUBLE && p.as_double() < 0) {
          r.successful = false;
          r.reason = "negative";
        }
      }
      return r;
    });
  auto refused = node->set_parameters_atomically(
    {rclcpp::Parameter("overridden", 8), rclcpp::Parameter("plain", -1.0)});
  EXPECT_FALSE(refused.successful);
  EXPECT_EQ(refused.reason, "negative");
  EXPECT_EQ(node->get_parameter("overridden").as_int(), 7);
  auto accepted = node->set_parameters_atomically(
    {rclcpp::Parameter("overridden", 8), rclcpp::Parameter("plain", 3.0)});
  EXPECT_TRUE(accepted.successful);
  EXPECT_EQ(node->get_parameter("overridden").as_int(), 8);
  node->remove_on_set_parameters_callback(handle.get());
  EXPECT_TRUE(node->set_parameter(rclcpp::Parameter("plain", -1.0)).successful);

  auto listed = node->list_parameters({}, 0);
  for (const char * n : {"overridden", "plain", "/robot_description", "use_sim_time"}) {
    EXPECT_NE(std::find(listed.names.begin(), listed.names.end(), n), listed.names.end()) << n;
  }
}

TEST_F(NodeTest, LogLinesOfANodeArePublishedOnRosout)
{
  auto node = std::make_shared<rclcpp::Node>("rosout_node");
  auto listener = std::make_shared<rclcpp::Node>("rosout_listener");
  std::vector<rcl_interfaces::msg::Log> got;
  auto sub = listener->create_subscription<rcl_interfaces::msg::Log>(
    "/rosout", rclcpp::RosoutQoS(), [&got](const rcl_interfaces::msg::Log & m) {
      if (m.name == "rosout_node") {
        got.push_back(m);
      }
    });
  RCLCPP_WARN(node->get_logger(), "hello %d", 5);
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(listener);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.empty() && std::chrono::steady_clock::now() < deadline) {
    exec.spin_once(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(got.size(), 1u);   // transient local: the late subscriber still gets it
  EXPECT_EQ(got[0].msg, "hello 5");
  EXPECT_EQ(got[0].level, rcl_interfaces::msg::Log::WARN);
  EXPECT_NE(got[0].file.find("test_node.cpp"), std::string::npos);
}
