// Node names and name resolution, remapping from arguments, parameters and their values from
// the command line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rcl_interfaces/msg/log.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"

namespace rclcpp
{
// Readable values in failure messages.
void PrintTo(const ParameterValue & value, std::ostream * os) {*os << to_string(value);}
}  // namespace rclcpp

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

/// Parameter files in a directory of their own, removed with it.
class ParameterFiles
{
public:
  ParameterFiles()
  {
    std::string pattern = ::testing::TempDir() + "rclcpp_parameter_files_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("no temporary directory");
    }
    dir_ = pattern;
  }
  ~ParameterFiles() {std::filesystem::remove_all(dir_);}

  std::string path(const std::string & name) const {return dir_ + "/" + name;}

  std::string write(const std::string & name, const std::string & yaml) const
  {
    std::ofstream(path(name)) << yaml;
    return path(name);
  }

private:
  std::string dir_;
};

using Values = std::map<std::string, rclcpp::ParameterValue>;

/// The parameters of `node` but use_sim_time.
Values declared_values(const rclcpp::Node & node)
{
  Values out;
  for (const auto & n : node.list_parameters({}, 0).names) {
    if (n != "use_sim_time") {
      out[n] = node.get_parameter(n).get_parameter_value();
    }
  }
  return out;
}

/// What the arguments give the node `name` in `ns`: the parameters declared from them.
Values values_given(
  const std::string & name, const std::string & ns, const std::vector<std::string> & arguments)
{
  rclcpp::NodeOptions options;
  options.arguments(arguments).automatically_declare_parameters_from_overrides(true);
  return declared_values(*std::make_shared<rclcpp::Node>(name, ns, options));
}

/// rclcpp::init with `args` (program name first), after shutting the test's context down.
void reinit(const std::vector<std::string> & args)
{
  rclcpp::shutdown();
  std::vector<const char *> argv;
  for (const auto & a : args) {
    argv.push_back(a.c_str());
  }
  rclcpp::init(static_cast<int>(argv.size()), argv.data(), rclcpp::InitOptions(),
    rclcpp::SignalHandlerOptions::None);
}

/// String values, each its own name, as the wildcard files below give them.
Values named(const std::vector<std::string> & names)
{
  Values out;
  for (const auto & n : names) {
    out[n] = rclcpp::ParameterValue(n);
  }
  return out;
}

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

