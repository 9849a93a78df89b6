// Bounded fuzzing of the CDR decoder with the message types an arm node receives from its
// sensors, drivers and controllers: mutations of a valid sample (bit flips, boundary bytes,
// length words set huge, bytes inserted and removed, cuts) from a fixed seed. Every mutant must
// be decoded or refused without a crash, and whatever is decoded must survive its own round
// trip unchanged. Built with -DRCLCPP_CDR_LIBFUZZER=ON and clang, the same input step becomes a
// libFuzzer target (not part of the test suite).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "rclcpp/detail/cdr.hpp"
#include "rclcpp/detail/typesupport.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "sensor_msgs/msg/point_cloud2.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/float64_multi_array.hpp"
#include "std_msgs/msg/int32.hpp"
#include "std_srvs/srv/set_bool.hpp"

namespace cdr = rclcpp::detail::cdr;
using Bytes = std::vector<uint8_t>;
using FollowResult = control_msgs::action::FollowJointTrajectory::Result;
using FollowFeedback = control_msgs::action::FollowJointTrajectory::Feedback;

namespace
{

template<typename T>
Bytes encode(const T & msg)
{
  Bytes out;
  cdr::serialize(rclcpp::detail::message_members<T>(), &msg, out);
  return out;
}

/// Outcome of one input.
enum class Decoded { REFUSED, ACCEPTED, ROUND_TRIP_BROKEN };

/// One input: decode; when accepted, encode and decode again and compare, so that a decoder and
/// encoder that disagree show up.
template<typename T>
Decoded decodeOne(const uint8_t * data, size_t size)
{
  const auto * members = rclcpp::detail::message_members<T>();
  T msg;
  if (!cdr::deserialize(members, data, size, &msg)) {
    return Decoded::REFUSED;
  }
  // Compared as encoded bytes: a NaN field is unequal to itself as a number.
  Bytes again;
  Bytes twice;
  T back;
  if (!cdr::serialize(members, &msg, again) ||
    !cdr::deserialize(members, again.data(), again.size(), &back) ||
    !cdr::serialize(members, &back, twice) || twice != again)
  {
    return Decoded::ROUND_TRIP_BROKEN;
  }
  return Decoded::ACCEPTED;
}

std_msgs::msg::Header header()
{
  std_msgs::msg::Header h;
  h.stamp.sec = 12;
  h.stamp.nanosec = 345;
  h.frame_id = "camera_depth_optical_frame";
  return h;
}

/// Valid samples, one per received type, each with strings and sequences whose length words the
/// mutations can hit.
std::vector<std::pair<std::string, Bytes>> samples()
{
  std::vector<std::pair<std::string, Bytes>> out;
  sensor_msgs::msg::Image image;
  image.header = header();
  image.height = 2;
  image.width = 3;
  image.encoding = "16UC1";
  image.step = 6;
  image.data.assign(12, 7);
  out.emplace_back("Image", encode(image));

  sensor_msgs::msg::PointCloud2 cloud;
  cloud.header = header();
  cloud.height = 1;
  cloud.width = 2;
  for (const char * name : {"x", "y", "z"}) {
    sensor_msgs::msg::PointField field;
    field.name = name;
    field.offset = static_cast<uint32_t>(4 * cloud.fields.size());
    field.datatype = sensor_msgs::msg::PointField::FLOAT32;
    field.count = 1;
    cloud.fields.push_back(field);
  }
  cloud.point_step = 12;
  cloud.row_step = 24;
  cloud.data.assign(24, 1);
  cloud.is_dense = true;
  out.emplace_back("PointCloud2", encode(cloud));

  sensor_msgs::msg::JointState joints;
  joints.header = header();
  joints.name = {"joint1", "joint2", "joint3"};
  joints.position = {0.1, -0.2, 0.3};
  joints.velocity = {0.0, 0.0, 0.0};
  out.emplace_back("JointState", encode(joints));

  std_msgs::msg::Float64MultiArray array;
  array.layout.dim.resize(1);
  array.layout.dim[0].label = "joints";
  array.layout.dim[0].size = 3;
  array.layout.dim[0].stride = 3;
  array.data = {0.5, 0.25, -1.0};
  out.emplace_back("Float64MultiArray", encode(array));

  std_msgs::msg::Bool flag;
  flag.data = true;
  out.emplace_back("Bool", encode(flag));
  std_msgs::msg::Int32 number;
  number.data = -7;
  out.emplace_back("Int32", encode(number));

  std_srvs::srv::SetBool::Response answer;
  answer.success = true;
  answer.message = "switched";
  out.emplace_back("SetBool_Response", encode(answer));

  FollowResult result;
  result.error_code = -4;
  result.error_string = "path tolerance violated";
  out.emplace_back("FollowJointTrajectory_Result", encode(result));

  FollowFeedback feedback;
  feedback.header = header();
  feedback.joint_names = {"joint1", "joint2"};
  feedback.actual.positions = {0.1, 0.2};
  feedback.desired.positions = {0.1, 0.25};
  feedback.error.positions = {0.0, 0.05};
  out.emplace_back("FollowJointTrajectory_Feedback", encode(feedback));
  return out;
}

/// The decoder step of one input for the type named `name`.
Decoded decodeByName(const std::string & name, const uint8_t * data, size_t size)
{
  if (name == "Image") {return decodeOne<sensor_msgs::msg::Image>(data, size);}
  if (name == "PointCloud2") {return decodeOne<sensor_msgs::msg::PointCloud2>(data, size);}
  if (name == "JointState") {return decodeOne<sensor_msgs::msg::JointState>(data, size);}
  if (name == "Float64MultiArray") {
    return decodeOne<std_msgs::msg::Float64MultiArray>(data, size);
  }
  if (name == "Bool") {return decodeOne<std_msgs::msg::Bool>(data, size);}
  if (name == "Int32") {return decodeOne<std_msgs::msg::Int32>(data, size);}
  if (name == "SetBool_Response") {return decodeOne<std_srvs::srv::SetBool::Response>(data, size);}
  if (name == "FollowJointTrajectory_Result") {return decodeOne<FollowResult>(data, size);}
  return decodeOne<FollowFeedback>(data, size);
}

/// One mutant of `sample`.
Bytes mutate(const Bytes & sample, std::mt19937_64 & rng)
{
  Bytes b = sample;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    const size_t at = b.empty() ? 0 : rng() % b.size();
    switch (rng() % 6) {
      case 0:
        if (!b.empty()) {b[at] ^= static_cast<uint8_t>(1U << (rng() % 8));}
        break;
      case 1: {
          static const uint8_t kBoundary[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
          if (!b.empty()) {b[at] = kBoundary[rng() % sizeof(kBoundary)];}
          break;
        }
      case 2: {
          // A length word set huge or just past the end.
          static const uint32_t kLengths[] = {0xffffffffU, 0x7fffffffU, 0x10000000U, 0U, 1U};
          uint32_t value = kLengths[rng() % 5];
          if (rng() % 2 == 0) {value = static_cast<uint32_t>(b.size() - at + rng() % 8);}
          for (size_t k = 0; k < 4 && at + k < b.size(); ++k) {
            b[at + k] = static_cast<uint8_t>(value >> (8 * k));
          }
          break;
        }
      case 3:
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
        break;
      case 4:
        if (!b.empty()) {b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));}
        break;
      default:
        b.resize(at);
        break;
    }
  }
  return b;
}

}  // namespace

