#ifndef RCLCPP__MESSAGE_INFO_HPP_
#define RCLCPP__MESSAGE_INFO_HPP_

#include "rmw/types.h"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// Meta data of a received message (time stamps, publisher gid).
class RCLCPP_PUBLIC MessageInfo
{
public:
  MessageInfo() : rmw_message_info_{} {}
  explicit MessageInfo(const rmw_message_info_t & info) : rmw_message_info_(info) {}
  virtual ~MessageInfo() = default;

  const rmw_message_info_t & get_rmw_message_info() const {return rmw_message_info_;}
  rmw_message_info_t & get_rmw_message_info() {return rmw_message_info_;}

private:
  rmw_message_info_t rmw_message_info_;
};

}  // namespace rclcpp

#endif  // RCLCPP__MESSAGE_INFO_HPP_
