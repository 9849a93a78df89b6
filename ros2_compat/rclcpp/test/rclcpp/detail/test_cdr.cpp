// Byte-exact CDR vectors worked out by hand from the encoding rules (encapsulation 00 01 00 00,
// alignment from the first byte after it, strings with length and NUL, sequences with a count),
// checked in both directions, plus truncated and corrupted variants that must be refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rclcpp/detail/cdr.hpp"
#include "rclcpp/detail/typesupport.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "sensor_msgs/msg/point_cloud2.hpp"
#include "std_msgs/msg/header.hpp"
#include "std_srvs/srv/set_bool.hpp"

namespace cdr = rclcpp::detail::cdr;
using Bytes = std::vector<uint8_t>;

namespace
{

template<typename T>
Bytes encode(const T & msg)
{
  Bytes out;
  std::string error;
  EXPECT_TRUE(cdr::serialize(rclcpp::detail::message_members<T>(), &msg, out, &error)) << error;
  EXPECT_EQ(out.size(), cdr::serialized_size(rclcpp::detail::message_members<T>(), &msg));
  return out;
}

template<typename T>
bool decode(const Bytes & in, T & msg, std::string * error = nullptr)
{
  return cdr::deserialize(rclcpp::detail::message_members<T>(), in.data(), in.size(), &msg, error);
}

/// Every strict prefix of a valid sample must be refused, never read past its end.
template<typename T>
void expect_all_truncations_refused(const Bytes & full)
{
  for (size_t len = 0; len < full.size(); ++len) {
    SCOPED_TRACE("prefix length " + std::to_string(len));
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
    T msg;
    EXPECT_FALSE(decode(cut, msg));
  }
}

std_msgs::msg::Header header_sample()
{
  std_msgs::msg::Header h;
  h.stamp.sec = 1;
  h.stamp.nanosec = 2;
  h.frame_id = "map";
  return h;
}

const Bytes kHeader = {
  0x00, 0x01, 0x00, 0x00,
  0x01, 0x00, 0x00, 0x00,   // stamp.sec
  0x02, 0x00, 0x00, 0x00,   // stamp.nanosec
  0x04, 0x00, 0x00, 0x00, 'm', 'a', 'p', 0x00,   // frame_id
};

sensor_msgs::msg::JointState joint_state_sample()
{
  sensor_msgs::msg::JointState js;
  js.header.stamp.sec = 10;
  js.header.stamp.nanosec = 500;
  js.name = {"j1"};
  js.position = {1.0};
  return js;
}

const Bytes kJointState = {
  0x00, 0x01, 0x00, 0x00,
  0x0a, 0x00, 0x00, 0x00,   // sec
  0xf4, 0x01, 0x00, 0x00,   // nanosec 500
  0x01, 0x00, 0x00, 0x00, 0x00,   // frame_id "" (length 1, NUL)
  0x00, 0x00, 0x00,   // padding to 4
  0x01, 0x00, 0x00, 0x00,   // name count
  0x03, 0x00, 0x00, 0x00, 'j', '1', 0x00,   // "j1"
  0x00,   // padding to 4
  0x01, 0x00, 0x00, 0x00,   // position count (offset 28)
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f,   // 1.0 at offset 32, 8-aligned
  0x00, 0x00, 0x00, 0x00,   // velocity count
  0x00, 0x00, 0x00, 0x00,   // effort count
};

sensor_msgs::msg::PointCloud2 cloud_sample()
{
  sensor_msgs::msg::PointCloud2 c;
  c.header.frame_id = "f";
  c.height = 1;
  c.width = 2;
  sensor_msgs::msg::PointField f;
  f.name = "x";
  f.offset = 0;
  f.datatype = sensor_msgs::msg::PointField::FLOAT32;
  f.count = 1;
  c.fields = {f};
  c.is_bigendian = false;
  c.point_step = 4;
  c.row_step = 8;
  c.data = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40};  // 1.0f, 2.0f
  c.is_dense = true;
  return c;
}

