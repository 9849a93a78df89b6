#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ros2cli/message_yaml.hpp"
#include "ros2cli/type_support.hpp"

namespace ros2cli
{
namespace
{

std::string fill_and_echo(const std::string & type, const std::string & yaml,
  const YamlOutputOptions & options = {})
{
  const MessageType t = load_message_type(type);
  DynamicMessage msg(t.members);
  fill_message_from_yaml(t.members, msg.data(), yaml);
  return message_to_yaml(t.members, msg.data(), options);
}

TEST(MessageYaml, EchoesFilledMessagesAsHumbleDoes)
{
  struct Case
  {
    std::string type;
    std::string yaml;
    std::string expected;
  };
  const std::vector<Case> cases = {
    {"std_msgs/msg/String", "{data: hello}", "data: hello\n"},
    {"std_msgs/msg/String", "", "data: ''\n"},
    {"std_msgs/msg/String", "{data: 'true'}", "data: 'true'\n"},
    {"std_msgs/msg/String", "{data: '12'}", "data: '12'\n"},
    {"std_msgs/msg/String", "{data: 'a: b'}", "data: 'a: b'\n"},
    {"std_msgs/msg/String", "{data: \"it's\"}", "data: it's\n"},
    {"std_msgs/msg/String", "{data: \"line\\nbreak\"}", "data: \"line\\nbreak\"\n"},
    {"std_msgs/msg/Bool", "{data: true}", "data: true\n"},
    {"std_msgs/msg/Float64", "{data: 1}", "data: 1.0\n"},
    {"std_msgs/msg/Float64", "{data: 0.1}", "data: 0.1\n"},
    {"std_msgs/msg/Float64", "{data: 1e-5}", "data: 1.0e-05\n"},
    {"std_msgs/msg/Float64", "{data: .inf}", "data: .inf\n"},
    {"std_msgs/msg/Float32", "{data: 0.5}", "data: 0.5\n"},
    {"std_msgs/msg/Int8", "{data: -128}", "data: -128\n"},
    {"std_msgs/msg/UInt64", "{data: 18446744073709551615}", "data: 18446744073709551615\n"},
    {"std_msgs/msg/Int32", "{data: 0x10}", "data: 16\n"},
    {"std_msgs/msg/Empty", "", "{}\n"},
    {"std_msgs/msg/UInt8MultiArray", "{}",
      "layout:\n  dim: []\n  data_offset: 0\ndata: []\n"},
    {"std_msgs/msg/Float64MultiArray",
      "{layout: {dim: [{label: x, size: 2, stride: 2}]}, data: [1.5, -2]}",
      "layout:\n  dim:\n  - label: x\n    size: 2\n    stride: 2\n  data_offset: 0\n"
      "data:\n- 1.5\n- -2.0\n"},
    {"geometry_msgs/msg/PoseStamped",
      "{header: {stamp: {sec: 3, nanosec: 4}, frame_id: base_link}, "
      "pose: {position: {x: 1.0, y: 2.0, z: 3.0}, orientation: {w: 1.0}}}",
      "header:\n  stamp:\n    sec: 3\n    nanosec: 4\n  frame_id: base_link\n"
      "pose:\n  position:\n    x: 1.0\n    y: 2.0\n    z: 3.0\n"
      "  orientation:\n    x: 0.0\n    y: 0.0\n    z: 0.0\n    w: 1.0\n"},
    {"sensor_msgs/msg/JointState", "{name: [j1, j2], position: [0.5, 1], velocity: []}",
      "header:\n  stamp:\n    sec: 0\n    nanosec: 0\n  frame_id: ''\n"
      "name:\n- j1\n- j2\nposition:\n- 0.5\n- 1.0\nvelocity: []\neffort: []\n"},
    {"std_msgs/msg/ColorRGBA", "{r: 1, g: 0.25}", "r: 1.0\ng: 0.25\nb: 0.0\na: 0.0\n"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.type + " " + c.yaml);
    EXPECT_EQ(fill_and_echo(c.type, c.yaml), c.expected);
  }
}

TEST(MessageYaml, EchoOptionsCutLongSequencesAndStrings)
{
  std::string numbers = "{data: [";
  for (int i = 0; i < 200; ++i) {
    numbers += (i ? "," : "") + std::to_string(i % 7);
  }
  numbers += "]}";
  YamlOutputOptions cut;
  cut.truncate_length = 3;
  EXPECT_EQ(fill_and_echo("std_msgs/msg/Int32MultiArray", numbers, cut),
    "layout:\n  dim: []\n  data_offset: 0\ndata:\n- 0\n- 1\n- 2\n- '...'\n");
  EXPECT_EQ(fill_and_echo("std_msgs/msg/String", "{data: abcdef}", cut), "data: abc...\n");
  YamlOutputOptions full;
  full.truncate_length = 0;
  const std::string all = fill_and_echo("std_msgs/msg/Int32MultiArray", numbers, full);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4 + 200);
  YamlOutputOptions hidden;
  hidden.no_arrays = true;
  hidden.no_strings = true;
  EXPECT_EQ(fill_and_echo("sensor_msgs/msg/JointState", "{name: [a], position: [1, 2]}", hidden),
    "header:\n  stamp:\n    sec: 0\n    nanosec: 0\n  frame_id: '<string length: 0>'\n"
    "name: '<sequence type: string, length: 1>'\n"
    "position: '<sequence type: double, length: 2>'\n"
    "velocity: '<sequence type: double, length: 0>'\n"
    "effort: '<sequence type: double, length: 0>'\n");
}

TEST(MessageYaml, RefusesYamlThatDoesNotFitTheType)
{
  struct Case
  {
    std::string type;
    std::string yaml;
    std::string expected_text;
  };
  const std::vector<Case> cases = {
    {"std_msgs/msg/String", "[1, 2]", "needs to be a dictionary"},
    {"std_msgs/msg/String", "hello", "needs to be a dictionary"},
    {"std_msgs/msg/String", "{data: [unclosed", "invalid YAML"},
    {"std_msgs/msg/String", "{dta: x}", "field 'dta' does not exist in std_msgs/msg/String"},
    {"std_msgs/msg/String", "{data: {a: 1}}", "field 'data': expected a string"},
    {"std_msgs/msg/Bool", "{data: maybe}", "field 'data': expected a boolean"},
    {"std_msgs/msg/Int8", "{data: 128}", "out of range for int8"},
    {"std_msgs/msg/Int8", "{data: -129}", "out of range for int8"},
    {"std_msgs/msg/UInt8", "{data: -1}", "out of range for uint8"},
    {"std_msgs/msg/UInt8", "{data: 256}", "out of range for uint8"},
    {"std_msgs/msg/UInt32", "{data: 4294967296}", "out of range for uint32"},
    {"std_msgs/msg/Int64", "{data: 9223372036854775808}", "out of range for int64"},
    {"std_msgs/msg/UInt64", "{data: 99999999999999999999}", "out of range for uint64"},
    {"std_msgs/msg/Int32", "{data: 1.5}", "expected an integer"},
    {"std_msgs/msg/Int32", "{data: abc}", "expected an integer"},
    {"std_msgs/msg/Float32", "{data: 1e39}", "out of range for float"},
    {"std_msgs/msg/Float64", "{data: x1}", "expected a number"},
    {"geometry_msgs/msg/PoseStamped", "{pose: {position: {q: 1}}}",
      "field 'pose.position.q' does not exist in geometry_msgs/msg/Point"},
    {"geometry_msgs/msg/PoseStamped", "{header: 5}", "field 'header': expected a mapping"},
    {"geometry_msgs/msg/PoseWithCovariance", "{covariance: [1, 2, 3]}",
      "field 'covariance': expected exactly 36 elements, got 3"},
    {"sensor_msgs/msg/JointState", "{position: 1.0}", "field 'position': expected a list"},
    {"sensor_msgs/msg/JointState", "{position: [1.0, x]}", "field 'position[1]'"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.type + " " + c.yaml);
    const MessageType t = load_message_type(c.type);
    DynamicMessage msg(t.members);
    try {
      fill_message_from_yaml(t.members, msg.data(), c.yaml);
      ADD_FAILURE() << "no error";
    } catch (const ConversionError & e) {
      EXPECT_NE(std::string(e.what()).find(c.expected_text), std::string::npos) << e.what();
    }
  }
}

TEST(MessageYaml, NowStampsTimeFieldsWithTheWallClock)
{
  const MessageType t = load_message_type("std_msgs/msg/Header");
  DynamicMessage msg(t.members);
  const auto before = std::chrono::system_clock::now();
  fill_message_from_yaml(t.members, msg.data(), "{stamp: now, frame_id: map}");
  const std::string text = message_to_yaml(t.members, msg.data());
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
    before.time_since_epoch()).count();
  const std::string sec_line = "sec: ";
  const auto pos = text.find(sec_line);
  ASSERT_NE(pos, std::string::npos) << text;
  const long long got = std::stoll(text.substr(pos + sec_line.size()));
  EXPECT_GE(got, secs);
  EXPECT_LE(got, secs + 60);
}

