#include "rclcpp/serialized_message.hpp"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "rcutils/types/uint8_array.h"

namespace rclcpp
{

SerializedMessage::SerializedMessage(const rcl_allocator_t & allocator)
: SerializedMessage(0u, allocator)
{}

SerializedMessage::SerializedMessage(size_t initial_capacity, const rcl_allocator_t & allocator)
: serialized_message_(rcutils_get_zero_initialized_uint8_array())
{
  if (rcutils_uint8_array_init(&serialized_message_, initial_capacity, &allocator) !=
    RCUTILS_RET_OK)
  {
    throw std::bad_alloc();
  }
}

SerializedMessage::SerializedMessage(const SerializedMessage & other)
: SerializedMessage(other.serialized_message_)
{}

SerializedMessage::SerializedMessage(const rcl_serialized_message_t & other)
: SerializedMessage(other.buffer_length, other.allocator)
{
  if (other.buffer_length > 0) {
    std::memcpy(serialized_message_.buffer, other.buffer, other.buffer_length);
  }
  serialized_message_.buffer_length = other.buffer_length;
}

SerializedMessage::SerializedMessage(SerializedMessage && other)
: serialized_message_(
    std::exchange(other.serialized_message_, rcutils_get_zero_initialized_uint8_array()))
{}

SerializedMessage & SerializedMessage::operator=(const SerializedMessage & other)
{
  if (this != &other) {
    SerializedMessage copy(other);
    std::swap(serialized_message_, copy.serialized_message_);
  }
  return *this;
}

SerializedMessage & SerializedMessage::operator=(SerializedMessage && other)
{
  if (this != &other) {
    std::swap(serialized_message_, other.serialized_message_);
  }
  return *this;
}

SerializedMessage::~SerializedMessage()
{
  if (serialized_message_.buffer != nullptr) {
    rcutils_ret_t ret = rcutils_uint8_array_fini(&serialized_message_);
    (void)ret;
  }
}

rcl_serialized_message_t & SerializedMessage::get_rcl_serialized_message()
{
  return serialized_message_;
}

const rcl_serialized_message_t & SerializedMessage::get_rcl_serialized_message() const
{
  return serialized_message_;
}

size_t SerializedMessage::size() const {return serialized_message_.buffer_length;}

size_t SerializedMessage::capacity() const {return serialized_message_.buffer_capacity;}

void SerializedMessage::reserve(size_t capacity)
{
  if (rcutils_uint8_array_resize(&serialized_message_, capacity) != RCUTILS_RET_OK) {
    throw std::bad_alloc();
  }
}

rcl_serialized_message_t SerializedMessage::release_rcl_serialized_message()
{
  auto ret = serialized_message_;
  serialized_message_ = rcutils_get_zero_initialized_uint8_array();
  return ret;
}

}  // namespace rclcpp
