#ifndef RCLCPP__DETAIL__TYPESUPPORT_HPP_
#define RCLCPP__DETAIL__TYPESUPPORT_HPP_

// Type support look-up for compile-time types. Debian's rosidl has no rosidl_typesupport_cpp
// dispatch library, only the C++ introspection type support, so the rosidl_typesupport_cpp
// templates are defined here to forward to it; code written against Humble's
// rosidl_typesupport_cpp::get_*_type_support_handle<T>() keeps working.

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_cpp/message_type_support.hpp"
#include "rosidl_typesupport_cpp/service_type_support.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"
#include "rosidl_typesupport_introspection_cpp/service_type_support_decl.hpp"

#include "rclcpp/detail/cdr.hpp"

namespace rosidl_typesupport_cpp
{

template<typename T>
const rosidl_message_type_support_t * get_message_type_support_handle()
{
  return ::rosidl_typesupport_introspection_cpp::get_message_type_support_handle<T>();
}

template<typename T>
const rosidl_service_type_support_t * get_service_type_support_handle()
{
  return ::rosidl_typesupport_introspection_cpp::get_service_type_support_handle<T>();
}

}  // namespace rosidl_typesupport_cpp

namespace rclcpp
{
namespace detail
{

template<typename MessageT>
const cdr::MessageMembers * message_members()
{
  static const cdr::MessageMembers * members = cdr::get_members(
    ::rosidl_typesupport_introspection_cpp::get_message_type_support_handle<MessageT>());
  return members;
}

template<typename ServiceT>
const cdr::ServiceMembers * service_members()
{
  static const cdr::ServiceMembers * members = cdr::get_service_members(
    ::rosidl_typesupport_introspection_cpp::get_service_type_support_handle<ServiceT>());
  return members;
}

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__TYPESUPPORT_HPP_
