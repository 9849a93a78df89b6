#ifndef TF2_GEOMETRY_MSGS__TF2_GEOMETRY_MSGS_HPP_
#define TF2_GEOMETRY_MSGS__TF2_GEOMETRY_MSGS_HPP_

#include <string>

#include "geometry_msgs/msg/point.hpp"
#include "geometry_msgs/msg/point_stamped.hpp"
#include "geometry_msgs/msg/pose.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/quaternion_stamped.hpp"
#include "geometry_msgs/msg/transform.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "geometry_msgs/msg/vector3.hpp"
#include "geometry_msgs/msg/vector3_stamped.hpp"
#include "geometry_msgs/msg/wrench.hpp"
#include "geometry_msgs/msg/wrench_stamped.hpp"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/convert.h"
#include "tf2/time.h"
#include "tf2/transform_datatypes.h"

namespace tf2
{

/** Vector3 */

inline geometry_msgs::msg::Vector3 toMsg(const tf2::Vector3 & in)
{
  geometry_msgs::msg::Vector3 out;
  out.x = in.getX();
  out.y = in.getY();
  out.z = in.getZ();
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Vector3 & in, tf2::Vector3 & out)
{
  out = tf2::Vector3(in.x, in.y, in.z);
}

/** Point (a tf2::Vector3 as a position) */

inline geometry_msgs::msg::Point & toMsg(const tf2::Vector3 & in, geometry_msgs::msg::Point & out)
{
  out.x = in.getX();
  out.y = in.getY();
  out.z = in.getZ();
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Point & in, tf2::Vector3 & out)
{
  out = tf2::Vector3(in.x, in.y, in.z);
}

/** Quaternion */

inline geometry_msgs::msg::Quaternion toMsg(const tf2::Quaternion & in)
{
  geometry_msgs::msg::Quaternion out;
  out.w = in.getW();
  out.x = in.getX();
  out.y = in.getY();
  out.z = in.getZ();
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Quaternion & in, tf2::Quaternion & out)
{
  out = tf2::Quaternion(in.x, in.y, in.z, in.w);
}

/** Transform */

inline geometry_msgs::msg::Transform toMsg(const tf2::Transform & in)
{
  geometry_msgs::msg::Transform out;
  out.translation = toMsg(in.getOrigin());
  out.rotation = toMsg(in.getRotation());
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Transform & in, tf2::Transform & out)
{
  tf2::Vector3 v;
  fromMsg(in.translation, v);
  out.setOrigin(v);
  tf2::Quaternion q;
  fromMsg(in.rotation, q);
  out.setRotation(q);
}

/** Pose (a tf2::Transform as a pose) */

inline geometry_msgs::msg::Pose & toMsg(const tf2::Transform & in, geometry_msgs::msg::Pose & out)
{
  toMsg(in.getOrigin(), out.position);
  out.orientation = toMsg(in.getRotation());
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Pose & in, tf2::Transform & out)
{
  out.setOrigin(tf2::Vector3(in.position.x, in.position.y, in.position.z));
  out.setRotation(
    tf2::Quaternion(in.orientation.x, in.orientation.y, in.orientation.z, in.orientation.w));
}

/** Stamped tf2 types */

inline geometry_msgs::msg::TransformStamped toMsg(const tf2::Stamped<tf2::Transform> & in)
{
  geometry_msgs::msg::TransformStamped out;
  out.header.stamp = tf2::timeToMsg(in.stamp_);
  out.header.frame_id = in.frame_id_;
  out.transform = toMsg(static_cast<const tf2::Transform &>(in));
  return out;
}

inline void fromMsg(const geometry_msgs::msg::TransformStamped & in, tf2::Stamped<tf2::Transform> & out)
{
  out.stamp_ = tf2::timeFromMsg(in.header.stamp);
  out.frame_id_ = in.header.frame_id;
  tf2::Transform t;
  fromMsg(in.transform, t);
  out.setData(t);
}

inline geometry_msgs::msg::PoseStamped & toMsg(
  const tf2::Stamped<tf2::Transform> & in, geometry_msgs::msg::PoseStamped & out)
{
  out.header.stamp = tf2::timeToMsg(in.stamp_);
  out.header.frame_id = in.frame_id_;
  toMsg(static_cast<const tf2::Transform &>(in), out.pose);
  return out;
}

inline void fromMsg(const geometry_msgs::msg::PoseStamped & in, tf2::Stamped<tf2::Transform> & out)
{
  out.stamp_ = tf2::timeFromMsg(in.header.stamp);
  out.frame_id_ = in.header.frame_id;
  tf2::Transform t;
  fromMsg(in.pose, t);
  out.setData(t);
}

inline geometry_msgs::msg::Vector3Stamped toMsg(const tf2::Stamped<tf2::Vector3> & in)
{
  geometry_msgs::msg::Vector3Stamped out;
  out.header.stamp = tf2::timeToMsg(in.stamp_);
  out.header.frame_id = in.frame_id_;
  out.vector = toMsg(static_cast<const tf2::Vector3 &>(in));
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Vector3Stamped & in, tf2::Stamped<tf2::Vector3> & out)
{
  out.stamp_ = tf2::timeFromMsg(in.header.stamp);
  out.frame_id_ = in.header.frame_id;
  out.setData(tf2::Vector3(in.vector.x, in.vector.y, in.vector.z));
}

inline geometry_msgs::msg::PointStamped & toMsg(
  const tf2::Stamped<tf2::Vector3> & in, geometry_msgs::msg::PointStamped & out)
{
  out.header.stamp = tf2::timeToMsg(in.stamp_);
  out.header.frame_id = in.frame_id_;
  toMsg(static_cast<const tf2::Vector3 &>(in), out.point);
  return out;
}

inline void fromMsg(const geometry_msgs::msg::PointStamped & in, tf2::Stamped<tf2::Vector3> & out)
{
  out.stamp_ = tf2::timeFromMsg(in.header.stamp);
  out.frame_id_ = in.header.frame_id;
  out.setData(tf2::Vector3(in.point.x, in.point.y, in.point.z));
}

/** Stamps and frames of the stamped messages */

#define TF2_GEOMETRY_MSGS_STAMPED_ACCESSORS(MSG) \
  template<> \
  inline tf2::TimePoint getTimestamp(const MSG & t) {return tf2::timeFromMsg(t.header.stamp);} \
  template<> \
  inline std::string getFrameId(const MSG & t) {return t.header.frame_id;}

TF2_GEOMETRY_MSGS_STAMPED_ACCESSORS(geometry_msgs::msg::PointStamped)
TF2_GEOMETRY_MSGS_STAMPED_ACCESSORS(geometry_msgs::msg::PoseStamped)
TF2_GEOMETRY_MSGS_STAMPED_ACCESSORS(geometry_msgs::msg::Vector3Stamped)
TF2_GEOMETRY_MSGS_STAMPED_ACCESSORS(geometry_msgs::msg::QuaternionStamped)
TF2_GEOMETRY_MSGS_STAMPED_ACCESSORS(geometry_msgs::msg::TransformStamped)
TF2_GEOMETRY_MSGS_STAMPED_ACCESSORS(geometry_msgs::msg::WrenchStamped)

#undef TF2_GEOMETRY_MSGS_STAMPED_ACCESSORS

/** Applying transforms */

namespace impl
{
inline tf2::Transform transformOf(const geometry_msgs::msg::TransformStamped & t)
{
  tf2::Transform out;
  fromMsg(t.transform, out);
  return out;
}
}  // namespace impl

/// Points move with rotation and translation.
template<>
inline void doTransform(
  const geometry_msgs::msg::Point & t_in, geometry_msgs::msg::Point & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  tf2::Vector3 v = impl::transformOf(transform) * tf2::Vector3(t_in.x, t_in.y, t_in.z);
  toMsg(v, t_out);
}

template<>
inline void doTransform(
  const geometry_msgs::msg::PointStamped & t_in, geometry_msgs::msg::PointStamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  doTransform(t_in.point, t_out.point, transform);
  t_out.header = transform.header;
}

/// Vectors (directions, forces) only rotate.
template<>
inline void doTransform(
  const geometry_msgs::msg::Vector3 & t_in, geometry_msgs::msg::Vector3 & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  tf2::Quaternion q;
  fromMsg(transform.transform.rotation, q);
  t_out = toMsg(tf2::quatRotate(q, tf2::Vector3(t_in.x, t_in.y, t_in.z)));
}

template<>
inline void doTransform(
  const geometry_msgs::msg::Vector3Stamped & t_in, geometry_msgs::msg::Vector3Stamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  doTransform(t_in.vector, t_out.vector, transform);
  t_out.header = transform.header;
}

template<>
inline void doTransform(
  const geometry_msgs::msg::Quaternion & t_in, geometry_msgs::msg::Quaternion & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  tf2::Quaternion t, in;
  fromMsg(transform.transform.rotation, t);
  fromMsg(t_in, in);
  t_out = toMsg(t * in);
}

template<>
inline void doTransform(
  const geometry_msgs::msg::QuaternionStamped & t_in,
  geometry_msgs::msg::QuaternionStamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  doTransform(t_in.quaternion, t_out.quaternion, transform);
  t_out.header = transform.header;
}

template<>
inline void doTransform(
  const geometry_msgs::msg::Pose & t_in, geometry_msgs::msg::Pose & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  tf2::Transform in;
  fromMsg(t_in, in);
  toMsg(impl::transformOf(transform) * in, t_out);
}

template<>
inline void doTransform(
  const geometry_msgs::msg::PoseStamped & t_in, geometry_msgs::msg::PoseStamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  doTransform(t_in.pose, t_out.pose, transform);
  t_out.header = transform.header;
}

/// Composes: the result maps t_in's child frame into transform's parent frame.
template<>
inline void doTransform(
  const geometry_msgs::msg::TransformStamped & t_in, geometry_msgs::msg::TransformStamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  tf2::Transform composed = impl::transformOf(transform) * impl::transformOf(t_in);
  t_out.transform = toMsg(composed);
  t_out.header = transform.header;
  t_out.child_frame_id = t_in.child_frame_id;
}

template<>
inline void doTransform(
  const geometry_msgs::msg::Wrench & t_in, geometry_msgs::msg::Wrench & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  doTransform(t_in.force, t_out.force, transform);
  doTransform(t_in.torque, t_out.torque, transform);
  // Moved by the translation, the force also acts with a lever: its moment adds to the torque.
  const tf2::Vector3 offset(
    transform.transform.translation.x, transform.transform.translation.y,
    transform.transform.translation.z);
  const tf2::Vector3 moment =
    offset.cross(tf2::Vector3(t_out.force.x, t_out.force.y, t_out.force.z));
  t_out.torque.x += moment.x();
  t_out.torque.y += moment.y();
  t_out.torque.z += moment.z();
}

template<>
inline void doTransform(
  const geometry_msgs::msg::WrenchStamped & t_in, geometry_msgs::msg::WrenchStamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  doTransform(t_in.wrench, t_out.wrench, transform);
  t_out.header = transform.header;
}

}  // namespace tf2

#endif  // TF2_GEOMETRY_MSGS__TF2_GEOMETRY_MSGS_HPP_
