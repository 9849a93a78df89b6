#ifndef TF2__CONVERT_H_
#define TF2__CONVERT_H_

#include <string>
#include <type_traits>

#include "builtin_interfaces/msg/time.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rosidl_runtime_cpp/traits.hpp"
#include "tf2/exceptions.h"
#include "tf2/time.h"
#include "tf2/transform_datatypes.h"

namespace tf2
{

/// Applies a transform to a datum. Conversion packages (tf2_geometry_msgs, tf2_eigen, ...)
/// provide the specialisations; the primary template has no definition.
template<class T>
void doTransform(
  const T & data_in, T & data_out, const geometry_msgs::msg::TransformStamped & transform);

/// Time stamp of a stamped datum; specialised by the conversion packages.
template<class T>
tf2::TimePoint getTimestamp(const T & t);

/// Frame of a stamped datum; specialised by the conversion packages.
template<class T>
std::string getFrameId(const T & t);

template<class P>
tf2::TimePoint getTimestamp(const tf2::Stamped<P> & t)
{
  return t.stamp_;
}

template<class P>
std::string getFrameId(const tf2::Stamped<P> & t)
{
  return t.frame_id_;
}

inline tf2::TimePoint timeFromMsg(const builtin_interfaces::msg::Time & stamp)
{
  return tf2::TimePoint(
    std::chrono::seconds(stamp.sec) + std::chrono::nanoseconds(stamp.nanosec));
}

inline builtin_interfaces::msg::Time timeToMsg(const tf2::TimePoint & t)
{
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  builtin_interfaces::msg::Time out;
  auto sec = ns.count() / 1000000000LL;
  auto nsec = ns.count() % 1000000000LL;
  if (nsec < 0) {
    nsec += 1000000000LL;
    --sec;
  }
  out.sec = static_cast<int32_t>(sec);
  out.nanosec = static_cast<uint32_t>(nsec);
  return out;
}

namespace impl
{

template<bool IS_MESSAGE_A, bool IS_MESSAGE_B>
struct Converter
{
  template<typename A, typename B>
  static void convert(const A & a, B & b)
  {
    // Two non-message types: go through the message type that both know.
    fromMsg(toMsg(a), b);
  }
};

template<>
struct Converter<true, false>
{
  template<typename A, typename B>
  static void convert(const A & a, B & b)
  {
    fromMsg(a, b);
  }
};

template<>
struct Converter<false, true>
{
  template<typename A, typename B>
  static void convert(const A & a, B & b)
  {
    b = toMsg(a);
  }
};

template<>
struct Converter<true, true>
{
  template<typename A, typename B>
  static void convert(const A & a, B & b)
  {
    fromMsg(a, b);
  }
};

}  // namespace impl

/// Converts between a message and a datatype (or two datatypes sharing a message) through the
/// toMsg / fromMsg overloads that the conversion packages declare.
template<class A, class B>
void convert(const A & a, B & b)
{
  impl::Converter<
    rosidl_generator_traits::is_message<A>::value,
    rosidl_generator_traits::is_message<B>::value>::convert(a, b);
}

template<class A>
void convert(const A & a1, A & a2)
{
  if (&a1 != &a2) {
    a2 = a1;
  }
}

}  // namespace tf2

#endif  // TF2__CONVERT_H_
