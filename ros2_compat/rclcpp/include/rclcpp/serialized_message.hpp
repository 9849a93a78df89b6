#ifndef RCLCPP__SERIALIZED_MESSAGE_HPP_
#define RCLCPP__SERIALIZED_MESSAGE_HPP_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rcl/allocator.h"
#include "rcl/types.h"
#include "rcutils/allocator.h"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// A CDR payload, encapsulation header included (what travels on the wire).
class RCLCPP_PUBLIC_TYPE SerializedMessage
{
public:
  RCLCPP_PUBLIC
  explicit SerializedMessage(
    const rcl_allocator_t & allocator = rcutils_get_default_allocator());

  RCLCPP_PUBLIC
  SerializedMessage(size_t initial_capacity,
    const rcl_allocator_t & allocator = rcutils_get_default_allocator());

  RCLCPP_PUBLIC SerializedMessage(const SerializedMessage & other);
  RCLCPP_PUBLIC explicit SerializedMessage(const rcl_serialized_message_t & other);
  RCLCPP_PUBLIC SerializedMessage(SerializedMessage && other);
  RCLCPP_PUBLIC SerializedMessage & operator=(const SerializedMessage & other);
  RCLCPP_PUBLIC SerializedMessage & operator=(SerializedMessage && other);
  RCLCPP_PUBLIC virtual ~SerializedMessage();

  RCLCPP_PUBLIC rcl_serialized_message_t & get_rcl_serialized_message();
  RCLCPP_PUBLIC const rcl_serialized_message_t & get_rcl_serialized_message() const;

  /// Used bytes.
  RCLCPP_PUBLIC size_t size() const;
  RCLCPP_PUBLIC size_t capacity() const;
  RCLCPP_PUBLIC void reserve(size_t capacity);
  RCLCPP_PUBLIC rcl_serialized_message_t release_rcl_serialized_message();

private:
  rcl_serialized_message_t serialized_message_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SERIALIZED_MESSAGE_HPP_
