#include <gtest/gtest.h>

#include <cmath>

#include "tf2/buffer_core.h"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"

namespace
{

/// Parent "map" <- child "base": turned 90 degrees about z, then moved by (1, 2, 3).
geometry_msgs::msg::TransformStamped mapFromBase()
{
  geometry_msgs::msg::TransformStamped t;
  t.header.frame_id = "map";
  t.header.stamp.sec = 4;
  t.child_frame_id = "base";
  t.transform.translation.x = 1;
  t.transform.translation.y = 2;
  t.transform.translation.z = 3;
  tf2::Quaternion q;
  q.setRPY(0, 0, M_PI / 2);
  t.transform.rotation = tf2::toMsg(q);
  return t;
}

TEST(Tf2GeometryMsgs, DoTransformMovesPointsAndRotatesVectors)
{
  const auto tf = mapFromBase();
  geometry_msgs::msg::PointStamped p_in, p_out;
  p_in.header.frame_id = "base";
  p_in.point.x = 1.0;
  tf2::doTransform(p_in, p_out, tf);
  EXPECT_NEAR(p_out.point.x, 1.0, 1e-12);
  EXPECT_NEAR(p_out.point.y, 3.0, 1e-12);
  EXPECT_NEAR(p_out.point.z, 3.0, 1e-12);
  EXPECT_EQ(p_out.header.frame_id, "map");
  EXPECT_EQ(p_out.header.stamp.sec, 4);

  geometry_msgs::msg::Vector3Stamped v_in, v_out;
  v_in.vector.x = 1.0;
  tf2::doTransform(v_in, v_out, tf);
  EXPECT_NEAR(v_out.vector.x, 0.0, 1e-12);
  EXPECT_NEAR(v_out.vector.y, 1.0, 1e-12);
  EXPECT_NEAR(v_out.vector.z, 0.0, 1e-12);

  geometry_msgs::msg::PoseStamped pose_in, pose_out;
  pose_in.pose.position.y = 1.0;
  pose_in.pose.orientation.w = 1.0;
  tf2::doTransform(pose_in, pose_out, tf);
  EXPECT_NEAR(pose_out.pose.position.x, 0.0, 1e-12);
  EXPECT_NEAR(pose_out.pose.position.y, 2.0, 1e-12);
  EXPECT_NEAR(pose_out.pose.orientation.z, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(pose_out.pose.orientation.w, std::sqrt(0.5), 1e-12);

  // Composition gives the same as a buffer chaining the two transforms.
  geometry_msgs::msg::TransformStamped base_tool;
  base_tool.header.frame_id = "base";
  base_tool.child_frame_id = "tool";
  base_tool.transform.translation.x = 0.5;
  base_tool.transform.rotation.w = 1.0;
  geometry_msgs::msg::TransformStamped composed;
  tf2::doTransform(base_tool, composed, tf);
  tf2::BufferCore buffer;
  buffer.setTransform(tf, "test", true);
  buffer.setTransform(base_tool, "test", true);
  auto looked_up = buffer.lookupTransform("map", "tool", tf2::TimePointZero);
  EXPECT_EQ(composed.child_frame_id, "tool");
  EXPECT_EQ(composed.header.frame_id, "map");
  EXPECT_NEAR(composed.transform.translation.x, looked_up.transform.translation.x, 1e-12);
  EXPECT_NEAR(composed.transform.translation.y, looked_up.transform.translation.y, 1e-12);
}

/// Force and torque turn with the rotation; the translation adds the moment of the moved force
/// (translation x force) to the torque.
TEST(Tf2GeometryMsgs, WrenchTorqueGainsTheMomentOfTheMovedForce)
{
  struct Case
  {
    const char * name;
    tf2::Vector3 translation;
    double yaw;
    tf2::Vector3 force, torque;
    tf2::Vector3 expected_force, expected_torque;
  };
  const Case cases[] = {
    // geometry2's own expectation.
    {"turned and moved", {0, -2, 0}, -M_PI / 2, {2, 1, 3}, {2, 1, 3}, {1, -2, 3}, {-5, -2, 5}},
    {"turned only", {0, 0, 0}, M_PI / 2, {2, 0, 0}, {0, 1, 0}, {0, 2, 0}, {-1, 0, 0}},
    {"moved only", {1, 2, 3}, 0, {0, 0, 1}, {0, 0, 0}, {0, 0, 1}, {2, -1, 0}},
    {"force along the lever", {0, 0, 1}, 0, {0, 0, 4}, {1, 0, 0}, {0, 0, 4}, {1, 0, 0}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    geometry_msgs::msg::TransformStamped tf;
    tf.header.frame_id = "map";
    tf.header.stamp.sec = 4;
    tf.transform.translation = tf2::toMsg(c.translation);
    tf2::Quaternion q;
    q.setRPY(0, 0, c.yaw);
    tf.transform.rotation = tf2::toMsg(q);
    geometry_msgs::msg::WrenchStamped in, out;
    in.header.frame_id = "base";
    in.wrench.force = tf2::toMsg(c.force);
    in.wrench.torque = tf2::toMsg(c.torque);
    tf2::doTransform(in, out, tf);
    EXPECT_EQ(out.header.frame_id, "map");
    EXPECT_EQ(out.header.stamp.sec, 4);
    const std::pair<const geometry_msgs::msg::Vector3 &, const tf2::Vector3 &> checks[] = {
      {out.wrench.force, c.expected_force}, {out.wrench.torque, c.expected_torque}};
    for (const auto & check : checks) {
      EXPECT_NEAR(check.first.x, check.second.x(), 1e-12);
      EXPECT_NEAR(check.first.y, check.second.y(), 1e-12);
      EXPECT_NEAR(check.first.z, check.second.z(), 1e-12);
    }
    // The unstamped form gives the same wrench.
    geometry_msgs::msg::Wrench plain;
    tf2::doTransform(in.wrench, plain, tf);
    EXPECT_EQ(plain, out.wrench);
  }
}

TEST(Tf2GeometryMsgs, MessagesRoundTripThroughTf2Types)
{
  const auto tf = mapFromBase();
  tf2::Transform t;
  tf2::fromMsg(tf.transform, t);
  auto back = tf2::toMsg(t);
  EXPECT_NEAR(back.translation.y, 2.0, 1e-12);
  EXPECT_NEAR(back.rotation.z, tf.transform.rotation.z, 1e-12);

  tf2::Stamped<tf2::Transform> stamped;
  tf2::fromMsg(tf, stamped);
  EXPECT_EQ(stamped.frame_id_, "map");
  EXPECT_EQ(tf2::getTimestamp(stamped), tf2::timeFromSec(4.0));
  auto stamped_back = tf2::toMsg(stamped);
  EXPECT_EQ(stamped_back.header.stamp.sec, 4);

  geometry_msgs::msg::Pose pose;
  tf2::toMsg(t, pose);
  tf2::Transform from_pose;
  tf2::convert(pose, from_pose);
  EXPECT_NEAR((from_pose.getOrigin() - t.getOrigin()).length(), 0.0, 1e-12);

  geometry_msgs::msg::Quaternion q_msg;
  tf2::Quaternion q;
  q.setRPY(0.1, 0.2, 0.3);
  tf2::convert(q, q_msg);
  EXPECT_NEAR(q_msg.w, q.w(), 1e-12);

  geometry_msgs::msg::PointStamped ps;
  ps.header.frame_id = "camera";
  ps.header.stamp.sec = 2;
  ps.header.stamp.nanosec = 500000000u;
  EXPECT_EQ(tf2::getFrameId(ps), "camera");
  EXPECT_EQ(tf2::getTimestamp(ps), tf2::timeFromSec(2.5));
}

}  // namespace
