// Links against ${std_msgs_LIBRARIES} alone: the message functions of the C types and both
// introspection type supports must be reachable, as a client library looks them up.
#include <cstdio>
#include <cstring>

#include "rosidl_typesupport_introspection_c/message_introspection.h"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "std_msgs/msg/detail/string__functions.h"
#include "std_msgs/msg/detail/string__rosidl_typesupport_introspection_c.h"
#include "std_msgs/msg/detail/string__rosidl_typesupport_introspection_cpp.hpp"
#include "std_msgs/msg/string.hpp"

int main()
{
  const rosidl_message_type_support_t * cpp_support =
    ROSIDL_TYPESUPPORT_INTERFACE__MESSAGE_SYMBOL_NAME(
    rosidl_typesupport_introspection_cpp, std_msgs, msg, String)();
  const rosidl_message_type_support_t * c_support =
    ROSIDL_TYPESUPPORT_INTERFACE__MESSAGE_SYMBOL_NAME(
    rosidl_typesupport_introspection_c, std_msgs, msg, String)();
  std_msgs__msg__String * c_message = std_msgs__msg__String__create();
  const bool ok = cpp_support != nullptr && c_support != nullptr && c_message != nullptr &&
    std::strcmp(
    static_cast<const rosidl_typesupport_introspection_cpp::MessageMembers *>(
      cpp_support->data)->message_name_, "String") == 0;
  std_msgs__msg__String__destroy(c_message);
  std::printf("%s\n", ok ? "linked" : "type support missing");
  return ok ? 0 : 1;
}
