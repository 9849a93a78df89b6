// Server options of the ROS 2 C action API, as far as rclcpp_action's create_server takes them.
#ifndef RCL_ACTION__ACTION_SERVER_H_
#define RCL_ACTION__ACTION_SERVER_H_

#include "rcl/time.h"
#include "rmw/qos_profiles.h"
#include "rmw/types.h"

#ifdef __cplusplus
extern "C"
{
#endif

/// QoS of the action status topic: keep last 1, reliable, transient local.
static const rmw_qos_profile_t rcl_action_qos_profile_status_default =
{
  RMW_QOS_POLICY_HISTORY_KEEP_LAST,
  1,
  RMW_QOS_POLICY_RELIABILITY_RELIABLE,
  RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL,
  RMW_QOS_DEADLINE_DEFAULT,
  RMW_QOS_LIFESPAN_DEFAULT,
  RMW_QOS_POLICY_LIVELINESS_SYSTEM_DEFAULT,
  RMW_QOS_LIVELINESS_LEASE_DURATION_DEFAULT,
  false
};

typedef struct rcl_action_server_options_s
{
  rmw_qos_profile_t goal_service_qos;
  rmw_qos_profile_t cancel_service_qos;
  rmw_qos_profile_t result_service_qos;
  rmw_qos_profile_t feedback_topic_qos;
  rmw_qos_profile_t status_topic_qos;
  /// How long a finished goal's result is kept for late get-result requests.
  rcl_duration_t result_timeout;
} rcl_action_server_options_t;

/// Services: the service default; feedback: the topic default; status: the status default;
/// results kept 15 minutes.
static inline rcl_action_server_options_t rcl_action_server_get_default_options(void)
{
  rcl_action_server_options_t options;
  options.goal_service_qos = rmw_qos_profile_services_default;
  options.cancel_service_qos = rmw_qos_profile_services_default;
  options.result_service_qos = rmw_qos_profile_services_default;
  options.feedback_topic_qos = rmw_qos_profile_default;
  options.status_topic_qos = rcl_action_qos_profile_status_default;
  options.result_timeout.nanoseconds = RCL_S_TO_NS(15 * 60);
  return options;
}

#ifdef __cplusplus
}
#endif

#endif  // RCL_ACTION__ACTION_SERVER_H_