TEST_F(NodeTest, DeclaringWithoutAValueNeedsDynamicTyping)
{
  auto node = std::make_shared<rclcpp::Node>("unset_params");
  rcl_interfaces::msg::ParameterDescriptor dynamic;
  dynamic.dynamic_typing = true;
  // Statically typed (the default descriptor): the type comes from the default, so there must be
  // one.
  try {
    node->declare_parameter("static_unset", rclcpp::ParameterValue{});
    ADD_FAILURE() << "declared";
  } catch (const rclcpp::exceptions::InvalidParameterTypeException & e) {
    EXPECT_STREQ(e.what(), "parameter 'static_unset' has invalid type: cannot declare a statically "
      "typed parameter with an uninitialized value");
  }
  EXPECT_FALSE(node->has_parameter("static_unset"));

  // Dynamically typed: declared without a value, readable as unset, then of any type.
  EXPECT_EQ(node->declare_parameter("dynamic_unset", rclcpp::ParameterValue{}, dynamic).get_type(),
    rclcpp::PARAMETER_NOT_SET);
  EXPECT_EQ(node->get_parameter("dynamic_unset").get_type(), rclcpp::PARAMETER_NOT_SET);
  EXPECT_TRUE(node->set_parameter(rclcpp::Parameter("dynamic_unset", 3)).successful);
  EXPECT_TRUE(node->set_parameter(rclcpp::Parameter("dynamic_unset", "text")).successful);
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

TEST_F(NodeTest, ParameterFilesAndRulesGiveDeclaredParametersTheirValuesInArgumentOrder)
{
  ParameterFiles files;
  const std::string file = files.write(
    "parameters.yaml",
    "/**:\n"
    "  ros__parameters:\n"
    "    parameter_bool: true\n"
    "    parameter_int: 42\n"
    "    parameter_string_array: [baz, baz, baz]\n"
    "declared_from_file:\n"
    "  ros__parameters:\n"
    "    parameter_int: 21\n");
  rclcpp::NodeOptions options;
  options.arguments(
    {"--ros-args",
      "-p", "parameter_bool:=false", "-p", "parameter_int:=42", "-p", "parameter_double:=0.42",
      "-p", "parameter_string:=foo",
      "--params-file", file,
      "-p", "parameter_bool_array:=[false, true]", "-p", "parameter_int_array:=[-21, 42]",
      "-p", "parameter_double_array:=[-1.0, .42]", "-p", "parameter_string_array:=[foo, bar]"});
  auto node = std::make_shared<rclcpp::Node>("declared_from_file", options);

  // The file comes after the first rules and before the last ones; the node's own entry in the
  // file comes after the "/**" one.
  using rclcpp::ParameterType;
  struct Case
  {
    const char * name;
    ParameterType type;
    rclcpp::ParameterValue expected;
  };
  const Case cases[] = {
    {"parameter_bool", ParameterType::PARAMETER_BOOL, rclcpp::ParameterValue(true)},
    {"parameter_int", ParameterType::PARAMETER_INTEGER, rclcpp::ParameterValue(21)},
    {"parameter_double", ParameterType::PARAMETER_DOUBLE, rclcpp::ParameterValue(0.42)},
    {"parameter_string", ParameterType::PARAMETER_STRING, rclcpp::ParameterValue("foo")},
    {"parameter_bool_array", ParameterType::PARAMETER_BOOL_ARRAY,
      rclcpp::ParameterValue(std::vector<bool>{false, true})},
    {"parameter_int_array", ParameterType::PARAMETER_INTEGER_ARRAY,
      rclcpp::ParameterValue(std::vector<int64_t>{-21, 42})},
    {"parameter_double_array", ParameterType::PARAMETER_DOUBLE_ARRAY,
      rclcpp::ParameterValue(std::vector<double>{-1.0, 0.42})},
    {"parameter_string_array", ParameterType::PARAMETER_STRING_ARRAY,
      rclcpp::ParameterValue(std::vector<std::string>{"foo", "bar"})},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node->declare_parameter(c.name, c.type), c.expected);
  }
  // A value given for the node overrides the default of a declaration with one.
  auto other = std::make_shared<rclcpp::Node>("other_node", options);
  EXPECT_EQ(other->declare_parameter("parameter_int", 5), 42);
  EXPECT_EQ(other->declare_parameter("not_in_the_file", 5), 5);
}

