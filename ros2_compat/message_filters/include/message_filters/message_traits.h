#ifndef MESSAGE_FILTERS__MESSAGE_TRAITS_H_
#define MESSAGE_FILTERS__MESSAGE_TRAITS_H_

#include <string>

#include "rclcpp/time.hpp"

namespace message_filters
{
namespace message_traits
{

/// The stamp a filter orders a message by: its header's, on the ROS clock.
template<typename M, typename Enable = void>
struct TimeStamp
{
  static rclcpp::Time value(const M & m)
  {
    return rclcpp::Time(m.header.stamp, RCL_ROS_TIME);
  }
};

template<typename M, typename Enable = void>
struct FrameId
{
  static std::string * pointer(M & m) {return &m.header.frame_id;}
  static std::string const * pointer(const M & m) {return &m.header.frame_id;}
  static std::string value(const M & m) {return m.header.frame_id;}
};

}  // namespace message_traits
}  // namespace message_filters

#endif  // MESSAGE_FILTERS__MESSAGE_TRAITS_H_