TEST(MessageYaml, PrintsThePythonRepresentation)
{
  struct Case
  {
    std::string type;
    std::string yaml;
    std::string expected;
  };
  const std::vector<Case> cases = {
    {"std_msgs/msg/String", "{data: \"it's\"}", "std_msgs.msg.String(data='it\\'s')"},
    {"std_srvs/srv/SetBool_Request", "{data: true}", "std_srvs.srv.SetBool_Request(data=True)"},
    {"geometry_msgs/msg/Point", "{x: 1, y: 2.5}", "geometry_msgs.msg.Point(x=1.0, y=2.5, z=0.0)"},
    {"sensor_msgs/msg/JointState", "{name: [a]}",
      "sensor_msgs.msg.JointState(header=std_msgs.msg.Header(stamp=builtin_interfaces.msg.Time("
      "sec=0, nanosec=0), frame_id=''), name=['a'], position=[], velocity=[], effort=[])"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.type);
    MessageType t;
    if (c.type.find("/srv/") != std::string::npos) {
      const ServiceType s = load_service_type(c.type.substr(0, c.type.rfind('_')));
      t = s.request;
    } else {
      t = load_message_type(c.type);
    }
    DynamicMessage msg(t.members);
    fill_message_from_yaml(t.members, msg.data(), c.yaml);
    EXPECT_EQ(message_to_repr(t.members, msg.data()), c.expected);
  }
}

TEST(MessageYaml, FormatsDoublesLikePython)
{
  const std::vector<std::pair<double, std::string>> cases = {
    {1.0, "1.0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {0.0001, "0.0001"}, {1e-05, "1e-05"},
    {1e16, "1e+16"}, {1e15, "1000000000000000.0"}, {123456.789, "123456.789"},
    {static_cast<double>(0.1f), "0.10000000149011612"}, {0.0, "0.0"}, {-0.0, "-0.0"},
    {1.5e300, "1.5e+300"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.second);
    EXPECT_EQ(format_double(c.first), c.second);
  }
}

}  // namespace
}  // namespace ros2cli