TEST_F(NodeTest, ParameterFileNodeNamesAndWildcardsMatchAsInRcl)
{
  ParameterFiles files;
  const std::string wildcards = files.write(
    "wildcards.yaml",
    "/**:\n  ros__parameters:\n    full_wild: full_wild\n"
    "/**:\n  node2:\n    ros__parameters:\n      namespace_wild: namespace_wild\n"
    "/**/node2:\n  ros__parameters:\n    namespace_wild_another: namespace_wild_another\n"
    "/*:\n  node2:\n    ros__parameters:\n      namespace_wild_one_star: namespace_wild_one_star\n"
    "ns:\n  \"*\":\n    ros__parameters:\n      node_wild_in_ns: node_wild_in_ns\n"
    "/ns/*:\n  ros__parameters:\n    node_wild_in_ns_another: node_wild_in_ns_another\n"
    "ns:\n  node2:\n    ros__parameters:\n      explicit_in_ns: explicit_in_ns\n"
    "\"*\":\n  ros__parameters:\n    node_wild_no_ns: node_wild_no_ns\n"
    "node2:\n  ros__parameters:\n    explicit_no_ns: explicit_no_ns\n"
    "ns:\n  nodeX:\n    ros__parameters:\n      should_not_appear: x\n"
    "/**/nodeX:\n  ros__parameters:\n    should_not_appear: x\n"
    "nsX:\n  node2:\n    ros__parameters:\n      should_not_appear: x\n"
    "/nsX/*:\n  ros__parameters:\n    should_not_appear: x\n");
  const std::string by_order = files.write(
    "by_order.yaml",
    "/**:\n  node2:\n    ros__parameters:\n      a_value: first\n      foo: foo\n"
    "/ns:\n  node2:\n    ros__parameters:\n      a_value: second\n      bar: bar\n"
    "/*:\n  node2:\n    ros__parameters:\n      a_value: a_value\n");
  const std::string nested = files.write(
    "nested.yaml", "/**/foo/*/bar:\n  node2:\n    ros__parameters:\n      foo: foo\n");
  struct Case
  {
    const char * ns;
    std::string file;
    Values expected;
  };
  const Case cases[] = {
    {"ns", wildcards, named({"full_wild", "namespace_wild", "namespace_wild_another",
        "namespace_wild_one_star", "node_wild_in_ns", "node_wild_in_ns_another",
        "explicit_in_ns"})},
    // "/*" is exactly one namespace token.
    {"", wildcards, named({"full_wild", "namespace_wild", "namespace_wild_another",
        "node_wild_no_ns", "explicit_no_ns"})},
    // Later patterns override earlier ones.
    {"ns", by_order, named({"a_value", "foo", "bar"})},
    {"/a/b/c/foo/d/bar", nested, named({"foo"})},
    {"/a/b/c/foo/bar", nested, {}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(std::string(c.ns) + " " + c.file);
    EXPECT_EQ(values_given("node2", c.ns, {"--ros-args", "--params-file", c.file}), c.expected);
  }
}

TEST_F(NodeTest, ParameterFileValuesAreTypedAsRclTypesThem)
{
  ParameterFiles files;
  const std::string file = files.write(
    "types.yaml",
    "typed:\n"
    "  ros__parameters:\n"
    "    quoted_int: \"5\"\n"
    "    single_quoted_bool: 'true'\n"
    "    hex: 0x10\n"
    "    exponent: 1e3\n"
    "    short_yes: y\n"
    "    off_word: Off\n"
    "    infinity: -.inf\n"
    "    word: hello world\n"
    "    group:\n"
    "      inner:\n"
    "        leaf: 3\n"
    "    quoted_list: ['1', \"2\"]\n"
    "    block_list:\n"
    "      - 1.5\n"
    "      - 2.0\n");
  const Values expected = {
    {"quoted_int", rclcpp::ParameterValue("5")},
    {"single_quoted_bool", rclcpp::ParameterValue("true")},
    {"hex", rclcpp::ParameterValue(16)},
    {"exponent", rclcpp::ParameterValue(1000.0)},
    {"short_yes", rclcpp::ParameterValue(true)},
    {"off_word", rclcpp::ParameterValue(false)},
    {"infinity", rclcpp::ParameterValue(-INFINITY)},
    {"word", rclcpp::ParameterValue("hello world")},
    {"group.inner.leaf", rclcpp::ParameterValue(3)},
    {"quoted_list", rclcpp::ParameterValue(std::vector<std::string>{"1", "2"})},
    {"block_list", rclcpp::ParameterValue(std::vector<double>{1.5, 2.0})},
  };
  EXPECT_EQ(values_given("typed", "", {"--ros-args", "--params-file", file}), expected);
}

TEST_F(NodeTest, GlobalAndNodeArgumentsCombineAsInHumble)
{
  ParameterFiles files;
  const std::string global = files.write(
    "global.yaml",
    "/**:\n  ros__parameters:\n    a: global_file\n    b: global_file\n    c: global_file\n"
    "renamed:\n  ros__parameters:\n    by_new_name: 1\n"
    "original:\n  ros__parameters:\n    by_old_name: 1\n");
  const std::string local = files.write(
    "local.yaml", "/**:\n  ros__parameters:\n    b: local_file\n    c: local_file\n");
  reinit({"prog", "--ros-args", "--params-file", global, "-p", "a:=global_rule"});

  // The node's own arguments override the global ones, the options' overrides both; values go
  // by the name after remapping.
  const std::vector<std::string> node_args = {
    "--ros-args", "-r", "__node:=renamed", "--params-file", local, "-p", "c:=local_rule"};
  rclcpp::NodeOptions options;
  options.arguments(node_args).automatically_declare_parameters_from_overrides(true);
  options.append_parameter_override("d", "option");
  auto node = std::make_shared<rclcpp::Node>("original", options);
  const Values expected = {
    {"a", rclcpp::ParameterValue("global_rule")},
    {"b", rclcpp::ParameterValue("local_file")},
    {"c", rclcpp::ParameterValue("local_rule")},
    {"d", rclcpp::ParameterValue("option")},
    {"by_new_name", rclcpp::ParameterValue(1)},
  };
  EXPECT_EQ(declared_values(*node), expected);

  // Without the global arguments only the node's own count.
  rclcpp::NodeOptions own_only;
  own_only.arguments({"--ros-args", "--params-file", local}).use_global_arguments(false);
  auto alone = std::make_shared<rclcpp::Node>("alone", own_only);
  EXPECT_EQ(alone->declare_parameter("a", "default"), "default");
  EXPECT_EQ(alone->declare_parameter("b", "default"), "local_file");
}

TEST_F(NodeTest, UnreadableParameterFilesAndValuesFailInitAndNodeCreation)
{
  ParameterFiles files;
  struct Case
  {
    const char * what;
    std::vector<std::string> args;   // after "--ros-args"
  };
  const std::string file_error =
    "failed to parse arguments: Couldn't parse params file: '--params-file ";
  const std::string rule_error =
    "failed to parse arguments: Couldn't parse parameter override rule: '-p ";
  auto file_case = [&](const char * what, const std::string & yaml) {
      return Case{what, {"--params-file", files.write(std::string(what) + ".yaml", yaml)}};
    };
  std::vector<Case> cases = {
    {"missing file", {"--params-file", files.path("not_there.yaml")}},
    file_case("syntax error", "node:\n  ros__parameters:\n    a: [1, 2\n"),
    file_case("value before ros__parameters", "node:\n  a: 1\n"),
    file_case("no node name", "ros__parameters:\n  a: 1\n"),
    file_case("invalid node name", "bad-name:\n  ros__parameters:\n    a: 1\n"),
    file_case("empty value", "node:\n  ros__parameters:\n    a:\n"),
    file_case("mixed sequence", "node:\n  ros__parameters:\n    a: [1, 2.5]\n"),
    file_case("nested sequence", "node:\n  ros__parameters:\n    a: [[1], [2]]\n"),
    file_case("not a map", "- node\n"),
    {"mixed rule", {"-p", "a:=[1, 2.5]"}},
    {"empty rule", {"-p", "a:="}},
    {"map rule", {"-p", "a:={b: 1}"}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected_start =
      (c.args[0] == "-p" ? rule_error + c.args[1] : file_error + c.args[1]) + "'. Error: ";
    std::vector<std::string> args = {"--ros-args"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    rclcpp::NodeOptions options;
    options.arguments(args);
    try {
      std::make_shared<rclcpp::Node>("node", options);
      ADD_FAILURE() << "node created";
    } catch (const rclcpp::exceptions::RCLInvalidROSArgsError & e) {
      EXPECT_EQ(std::string(e.what()).rfind(expected_start, 0), 0u) << e.what();
    }
    args.insert(args.begin(), "prog");
    EXPECT_THROW(reinit(args), rclcpp::exceptions::RCLInvalidROSArgsError);
    reinit({});
  }
}