const Bytes kCloud = {
  0x00, 0x01, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   // stamp
  0x02, 0x00, 0x00, 0x00, 'f', 0x00,   // frame_id
  0x00, 0x00,   // padding
  0x01, 0x00, 0x00, 0x00,   // height
  0x02, 0x00, 0x00, 0x00,   // width
  0x01, 0x00, 0x00, 0x00,   // fields count
  0x02, 0x00, 0x00, 0x00, 'x', 0x00,   // field name
  0x00, 0x00,   // padding
  0x00, 0x00, 0x00, 0x00,   // offset
  0x07,   // datatype FLOAT32
  0x00, 0x00, 0x00,   // padding
  0x01, 0x00, 0x00, 0x00,   // count
  0x00,   // is_bigendian
  0x00, 0x00, 0x00,   // padding
  0x04, 0x00, 0x00, 0x00,   // point_step
  0x08, 0x00, 0x00, 0x00,   // row_step
  0x08, 0x00, 0x00, 0x00,   // data count
  0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40,
  0x01,   // is_dense
};

const Bytes kSetBoolRequest = {0x00, 0x01, 0x00, 0x00, 0x01};

using SendGoalRequest = control_msgs::action::FollowJointTrajectory::Impl::SendGoalService::Request;

SendGoalRequest send_goal_sample()
{
  SendGoalRequest r;
  for (uint8_t i = 0; i < 16; ++i) {
    r.goal_id.uuid[i] = static_cast<uint8_t>(i + 1);
  }
  r.goal.trajectory.joint_names = {"a"};
  trajectory_msgs::msg::JointTrajectoryPoint p;
  p.positions = {0.5};
  p.time_from_start.sec = 1;
  r.goal.trajectory.points = {p};
  return r;
}

Bytes send_goal_bytes()
{
  Bytes b = {0x00, 0x01, 0x00, 0x00};
  for (uint8_t i = 1; i <= 16; ++i) {
    b.push_back(i);   // goal_id.uuid, offsets 0..15
  }
  Bytes rest = {
    0, 0, 0, 0, 0, 0, 0, 0,   // trajectory.header.stamp
    0x01, 0, 0, 0, 0x00,   // frame_id ""
    0, 0, 0,   // padding
    0x01, 0, 0, 0,   // joint_names count
    0x02, 0, 0, 0, 'a', 0x00,   // "a"
    0, 0,   // padding
    0x01, 0, 0, 0,   // points count
    0x01, 0, 0, 0,   // positions count (offset 48)
    0, 0, 0, 0,   // padding to 8 (offset 52)
    0, 0, 0, 0, 0, 0, 0xe0, 0x3f,   // 0.5
    0, 0, 0, 0,   // velocities
    0, 0, 0, 0,   // accelerations
    0, 0, 0, 0,   // effort
    0x01, 0, 0, 0, 0, 0, 0, 0,   // time_from_start {1, 0}
    0, 0, 0, 0, 0, 0, 0, 0,   // multi_dof_trajectory.header.stamp
    0x01, 0, 0, 0, 0x00,   // frame_id ""
    0, 0, 0,   // padding
    0, 0, 0, 0,   // joint_names
    0, 0, 0, 0,   // points
    0, 0, 0, 0,   // path_tolerance
    0, 0, 0, 0,   // component_path_tolerance
    0, 0, 0, 0,   // goal_tolerance
    0, 0, 0, 0,   // component_goal_tolerance
    0, 0, 0, 0, 0, 0, 0, 0,   // goal_time_tolerance
  };
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

}  // namespace

TEST(Cdr, DdsTypeNamesFollowRosConventions)
{
  EXPECT_EQ(
    cdr::dds_type_name(rclcpp::detail::message_members<sensor_msgs::msg::PointCloud2>()),
    "sensor_msgs::msg::dds_::PointCloud2_");
  EXPECT_EQ(
    cdr::dds_type_name(rclcpp::detail::message_members<std_srvs::srv::SetBool::Request>()),
    "std_srvs::srv::dds_::SetBool_Request_");
  EXPECT_EQ(
    cdr::dds_type_name(rclcpp::detail::message_members<SendGoalRequest>()),
    "control_msgs::action::dds_::FollowJointTrajectory_SendGoal_Request_");
}

