// Serialized-message type of the ROS 2 C API.
#ifndef RCL__TYPES_H_
#define RCL__TYPES_H_

#include "rmw/types.h"

typedef rmw_serialized_message_t rcl_serialized_message_t;

#endif  // RCL__TYPES_H_