#ifdef RCLCPP_CDR_LIBFUZZER
// The first byte picks the type, the rest is the payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  static const auto kSamples = samples();
  if (size == 0) {
    return 0;
  }
  const auto & name = kSamples[data[0] % kSamples.size()].first;
  if (decodeByName(name, data + 1, size - 1) == Decoded::ROUND_TRIP_BROKEN) {
    __builtin_trap();
  }
  return 0;
}
#else
#include <gtest/gtest.h>

TEST(CdrFuzz, MutantsOfReceivedMessagesAreDecodedOrRefusedSafely)
{
  std::mt19937_64 rng(20240611);
  for (const auto & [name, sample] : samples()) {
    SCOPED_TRACE(name);
    // The sample itself is accepted, so the mutants start from a meaningful stream.
    ASSERT_EQ(Decoded::ACCEPTED, decodeByName(name, sample.data(), sample.size()));
    int accepted = 0;
    for (int i = 0; i < 200000; ++i) {
      const Bytes mutant = mutate(sample, rng);
      const Decoded outcome = decodeByName(name, mutant.data(), mutant.size());
      ASSERT_NE(Decoded::ROUND_TRIP_BROKEN, outcome) <<
        "mutant " << i << " decoded to a message that does not survive its round trip";
      accepted += outcome == Decoded::ACCEPTED ? 1 : 0;
    }
    // Mutations that keep the stream valid (payload bytes) must be among them, or the decoder
    // was never past its first checks.
    EXPECT_GT(accepted, 0);
  }
}
#endif