TEST(Cdr, HeaderGoldenVector)
{
  EXPECT_EQ(encode(header_sample()), kHeader);
  std_msgs::msg::Header h;
  ASSERT_TRUE(decode(kHeader, h));
  EXPECT_EQ(h, header_sample());
  expect_all_truncations_refused<std_msgs::msg::Header>(kHeader);
}

TEST(Cdr, JointStateGoldenVector)
{
  EXPECT_EQ(encode(joint_state_sample()), kJointState);
  sensor_msgs::msg::JointState js;
  ASSERT_TRUE(decode(kJointState, js));
  EXPECT_EQ(js, joint_state_sample());
  expect_all_truncations_refused<sensor_msgs::msg::JointState>(kJointState);
}

TEST(Cdr, PointCloud2GoldenVector)
{
  EXPECT_EQ(encode(cloud_sample()), kCloud);
  sensor_msgs::msg::PointCloud2 c;
  ASSERT_TRUE(decode(kCloud, c));
  EXPECT_EQ(c, cloud_sample());
  expect_all_truncations_refused<sensor_msgs::msg::PointCloud2>(kCloud);
}

TEST(Cdr, SetBoolRequestGoldenVector)
{
  std_srvs::srv::SetBool::Request r;
  r.data = true;
  EXPECT_EQ(encode(r), kSetBoolRequest);
  std_srvs::srv::SetBool::Request back;
  ASSERT_TRUE(decode(kSetBoolRequest, back));
  EXPECT_TRUE(back.data);
  expect_all_truncations_refused<std_srvs::srv::SetBool::Request>(kSetBoolRequest);
}

TEST(Cdr, FollowJointTrajectorySendGoalGoldenVector)
{
  const Bytes golden = send_goal_bytes();
  EXPECT_EQ(encode(send_goal_sample()), golden);
  SendGoalRequest back;
  ASSERT_TRUE(decode(golden, back));
  EXPECT_EQ(back, send_goal_sample());
  expect_all_truncations_refused<SendGoalRequest>(golden);
}

TEST(Cdr, BigEndianSamplesAreRead)
{
  const Bytes be = {
    0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x04, 'm', 'a', 'p', 0x00,
  };
  std_msgs::msg::Header h;
  ASSERT_TRUE(decode(be, h));
  EXPECT_EQ(h, header_sample());
}

TEST(Cdr, EmptyStringWithoutNulIsAccepted)
{
  Bytes b = {0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00};
  std_msgs::msg::Header h;
  h.frame_id = "old";
  ASSERT_TRUE(decode(b, h));
  EXPECT_EQ(h.frame_id, "");
}

struct CorruptCase
{
  const char * what;
  size_t offset;   // byte index in the full sample (header included)
  Bytes replacement;
};

TEST(Cdr, CorruptedJointStatesAreRefused)
{
  const CorruptCase cases[] = {
    {"name count far beyond the sample", 20, {0xff, 0xff, 0xff, 0x7f}},
    {"string length beyond the sample", 24, {0x00, 0x01, 0x00, 0x00}},
    {"string without its NUL", 30, {'x'}},
    {"position count beyond the sample", 32, {0x10, 0x00, 0x00, 0x00}},
    {"unknown encapsulation", 0, {0x00, 0x07}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = kJointState;
    std::copy(c.replacement.begin(), c.replacement.end(), b.begin() + static_cast<long>(c.offset));
    sensor_msgs::msg::JointState js;
    std::string error;
    EXPECT_FALSE(decode(b, js, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(Cdr, BoundedSequenceOverflowIsRefused)
{
  rcl_interfaces::msg::ParameterDescriptor d;
  d.floating_point_range.resize(1);
  Bytes ok = encode(d);
  rcl_interfaces::msg::ParameterDescriptor back;
  ASSERT_TRUE(decode(ok, back));
  EXPECT_EQ(back, d);

  // The range sequence is bounded to one element (the C++ type already refuses a second one on
  // the way out); a received count of two must be refused, not resized into the bounded vector.
  Bytes patched = ok;
  // name "" (5 bytes at 0), type at 5, description at 8 (5), additional_constraints at 16 (5),
  // read_only 21, dynamic_typing 22, range count at 24.
  patched[4 + 24] = 0x02;
  EXPECT_FALSE(decode(patched, back));
}
