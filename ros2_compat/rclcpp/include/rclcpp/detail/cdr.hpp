#ifndef RCLCPP__DETAIL__CDR_HPP_
#define RCLCPP__DETAIL__CDR_HPP_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "rosidl_typesupport_introspection_cpp/service_introspection.hpp"

#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{
namespace detail
{
namespace cdr
{

using MessageMembers = rosidl_typesupport_introspection_cpp::MessageMembers;
using ServiceMembers = rosidl_typesupport_introspection_cpp::ServiceMembers;

/// Size of the encapsulation header that starts every payload.
constexpr size_t kEncapsulationSize = 4;

/// Introspection data of a message type support handle; throws std::runtime_error when the
/// handle is not (and cannot be resolved to) the C++ introspection type support.
RCLCPP_PUBLIC
const MessageMembers * get_members(const rosidl_message_type_support_t * type_support);

/// Introspection data of a service type support handle; throws like get_members.
RCLCPP_PUBLIC
const ServiceMembers * get_service_members(const rosidl_service_type_support_t * type_support);

/// DDS type name of a message, e.g. "sensor_msgs::msg::dds_::PointCloud2_".
RCLCPP_PUBLIC
std::string dds_type_name(const MessageMembers * members);

/// Exact number of bytes serialize() writes for `message`, encapsulation header included.
RCLCPP_PUBLIC
size_t serialized_size(const MessageMembers * members, const void * message);

/// Writes the little-endian CDR stream of `message` (encapsulation header first) into `out`,
/// which must hold serialized_size() bytes. Returns false (writing nothing useful) when a
/// bounded sequence or string holds more than its bound.
RCLCPP_PUBLIC
bool serialize(
  const MessageMembers * members, const void * message, uint8_t * out, size_t out_size,
  std::string * error = nullptr);

/// Convenience form that sizes and fills a byte vector.
RCLCPP_PUBLIC
bool serialize(
  const MessageMembers * members, const void * message, std::vector<uint8_t> & out,
  std::string * error = nullptr);

/// Reads a CDR stream (little or big endian encapsulation) into an initialised `message`.
/// Never reads past `size` and never allocates more than the remaining bytes can describe.
/// Returns false with a reason in `error` on a truncated or malformed stream; the message is
/// then left in a valid but unspecified state.
RCLCPP_PUBLIC
bool deserialize(
  const MessageMembers * members, const uint8_t * data, size_t size, void * message,
  std::string * error = nullptr);

/// Allocates and initialises a message of the introspected type (operator new + init function).
RCLCPP_PUBLIC
void * create_message(const MessageMembers * members);

/// Finalises and frees a message made by create_message.
RCLCPP_PUBLIC
void destroy_message(const MessageMembers * members, void * message);

}  // namespace cdr
}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__CDR_HPP_
