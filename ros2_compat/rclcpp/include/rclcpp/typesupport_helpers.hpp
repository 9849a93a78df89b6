#ifndef RCLCPP__TYPESUPPORT_HELPERS_HPP_
#define RCLCPP__TYPESUPPORT_HELPERS_HPP_

#include <memory>
#include <string>
#include <tuple>

#include "rcpputils/shared_library.hpp"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// The shared library of `typesupport_identifier` ("rosidl_typesupport_introspection_cpp" is
/// the one Debian has) for the package of `type` ("pkg/msg/Name"), found on the library path.
RCLCPP_PUBLIC
std::shared_ptr<rcpputils::SharedLibrary>
get_typesupport_library(const std::string & type, const std::string & typesupport_identifier);

/// Message type support handle of `type` from a library returned by get_typesupport_library.
RCLCPP_PUBLIC
const rosidl_message_type_support_t *
get_typesupport_handle(
  const std::string & type, const std::string & typesupport_identifier,
  rcpputils::SharedLibrary & library);

/// Service type support handle of `type` ("pkg/srv/Name").
RCLCPP_PUBLIC
const rosidl_service_type_support_t *
get_service_typesupport_handle(
  const std::string & type, const std::string & typesupport_identifier,
  rcpputils::SharedLibrary & library);

/// ("pkg", "msg", "Name") of "pkg/msg/Name" (or "pkg/Name"); throws std::runtime_error otherwise.
RCLCPP_PUBLIC
std::tuple<std::string, std::string, std::string>
extract_type_identifier(const std::string & full_type);

}  // namespace rclcpp

#endif  // RCLCPP__TYPESUPPORT_HELPERS_HPP_
