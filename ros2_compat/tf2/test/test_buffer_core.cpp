#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/buffer_core.h"
#include "tf2/exceptions.h"
#include "tf2/time.h"

namespace
{

geometry_msgs::msg::TransformStamped makeTf(
  const std::string & parent, const std::string & child, double stamp_sec,
  double x, double y, double z, double yaw = 0.0)
{
  geometry_msgs::msg::TransformStamped t;
  t.header.frame_id = parent;
  t.child_frame_id = child;
  const auto ns = tf2::durationFromSec(stamp_sec).count();
  t.header.stamp.sec = static_cast<int32_t>(ns / 1000000000LL);
  t.header.stamp.nanosec = static_cast<uint32_t>(ns % 1000000000LL);
  t.transform.translation.x = x;
  t.transform.translation.y = y;
  t.transform.translation.z = z;
  tf2::Quaternion q;
  q.setRPY(0.0, 0.0, yaw);
  t.transform.rotation.x = q.x();
  t.transform.rotation.y = q.y();
  t.transform.rotation.z = q.z();
  t.transform.rotation.w = q.w();
  return t;
}

double yawOf(const geometry_msgs::msg::Quaternion & q)
{
  return std::atan2(2.0 * (q.w * q.z + q.x * q.y), 1.0 - 2.0 * (q.y * q.y + q.z * q.z));
}

double stampSec(const geometry_msgs::msg::TransformStamped & t)
{
  return t.header.stamp.sec + t.header.stamp.nanosec * 1e-9;
}

/// world -> base (static) -> link1 (dynamic, moves along y from t=1 to t=3) -> tool (static,
/// turned 90 degrees about z); world -> camera (static); spinner turns about z under world;
/// island -> islet is a tree of its own.
class BufferCoreChain : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(buffer_.setTransform(makeTf("world", "base", 0.0, 1, 0, 0), "test", true));
    ASSERT_TRUE(buffer_.setTransform(makeTf("base", "link1", 1.0, 0, 1, 0), "test"));
    ASSERT_TRUE(buffer_.setTransform(makeTf("base", "link1", 3.0, 0, 3, 0), "test"));
    ASSERT_TRUE(
      buffer_.setTransform(makeTf("link1", "tool", 0.0, 0, 0, 1, M_PI / 2), "test", true));
    ASSERT_TRUE(buffer_.setTransform(makeTf("world", "camera", 0.0, 0, 0, 2), "test", true));
    ASSERT_TRUE(buffer_.setTransform(makeTf("world", "spinner", 1.0, 0, 0, 0, 0.0), "test"));
    ASSERT_TRUE(
      buffer_.setTransform(makeTf("world", "spinner", 3.0, 0, 0, 0, M_PI / 2), "test"));
    ASSERT_TRUE(buffer_.setTransform(makeTf("island", "islet", 2.0, 0, 0, 0), "test"));
  }

  tf2::BufferCore buffer_;
};

