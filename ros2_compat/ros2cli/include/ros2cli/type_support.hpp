#ifndef ROS2CLI__TYPE_SUPPORT_HPP_
#define ROS2CLI__TYPE_SUPPORT_HPP_

#include <stdexcept>
#include <string>

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "rosidl_typesupport_introspection_cpp/service_introspection.hpp"

namespace ros2cli
{

using MessageMembers = rosidl_typesupport_introspection_cpp::MessageMembers;
using MessageMember = rosidl_typesupport_introspection_cpp::MessageMember;
using ServiceMembers = rosidl_typesupport_introspection_cpp::ServiceMembers;

/// A type named as the ROS 2 tools name it, split into its parts.
struct InterfaceName
{
  std::string package;
  std::string kind;  ///< "msg", "srv" or "action"
  std::string name;

  /// "pkg/kind/Name".
  std::string full() const;
};

/// Thrown when a type name is malformed, its package is not installed or its library lacks it.
class TypeError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// Splits "pkg/msg/Name" (or the short "pkg/Name", which takes `default_kind`). Throws TypeError.
InterfaceName parse_interface_name(const std::string & text, const std::string & default_kind);

/// A message type resolved at run time.
struct MessageType
{
  InterfaceName name;
  const rosidl_message_type_support_t * handle = nullptr;
  const MessageMembers * members = nullptr;
};

/// A service type resolved at run time.
struct ServiceType
{
  InterfaceName name;
  const rosidl_service_type_support_t * handle = nullptr;
  MessageType request;
  MessageType response;
};

/// The messages and services one action is made of on the wire.
struct ActionType
{
  InterfaceName name;
  MessageType goal;
  MessageType result;
  MessageType feedback;
  MessageType feedback_message;  ///< {goal_id, feedback}
  ServiceType send_goal;         ///< {goal_id, goal} -> {accepted, stamp}
  ServiceType get_result;        ///< {goal_id} -> {status, result}
};

// The loaders find the package's C++ introspection library through the ament index, load it once
// per process (it is never unloaded, so the returned pointers stay valid) and look the generated
// handle function up by its C name. They are thread safe and throw TypeError.

/// "std_msgs/msg/String" or "std_msgs/String".
MessageType load_message_type(const std::string & type_name);
/// "std_srvs/srv/SetBool" or "std_srvs/SetBool".
ServiceType load_service_type(const std::string & type_name);
/// "control_msgs/action/FollowJointTrajectory".
ActionType load_action_type(const std::string & type_name);

/// Introspection data of a nested field's type.
const MessageMembers * nested_members(const MessageMember & member);

/// "std_msgs/msg/String" from introspection data ("std_msgs::msg", "String").
std::string type_name_of(const MessageMembers * members);

}  // namespace ros2cli

#endif  // ROS2CLI__TYPE_SUPPORT_HPP_