TEST_F(BufferCoreChain, ComposesDynamicAndStaticLinksWithInterpolation)
{
  struct Case
  {
    const char * target;
    const char * source;
    double time;
    double x, y, z, yaw;
  };
  const Case cases[] = {
    // link1 is half way between its two stamps at t=2.
    {"world", "tool", 2.0, 1, 2, 1, M_PI / 2},
    {"world", "link1", 1.0, 1, 1, 0, 0},
    {"world", "link1", 3.0, 1, 3, 0, 0},
    // Inverse: the world origin seen from the turned tool frame.
    {"tool", "world", 2.0, -2, 1, -1, -M_PI / 2},
    // Across two branches of the tree.
    {"camera", "tool", 2.0, 1, 2, -1, M_PI / 2},
    // Rotation is interpolated too (slerp half way from 0 to 90 degrees).
    {"world", "spinner", 2.0, 0, 0, 0, M_PI / 4},
    {"base", "link1", 1.5, 0, 1.5, 0, 0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(std::string(c.target) + " <- " + c.source + " at " + std::to_string(c.time));
    auto t = buffer_.lookupTransform(c.target, c.source, tf2::timeFromSec(c.time));
    EXPECT_EQ(t.header.frame_id, c.target);
    EXPECT_EQ(t.child_frame_id, c.source);
    EXPECT_NEAR(stampSec(t), c.time, 1e-9);
    EXPECT_NEAR(t.transform.translation.x, c.x, 1e-9);
    EXPECT_NEAR(t.transform.translation.y, c.y, 1e-9);
    EXPECT_NEAR(t.transform.translation.z, c.z, 1e-9);
    EXPECT_NEAR(yawOf(t.transform.rotation), c.yaw, 1e-9);
    EXPECT_TRUE(buffer_.canTransform(c.target, c.source, tf2::timeFromSec(c.time)));
  }
}

TEST_F(BufferCoreChain, LatestUsesNewestTimeCommonToTheChain)
{
  // Dynamic links newest at 3 s; the static links do not limit the time.
  auto t = buffer_.lookupTransform("world", "tool", tf2::TimePointZero);
  EXPECT_NEAR(stampSec(t), 3.0, 1e-9);
  EXPECT_NEAR(t.transform.translation.y, 3.0, 1e-9);

  // A newer link1 sample does not help while spinner (the other branch) stops at 3 s.
  ASSERT_TRUE(buffer_.setTransform(makeTf("base", "link1", 4.0, 0, 4, 0), "test"));
  t = buffer_.lookupTransform("spinner", "tool", tf2::TimePointZero);
  EXPECT_NEAR(stampSec(t), 3.0, 1e-9);
  t = buffer_.lookupTransform("world", "link1", tf2::TimePointZero);
  EXPECT_NEAR(stampSec(t), 4.0, 1e-9);

  // Static only: stamp zero, and the identity for a frame onto itself.
  t = buffer_.lookupTransform("camera", "base", tf2::TimePointZero);
  EXPECT_EQ(stampSec(t), 0.0);
  EXPECT_NEAR(t.transform.translation.x, 1.0, 1e-9);
  EXPECT_NEAR(t.transform.translation.z, -2.0, 1e-9);
  t = buffer_.lookupTransform("tool", "tool", tf2::timeFromSec(7.0));
  EXPECT_NEAR(stampSec(t), 7.0, 1e-9);
  EXPECT_EQ(t.transform.rotation.w, 1.0);
}

TEST_F(BufferCoreChain, FailedLookupsThrowTheMatchingException)
{
  enum class Kind { LOOKUP, CONNECTIVITY, EXTRAPOLATION, INVALID };
  struct Case
  {
    const char * target;
    const char * source;
    double time;
    Kind kind;
  };
  const Case cases[] = {
    {"world", "nowhere", 2.0, Kind::LOOKUP},
    {"nowhere", "world", 0.0, Kind::LOOKUP},
    {"world", "islet", 2.0, Kind::CONNECTIVITY},
    {"islet", "tool", 0.0, Kind::CONNECTIVITY},
    {"world", "tool", 3.5, Kind::EXTRAPOLATION},
    {"world", "tool", 0.5, Kind::EXTRAPOLATION},
    {"camera", "link1", 9.0, Kind::EXTRAPOLATION},
    {"link1", "camera", 9.0, Kind::EXTRAPOLATION},
    {"islet", "island", 3.0, Kind::EXTRAPOLATION},  // one sample only, at 2 s
    {"", "tool", 0.0, Kind::INVALID},
    {"/world", "tool", 0.0, Kind::INVALID},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(std::string(c.target) + " <- " + c.source + " at " + std::to_string(c.time));
    const auto time = tf2::timeFromSec(c.time);
    try {
      buffer_.lookupTransform(c.target, c.source, time);
      ADD_FAILURE() << "no exception";
    } catch (const tf2::LookupException &) {
      EXPECT_EQ(c.kind, Kind::LOOKUP);
    } catch (const tf2::ConnectivityException &) {
      EXPECT_EQ(c.kind, Kind::CONNECTIVITY);
    } catch (const tf2::ExtrapolationException & e) {
      EXPECT_EQ(c.kind, Kind::EXTRAPOLATION);
      EXPECT_NE(std::string(e.what()).find("extrapolation"), std::string::npos) << e.what();
    } catch (const tf2::InvalidArgumentException &) {
      EXPECT_EQ(c.kind, Kind::INVALID);
    }
    std::string error;
    EXPECT_FALSE(buffer_.canTransform(c.target, c.source, time, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(BufferCoreChain, TimeTravelThroughAFixedFrame)
{
  // Where link1 at 1 s lies in link1's frame at 3 s, with world fixed: 2 m back along y.
  auto t = buffer_.lookupTransform(
    "link1", tf2::timeFromSec(3.0), "link1", tf2::timeFromSec(1.0), "world");
  EXPECT_NEAR(t.transform.translation.y, -2.0, 1e-9);
  EXPECT_NEAR(stampSec(t), 3.0, 1e-9);
  EXPECT_THROW(
    buffer_.lookupTransform(
      "link1", tf2::timeFromSec(3.0), "link1", tf2::timeFromSec(0.1), "world"),
    tf2::ExtrapolationException);
}

TEST_F(BufferCoreChain, FrameQueries)
{
  auto names = buffer_.getAllFrameNames();
  EXPECT_EQ(names.size(), 8u);
  EXPECT_TRUE(buffer_._frameExists("tool"));
  EXPECT_FALSE(buffer_._frameExists("nowhere"));
  std::string parent;
  ASSERT_TRUE(buffer_._getParent("tool", tf2::TimePointZero, parent));
  EXPECT_EQ(parent, "link1");
  EXPECT_FALSE(buffer_._getParent("world", tf2::TimePointZero, parent));
  EXPECT_NE(buffer_.allFramesAsString().find("Frame tool exists with parent link1."),
    std::string::npos);
  EXPECT_NE(buffer_.allFramesAsYAML().find("link1: \n  parent: 'base'"), std::string::npos);

  buffer_.clear();
  EXPECT_THROW(
    buffer_.lookupTransform("world", "tool", tf2::TimePointZero), tf2::TransformException);
}

TEST(BufferCore, RejectsUnusableTransforms)
{
  tf2::BufferCore buffer;
  struct Case
  {
    const char * name;
    geometry_msgs::msg::TransformStamped tf;
  };
  std::vector<Case> cases;
  cases.push_back({"self", makeTf("a", "a", 1, 0, 0, 0)});
  cases.push_back({"no child", makeTf("a", "", 1, 0, 0, 0)});
  cases.push_back({"no parent", makeTf("", "b", 1, 0, 0, 0)});
  cases.push_back({"nan", makeTf("a", "b", 1, std::nan(""), 0, 0)});
  cases.push_back({"inf", makeTf("a", "b", 1, 0, INFINITY, 0)});
  auto denormal = makeTf("a", "b", 1, 0, 0, 0);
  denormal.transform.rotation.w = 2.0;
  cases.push_back({"denormalized quaternion", denormal});
  auto zero_q = makeTf("a", "b", 1, 0, 0, 0);
  zero_q.transform.rotation.w = 0.0;
  cases.push_back({"zero quaternion", zero_q});
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(buffer.setTransform(c.tf, "test"));
  }
  EXPECT_FALSE(buffer._frameExists("b"));

  // A leading slash is tolerated on insertion and stripped.
  EXPECT_TRUE(buffer.setTransform(makeTf("/a", "/b", 1, 0, 0, 1), "test"));
  EXPECT_NEAR(
    buffer.lookupTransform("a", "b", tf2::TimePointZero).transform.translation.z, 1.0, 1e-12);
}

TEST(BufferCore, CacheKeepsOnlyItsTimeWindow)
{
  tf2::BufferCore buffer(tf2::durationFromSec(1.0));
  EXPECT_EQ(buffer.getCacheLength(), tf2::durationFromSec(1.0));
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(buffer.setTransform(makeTf("a", "b", i, i, 0, 0), "test"));
  }
  // The window is measured from the newest stamp before each insertion: setting 5 s dropped
  // what lay more than 1 s behind 4 s, so 3 s is still there and 2 s is gone.
  EXPECT_NEAR(
    buffer.lookupTransform("a", "b", tf2::timeFromSec(3.5)).transform.translation.x, 3.5, 1e-9);
  EXPECT_THROW(
    buffer.lookupTransform("a", "b", tf2::timeFromSec(2.5)), tf2::ExtrapolationException);
  // Data older than the window is refused, and its insertion still prunes what fell out.
  EXPECT_FALSE(buffer.setTransform(makeTf("a", "b", 2.0, 9, 0, 0), "test"));
  EXPECT_THROW(
    buffer.lookupTransform("a", "b", tf2::timeFromSec(3.5)), tf2::ExtrapolationException);
  // Out-of-order samples inside the window are accepted and used.
  EXPECT_TRUE(buffer.setTransform(makeTf("a", "b", 4.25, 0, 0, 0), "test"));
  EXPECT_NEAR(
    buffer.lookupTransform("a", "b", tf2::timeFromSec(4.25)).transform.translation.x, 0.0,
    1e-9);
}

/// A transform set again for the same child at the same stamp is stored beside the first one:
/// the one set last answers at that stamp and interpolates towards newer data; interpolation
/// from older data ends at the one set first, which also answers at the oldest stamp.
TEST(BufferCore, TransformSetAgainAtTheSameStamp)
{
  struct Set
  {
    const char * parent;
    double stamp;
    double x;
  };
  struct Case
  {
    const char * name;
    std::vector<Set> sets;  // all for child "b"
    const char * target;
    double time;  // < 0: the latest
    double expected_x;
  };
  const std::vector<Case> cases = {
    {"new value at the newest stamp", {{"a", 1, 1}, {"a", 2, 2}, {"a", 2, 20}}, "a", 2, 20},
    {"new value, latest", {{"a", 1, 1}, {"a", 2, 2}, {"a", 2, 20}}, "a", -1, 20},
    {"new value inside, at its stamp", {{"a", 1, 1}, {"a", 2, 2}, {"a", 3, 3}, {"a", 2, 20}},
      "a", 2, 20},
    {"new value inside, towards newer", {{"a", 1, 1}, {"a", 2, 2}, {"a", 3, 3}, {"a", 2, 20}},
      "a", 2.5, 11.5},
    {"new value inside, from older", {{"a", 1, 1}, {"a", 2, 2}, {"a", 3, 3}, {"a", 2, 20}},
      "a", 1.5, 1.5},
    {"new value at the oldest stamp", {{"a", 1, 1}, {"a", 2, 2}, {"a", 1, 10}}, "a", 1, 1},
    {"new value at the oldest stamp, towards newer", {{"a", 1, 1}, {"a", 2, 2}, {"a", 1, 10}},
      "a", 1.5, 6},
    // Two parents at one stamp, as a ring of frames set up twice: the later parent holds.
    {"re-parented, only stamp", {{"inverse_a", 4, 1}, {"a", 4, 2}}, "a", 4, 2},
    {"re-parented, latest", {{"inverse_a", 4, 1}, {"a", 4, 2}}, "a", -1, 2},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    tf2::BufferCore buffer;
    for (const auto & s : c.sets) {
      ASSERT_TRUE(buffer.setTransform(makeTf(s.parent, "b", s.stamp, s.x, 0, 0), "test"));
    }
    const tf2::TimePoint time = c.time < 0 ? tf2::TimePointZero : tf2::timeFromSec(c.time);
    std::string error;
    const bool can = buffer.canTransform(c.target, "b", time, &error);
    EXPECT_TRUE(can) << error;
    if (can) {
      EXPECT_NEAR(
        buffer.lookupTransform(c.target, "b", time).transform.translation.x, c.expected_x,
        1e-9);
    }
  }
}

TEST(BufferCore, StaticTransformReplacesEarlierOneAndReparents)
{
  tf2::BufferCore buffer;
  ASSERT_TRUE(buffer.setTransform(makeTf("link6", "end_effector", 0, 0, 0, 0.1), "a", true));
  ASSERT_TRUE(buffer.setTransform(makeTf("link6", "end_effector", 0, 0, 0, 0.2), "a", true));
  EXPECT_NEAR(
    buffer.lookupTransform("link6", "end_effector", tf2::timeFromSec(100)).transform.
    translation.z, 0.2, 1e-12);
  ASSERT_TRUE(buffer.setTransform(makeTf("flange", "end_effector", 0, 0, 0, 0.3), "a", true));
  EXPECT_TRUE(buffer.canTransform("flange", "end_effector", tf2::TimePointZero));
  EXPECT_FALSE(buffer.canTransform("link6", "end_effector", tf2::TimePointZero));
}

TEST(BufferCore, ListenersHearEveryAcceptedTransform)
{
  tf2::BufferCore buffer;
  std::atomic<int> calls{0};
  auto handle = buffer._addTransformsChangedListener([&calls]() {++calls;});
  buffer.setTransform(makeTf("a", "b", 1, 0, 0, 0), "test");
  buffer.setTransform(makeTf("a", "a", 1, 0, 0, 0), "test");  // refused: no call
  EXPECT_EQ(calls.load(), 1);
  buffer._removeTransformsChangedListener(handle);
  buffer.setTransform(makeTf("a", "b", 2, 0, 0, 0), "test");
  EXPECT_EQ(calls.load(), 1);
}

TEST(Tf2Time, ConversionsAndDisplay)
{
  EXPECT_EQ(tf2::durationFromSec(1.5).count(), 1500000000LL);
  EXPECT_EQ(tf2::timeFromSec(2.25).time_since_epoch().count(), 2250000000LL);
  EXPECT_DOUBLE_EQ(tf2::durationToSec(std::chrono::milliseconds(250)), 0.25);
  EXPECT_DOUBLE_EQ(tf2::timeToSec(tf2::timeFromSec(3.5)), 3.5);
  EXPECT_EQ(tf2::displayTimePoint(tf2::timeFromSec(12.5)), "12.500000");
  EXPECT_EQ(tf2::TimePointZero.time_since_epoch().count(), 0);
}

}  // namespace
