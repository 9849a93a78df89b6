#!/usr/bin/env python3
"""Checks that packages which use the ROS 2 client libraries build against genuine Humble too.

ros2_compat's headers may make visible more than Humble's do (a header pulled in by another one),
and no build here can tell. This check reads the packages' sources and holds them to what
Humble's public headers provide:

- every ROS symbol a file uses (see SYMBOLS; interface types by their generated header) must be
  declared by a header the file includes, directly, through the package's own headers, or
  through what that Humble header includes itself (HUMBLE_INCLUDES);
- calls whose overload Humble resolves differently from what one would expect (CALL_SHAPES);
- headers of the packages ros2_compat stands in for must be ones Humble has (those the tables
  here name): a stand-in's own headers (rclcpp/detail/cdr.hpp, ...) do not exist there;
- callbacks Humble's message_filters refuses: a lambda of two to eight parameters handed to
  registerCallback (a synchroniser calls any callable but a function pointer or a member
  function with nine arguments).

Sources and tests are read alike, except the files the package's CMakeLists.txt builds only
with the stand-ins: those its `if(NOT VELMARIN_RCLCPP_STAND_IN)` block drops with
`list(FILTER ... EXCLUDE REGEX ...)`.

Usage: check_humble_api.py [--junit FILE] PACKAGE_DIR... ; exit status 1 when anything is found.
"""
import argparse
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# What each Humble header includes, as far as headers of these tables go (rclcpp 16.0,
# rclcpp_action 16.0, tf2 / tf2_ros 0.25, message_filters 4.3, cv_bridge 3.2,
# pcl_conversions 2.4). A header reaches everything reachable from its list.
_RCLCPP_NODE = [
    'rclcpp/callback_group.hpp', 'rclcpp/client.hpp', 'rclcpp/clock.hpp', 'rclcpp/context.hpp',
    'rclcpp/create_client.hpp', 'rclcpp/create_publisher.hpp', 'rclcpp/create_service.hpp',
    'rclcpp/create_subscription.hpp', 'rclcpp/create_timer.hpp',
    'rclcpp/generic_publisher.hpp', 'rclcpp/generic_subscription.hpp', 'rclcpp/logger.hpp',
    'rclcpp/macros.hpp', 'rclcpp/message_info.hpp', 'rclcpp/node_options.hpp',
    'rclcpp/parameter.hpp', 'rclcpp/publisher.hpp', 'rclcpp/publisher_options.hpp',
    'rclcpp/qos.hpp', 'rclcpp/serialized_message.hpp', 'rclcpp/service.hpp',
    'rclcpp/subscription.hpp', 'rclcpp/subscription_options.hpp', 'rclcpp/time.hpp',
    'rclcpp/timer.hpp', 'rclcpp/exceptions.hpp', 'rclcpp/waitable.hpp',
    'rclcpp/guard_condition.hpp', 'rclcpp/node_interfaces/node_base_interface.hpp',
    'rcl_interfaces/msg/list_parameters_result.hpp',
    'rcl_interfaces/msg/parameter_descriptor.hpp', 'rcl_interfaces/msg/parameter_event.hpp',
    'rcl_interfaces/msg/set_parameters_result.hpp',
]
HUMBLE_INCLUDES = {
    'rclcpp/rclcpp.hpp': [
        'rclcpp/executors.hpp', 'rclcpp/guard_condition.hpp', 'rclcpp/logging.hpp',
        'rclcpp/node.hpp', 'rclcpp/parameter.hpp', 'rclcpp/parameter_client.hpp',
        'rclcpp/parameter_event_handler.hpp', 'rclcpp/parameter_service.hpp',
        'rclcpp/rate.hpp', 'rclcpp/time.hpp', 'rclcpp/utilities.hpp', 'rclcpp/wait_set.hpp',
        'rclcpp/waitable.hpp'],
    'rclcpp/executors.hpp': [
        'rclcpp/executors/multi_threaded_executor.hpp',
        'rclcpp/executors/single_threaded_executor.hpp', 'rclcpp/node.hpp',
        'rclcpp/utilities.hpp'],
    'rclcpp/executors/multi_threaded_executor.hpp': ['rclcpp/executor.hpp'],
    'rclcpp/executors/single_threaded_executor.hpp': ['rclcpp/executor.hpp'],
    'rclcpp/executor.hpp': [
        'rclcpp/executor_options.hpp', 'rclcpp/future_return_code.hpp',
        'rclcpp/contexts/default_context.hpp', 'rclcpp/node.hpp', 'rclcpp/utilities.hpp'],
    'rclcpp/node.hpp': _RCLCPP_NODE,
    'rclcpp/wait_for_message.hpp': ['rclcpp/node.hpp', 'rclcpp/wait_set.hpp'],
    'rclcpp/parameter.hpp': ['rclcpp/parameter_value.hpp', 'rcl_interfaces/msg/parameter.hpp'],
    'rclcpp/parameter_value.hpp': [
        'rcl_interfaces/msg/parameter_type.hpp', 'rcl_interfaces/msg/parameter_value.hpp'],
    'rclcpp/parameter_client.hpp': [
        'rclcpp/executors.hpp', 'rclcpp/node.hpp', 'rclcpp/parameter.hpp',
        'rcl_interfaces/srv/describe_parameters.hpp', 'rcl_interfaces/srv/get_parameter_types.hpp',
        'rcl_interfaces/srv/get_parameters.hpp', 'rcl_interfaces/srv/list_parameters.hpp',
        'rcl_interfaces/srv/set_parameters.hpp', 'rcl_interfaces/srv/set_parameters_atomically.hpp'],
    'rclcpp/time.hpp': ['rclcpp/duration.hpp', 'builtin_interfaces/msg/time.hpp'],
    'rclcpp/duration.hpp': ['builtin_interfaces/msg/duration.hpp'],
    'rclcpp/clock.hpp': ['rclcpp/time.hpp'],
    'rclcpp/rate.hpp': ['rclcpp/utilities.hpp'],
    'rclcpp/logging.hpp': ['rclcpp/logger.hpp'],
    'rclcpp/exceptions.hpp': ['rclcpp/exceptions/exceptions.hpp'],
    'rclcpp_action/rclcpp_action.hpp': [
        'rclcpp_action/client.hpp', 'rclcpp_action/client_goal_handle.hpp',
        'rclcpp_action/create_client.hpp', 'rclcpp_action/create_server.hpp',
        'rclcpp_action/server.hpp', 'rclcpp_action/server_goal_handle.hpp'],
    'rclcpp_action/create_server.hpp': ['rclcpp/node.hpp', 'rclcpp_action/server.hpp'],
    'rclcpp_action/create_client.hpp': ['rclcpp/node.hpp', 'rclcpp_action/client.hpp'],
    'rclcpp_action/server.hpp': [
        'rclcpp/waitable.hpp', 'rclcpp_action/server_goal_handle.hpp', 'rclcpp_action/types.hpp',
        'action_msgs/srv/cancel_goal.hpp'],
    'rclcpp_action/client.hpp': [
        'rclcpp/exceptions.hpp', 'rclcpp/logger.hpp', 'rclcpp/macros.hpp', 'rclcpp/time.hpp',
        'rclcpp/waitable.hpp', 'rclcpp_action/client_goal_handle.hpp',
        'rclcpp_action/exceptions.hpp', 'rclcpp_action/types.hpp'],
    'rclcpp_action/client_goal_handle.hpp': [
        'rclcpp/macros.hpp', 'rclcpp/time.hpp', 'rclcpp_action/exceptions.hpp',
        'rclcpp_action/types.hpp', 'action_msgs/msg/goal_status.hpp'],
    'rclcpp_action/server_goal_handle.hpp': [
        'rclcpp_action/types.hpp', 'action_msgs/msg/goal_status.hpp'],
    'rclcpp_action/types.hpp': [
        'action_msgs/msg/goal_info.hpp', 'action_msgs/msg/goal_status.hpp',
        'unique_identifier_msgs/msg/uuid.hpp'],
    'message_filters/subscriber.h': [
        'rclcpp/rclcpp.hpp', 'message_filters/connection.h', 'message_filters/simple_filter.h'],
    'message_filters/synchronizer.h': [
        'rclcpp/rclcpp.hpp', 'message_filters/connection.h', 'message_filters/message_traits.h',
        'message_filters/null_types.h'],
    'message_filters/sync_policies/approximate_time.h': [
        'rclcpp/rclcpp.hpp', 'message_filters/connection.h', 'message_filters/message_traits.h',
        'message_filters/null_types.h', 'message_filters/synchronizer.h'],
    'message_filters/simple_filter.h': [
        'message_filters/connection.h', 'message_filters/message_event.h',
        'message_filters/signal1.h'],
    'message_filters/signal1.h': [
        'message_filters/connection.h', 'message_filters/message_event.h',
        'message_filters/parameter_adapter.h'],
    'message_filters/parameter_adapter.h': ['message_filters/message_event.h'],
    'tf2_ros/buffer.h': [
        'rclcpp/rclcpp.hpp', 'tf2/buffer_core.h', 'tf2/time.h', 'tf2_ros/buffer_interface.h',
        'geometry_msgs/msg/transform_stamped.hpp', 'tf2_msgs/srv/frame_graph.hpp'],
    'tf2_ros/buffer_interface.h': [
        'tf2/convert.h', 'tf2/exceptions.h', 'tf2/time.h',
        'geometry_msgs/msg/transform_stamped.hpp'],
    'tf2_ros/transform_listener.h': [
        'rclcpp/rclcpp.hpp', 'tf2/buffer_core.h', 'tf2/time.h', 'tf2_ros/qos.hpp',
        'tf2_msgs/msg/tf_message.hpp'],
    'tf2_ros/transform_broadcaster.h': [
        'rclcpp/rclcpp.hpp', 'tf2_ros/qos.hpp', 'geometry_msgs/msg/transform_stamped.hpp',
        'tf2_msgs/msg/tf_message.hpp'],
    'tf2_ros/static_transform_broadcaster.h': [
        'rclcpp/rclcpp.hpp', 'tf2_ros/qos.hpp', 'geometry_msgs/msg/transform_stamped.hpp',
        'tf2_msgs/msg/tf_message.hpp'],
    'tf2/buffer_core.h': ['tf2/exceptions.h', 'tf2/time.h', 'tf2/transform_storage.h'],
    'tf2/convert.h': ['tf2/exceptions.h', 'tf2/time.h', 'tf2/transform_datatypes.h'],
    'tf2/LinearMath/Transform.h': ['tf2/LinearMath/Matrix3x3.h'],
    'tf2/LinearMath/Matrix3x3.h': ['tf2/LinearMath/Quaternion.h', 'tf2/LinearMath/Vector3.h'],
    'tf2/LinearMath/Quaternion.h': ['tf2/LinearMath/Vector3.h'],
    'tf2_geometry_msgs/tf2_geometry_msgs.hpp': [
        'tf2/convert.h', 'tf2/LinearMath/Quaternion.h', 'tf2/LinearMath/Transform.h',
        'tf2/LinearMath/Vector3.h', 'tf2_ros/buffer_interface.h',
        'geometry_msgs/msg/point_stamped.hpp', 'geometry_msgs/msg/pose.hpp',
        'geometry_msgs/msg/pose_stamped.hpp', 'geometry_msgs/msg/quaternion_stamped.hpp',
        'geometry_msgs/msg/transform_stamped.hpp', 'geometry_msgs/msg/vector3_stamped.hpp',
        'geometry_msgs/msg/wrench_stamped.hpp'],
    'tf2_eigen/tf2_eigen.hpp': [
        'tf2/convert.h', 'tf2_ros/buffer_interface.h', 'geometry_msgs/msg/point_stamped.hpp',
        'geometry_msgs/msg/quaternion_stamped.hpp', 'geometry_msgs/msg/twist.hpp',
        'geometry_msgs/msg/point.hpp', 'geometry_msgs/msg/quaternion.hpp'],
    'cv_bridge/cv_bridge.h': [
        'sensor_msgs/image_encodings.hpp', 'sensor_msgs/msg/image.hpp',
        'sensor_msgs/msg/compressed_image.hpp'],
    'pcl_conversions/pcl_conversions.h': [
        'rclcpp/rclcpp.hpp', 'sensor_msgs/msg/image.hpp', 'sensor_msgs/msg/point_cloud2.hpp',
        'sensor_msgs/msg/point_field.hpp', 'std_msgs/msg/header.hpp'],
}

# Where Humble declares what code uses: (pattern, header).
SYMBOLS = [
    (r'\brclcpp::wait_for_message\b', 'rclcpp/wait_for_message.hpp'),
    (r'\brclcpp::(init|shutdown|ok|on_shutdown|sleep_for|signal_handlers_installed|'
     r'uninstall_signal_handlers|remove_ros_arguments)\b', 'rclcpp/utilities.hpp'),
    (r'\brclcpp::(spin|spin_some|spin_until_future_complete)\b', 'rclcpp/executors.hpp'),
    (r'\brclcpp::executors::MultiThreadedExecutor\b',
     'rclcpp/executors/multi_threaded_executor.hpp'),
    (r'\brclcpp::executors::SingleThreadedExecutor\b',
     'rclcpp/executors/single_threaded_executor.hpp'),
    (r'\brclcpp::(Executor|ExecutorOptions)\b', 'rclcpp/executor.hpp'),
    (r'\brclcpp::FutureReturnCode\b', 'rclcpp/future_return_code.hpp'),
    (r'\brclcpp::(Node|NodeOptions)\b', 'rclcpp/node.hpp'),
    (r'\brclcpp::(QoS|KeepLast|KeepAll|SensorDataQoS|SystemDefaultsQoS|ServicesQoS|'
     r'ParametersQoS|QoSInitialization)\b', 'rclcpp/qos.hpp'),
    (r'\brclcpp::Time\b', 'rclcpp/time.hpp'),
    (r'\brclcpp::Duration\b', 'rclcpp/duration.hpp'),
    (r'\brclcpp::(Clock|JumpHandler)\b', 'rclcpp/clock.hpp'),
    (r'\brclcpp::(Rate|WallRate|GenericRate)\b', 'rclcpp/rate.hpp'),
    (r'\bRCLCPP_(DEBUG|INFO|WARN|ERROR|FATAL)\w*\s*\(', 'rclcpp/logging.hpp'),
    (r'\brclcpp::(Logger|get_logger)\b', 'rclcpp/logger.hpp'),
    (r'\brclcpp::(Parameter|ParameterType)\b', 'rclcpp/parameter.hpp'),
    (r'\brclcpp::(ParameterValue|ParameterTypeException)\b', 'rclcpp/parameter_value.hpp'),
    (r'\brclcpp::(CallbackGroup|CallbackGroupType)\b', 'rclcpp/callback_group.hpp'),
    (r'\brclcpp::(Publisher|PublisherBase)\b', 'rclcpp/publisher.hpp'),
    (r'\brclcpp::(Subscription|SubscriptionBase)\b', 'rclcpp/subscription.hpp'),
    (r'\brclcpp::(Client|ClientBase)\b', 'rclcpp/client.hpp'),
    (r'\brclcpp::(Service|ServiceBase)\b', 'rclcpp/service.hpp'),
    (r'\brclcpp::(TimerBase|WallTimer|GenericTimer)\b', 'rclcpp/timer.hpp'),
    (r'\brclcpp::(SubscriptionOptions|SubscriptionOptionsWithAllocator)\b',
     'rclcpp/subscription_options.hpp'),
    (r'\brclcpp::(PublisherOptions|PublisherOptionsWithAllocator)\b',
     'rclcpp/publisher_options.hpp'),
    (r'\brclcpp::MessageInfo\b', 'rclcpp/message_info.hpp'),
    (r'\brclcpp::SerializedMessage\b', 'rclcpp/serialized_message.hpp'),
    (r'\brclcpp::GenericSubscription\b', 'rclcpp/generic_subscription.hpp'),
    (r'\brclcpp::GenericPublisher\b', 'rclcpp/generic_publisher.hpp'),
    (r'\brclcpp::exceptions::', 'rclcpp/exceptions/exceptions.hpp'),
    (r'\brclcpp::(Context|contexts::)', 'rclcpp/context.hpp'),
    (r'\brclcpp::(GuardCondition)\b', 'rclcpp/guard_condition.hpp'),
    (r'\brclcpp::Waitable\b', 'rclcpp/waitable.hpp'),
    (r'\brclcpp_action::create_server\b', 'rclcpp_action/create_server.hpp'),
    (r'\brclcpp_action::create_client\b', 'rclcpp_action/create_client.hpp'),
    (r'\brclcpp_action::(Server|GoalResponse|CancelResponse)\b', 'rclcpp_action/server.hpp'),
    (r'\brclcpp_action::ServerGoalHandle\b', 'rclcpp_action/server_goal_handle.hpp'),
    (r'\brclcpp_action::Client\b', 'rclcpp_action/client.hpp'),
    (r'\brclcpp_action::(ClientGoalHandle|ResultCode)\b', 'rclcpp_action/client_goal_handle.hpp'),
    (r'\brclcpp_action::GoalUUID\b', 'rclcpp_action/types.hpp'),
    (r'\brclcpp_action::exceptions::', 'rclcpp_action/exceptions.hpp'),
    (r'\bmessage_filters::Subscriber\b', 'message_filters/subscriber.h'),
    (r'\bmessage_filters::Synchronizer\b', 'message_filters/synchronizer.h'),
    (r'\bmessage_filters::sync_policies::ApproximateTime\b',
     'message_filters/sync_policies/approximate_time.h'),
    (r'\bmessage_filters::sync_policies::ExactTime\b',
     'message_filters/sync_policies/exact_time.h'),
    (r'\bmessage_filters::(Connection)\b', 'message_filters/connection.h'),
    (r'\btf2_ros::Buffer\b', 'tf2_ros/buffer.h'),
    (r'\btf2_ros::TransformListener\b', 'tf2_ros/transform_listener.h'),
    (r'\btf2_ros::TransformBroadcaster\b', 'tf2_ros/transform_broadcaster.h'),
    (r'\btf2_ros::StaticTransformBroadcaster\b', 'tf2_ros/static_transform_broadcaster.h'),
    (r'\btf2::(TransformException|LookupException|ConnectivityException|'
     r'ExtrapolationException|InvalidArgumentException|TimeoutException)\b', 'tf2/exceptions.h'),
    (r'\btf2::(TimePoint|TimePointZero|Duration|durationFromSec|timeFromSec)\b', 'tf2/time.h'),
    (r'\btf2::BufferCore\b', 'tf2/buffer_core.h'),
    (r'\btf2::Quaternion\b', 'tf2/LinearMath/Quaternion.h'),
    (r'\btf2::Vector3\b', 'tf2/LinearMath/Vector3.h'),
    (r'\btf2::Matrix3x3\b', 'tf2/LinearMath/Matrix3x3.h'),
    (r'\btf2::Transform\b', 'tf2/LinearMath/Transform.h'),
    (r'\btf2::(transformToEigen|eigenToTransform)\b', 'tf2_eigen/tf2_eigen.hpp'),
    (r'\bcv_bridge::', 'cv_bridge/cv_bridge.h'),
    (r'\bsensor_msgs::image_encodings::', 'sensor_msgs/image_encodings.hpp'),
    (r'\bpcl::(fromROSMsg|toROSMsg|moveFromROSMsg|moveToROSMsg)\b',
     'pcl_conversions/pcl_conversions.h'),
    (r'\bpcl_conversions::', 'pcl_conversions/pcl_conversions.h'),
]

# The packages ros2_compat stands in for; their headers must be Humble's.
STAND_IN_PACKAGES = {
    'rclcpp', 'rclcpp_action', 'tf2', 'tf2_ros', 'tf2_geometry_msgs', 'tf2_eigen',
    'message_filters', 'cv_bridge', 'pcl_conversions'}
# Headers of those packages that Humble has: every one the tables above name.
KNOWN_HUMBLE_HEADERS = (
    set(HUMBLE_INCLUDES) | {h for hs in HUMBLE_INCLUDES.values() for h in hs} |
    {header for _, header in SYMBOLS})

INTERFACE_USE = re.compile(r'\b([a-z][a-z0-9_]*)::(msg|srv|action)::([A-Z][A-Za-z0-9]*)')
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
BUILTIN_FIELD_TYPES = {
    'bool', 'byte', 'char', 'float32', 'float64', 'int8', 'uint8', 'int16', 'uint16', 'int32',
    'uint32', 'int64', 'uint64', 'string', 'wstring'}


def snake_case(name):
    """Header base name rosidl generates for an interface type name."""
    s = re.sub(r'([A-Z]+)([A-Z][a-z])', r'\1_\2', name)
    return re.sub(r'([a-z0-9])([A-Z])', r'\1_\2', s).lower()


def interface_header(pkg, kind, name):
    return f'{pkg}/{kind}/{snake_case(name)}.hpp'


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    return re.sub(r'//[^\n]*', '', text)


def strip_comments_and_strings(text):
    return re.sub(r'"(\\.|[^"\\\n])*"', '""', strip_comments(text))


class Interfaces:
    """Field types of the interface definitions in the workspace: a generated header declares its
    own types and, through their member structs, those of every field, recursively."""

    def __init__(self, roots):
        self.fields = {}
        for root in roots:
            for path in root.rglob('*'):
                if path.suffix in ('.msg', '.srv', '.action') and 'build' not in path.parts:
                    self._read(path)

    def _read(self, path):
        pkg, kind, name = path.parent.parent.name, path.parent.name, path.stem
        if kind not in ('msg', 'srv', 'action'):
            return
        deps = set()
        for line in path.read_text().splitlines():
            line = line.split('#', 1)[0].strip()
            if not line or line == '---':
                continue
            parts = line.split(None, 1)
            type_name = parts[0]
            if len(parts) > 1 and '=' in parts[1]:
                continue  # a constant
            base = re.sub(r'\[.*\]$', '', type_name).split('<=')[0]
            if base in BUILTIN_FIELD_TYPES:
                continue
            dep_pkg, dep_name = base.split('/') if '/' in base else (pkg, base)
            deps.add(interface_header(dep_pkg, 'msg', dep_name))
        if kind == 'action':
            deps |= {'action_msgs/msg/goal_info.hpp', 'action_msgs/msg/goal_status_array.hpp',
                     'action_msgs/srv/cancel_goal.hpp', 'unique_identifier_msgs/msg/uuid.hpp',
                     'builtin_interfaces/msg/time.hpp'}
        self.fields[interface_header(pkg, kind, name)] = deps

    def deps(self, header):
        return self.fields.get(header, ())


def closure(headers, interfaces):
    seen = set()
    todo = list(headers)
    while todo:
        h = todo.pop()
        if h in seen:
            continue
        seen.add(h)
        todo.extend(HUMBLE_INCLUDES.get(h, ()))
        todo.extend(interfaces.deps(h))
    return seen


def own_header(include, source, include_dirs):
    """The package's own file an include names, if it is one."""
    for base in [source.parent] + include_dirs:
        candidate = base / include
        if candidate.is_file():
            return candidate
    return None


def reachable_includes(source, include_dirs, cache):
    """External headers a file includes, itself or through the package's own headers."""
    if source in cache:
        return cache[source]
    cache[source] = set()
    found = set()
    for inc in INCLUDE.findall(source.read_text(errors='replace')):
        own = own_header(inc, source, include_dirs)
        if own is not None:
            found |= reachable_includes(own, include_dirs, cache)
        else:
            found.add(inc)
    cache[source] = found
    return found


def synchronizer_policy_problems(code):
    """A synchroniser made from a non-const policy object: Humble's message_filters binds that
    object to the constructor that takes filters only (F0 &, F1 &, ...), which then
    default-constructs the policy (ApproximateTime has no default constructor)."""
    problems = []
    for m in re.finditer(r'Synchronizer<\s*([\w:]+)\s*>\s*>?\s*(?:\w+\s*)?\(\s*(\w+)\s*,', code):
        policy_type, first_arg = m.group(1), m.group(2)
        short_type = policy_type.split('::')[-1]
        decl = re.search(
            r'(\bconst\s+)?(?:[\w:]*::)?' + re.escape(short_type) + r'\s*(&\s*)?\b' +
            re.escape(first_arg) + r'\s*[({=;]', code)
        if decl and not decl.group(1):
            line = code.count('\n', 0, m.start()) + 1
            problems.append(
                f'line {line}: Synchronizer<{policy_type}> made from the non-const policy object '
                f"'{first_arg}'; Humble then takes it as a first filter and default-constructs "
                'the policy: pass it as const')
    return problems


def unknown_header_problems(includes):
    """Headers of the stand-in packages that Humble does not have (as far as the tables know)."""
    return [
        f'includes "{inc}", which Humble\'s {inc.split("/")[0]} does not provide (a header of '
        'the ros2_compat stand-in only; if Humble has it, add it to HUMBLE_INCLUDES)'
        for inc in includes
        if inc.split('/')[0] in STAND_IN_PACKAGES and inc not in KNOWN_HUMBLE_HEADERS]


LAMBDA_CALLBACK = re.compile(r'\bregisterCallback\s*\(\s*\[[^\]]*\]\s*\(([^)]*)\)')


def short_lambda_callback_problems(code):
    """A lambda handed straight to registerCallback with two to eight parameters: Humble's
    synchroniser binds nine placeholders to it, which does not compile. (A lambda of one
    parameter needs no rule: a filter, Humble's and the stand-in's alike, calls it with the
    message's const pointer, so the build itself refuses one taking another form.)"""
    problems = []
    for m in LAMBDA_CALLBACK.finditer(code):
        params = m.group(1).strip()
        count = 0 if not params else params.count(',') + 1
        if 2 <= count <= 8:
            line = code.count('\n', 0, m.start()) + 1
            problems.append(
                f'line {line}: registerCallback with a lambda of {count} parameters; Humble\'s '
                'synchroniser calls it with nine arguments: pass std::bind(f, _1, _2, ...), a '
                'function pointer or a member function with its object')
    return problems


def stand_in_only_patterns(pkg_dir):
    """Regular expressions of the files the package's CMakeLists.txt builds only when the
    stand-ins are in use: the `list(FILTER ... EXCLUDE REGEX ...)` lines of its
    `if(NOT VELMARIN_RCLCPP_STAND_IN)` blocks."""
    cmake = pkg_dir / 'CMakeLists.txt'
    if not cmake.is_file():
        return []
    patterns = []
    depth = 0  # nesting inside an if(NOT VELMARIN_RCLCPP_STAND_IN) block; 0: outside
    for line in cmake.read_text().splitlines():
        line = line.split('#', 1)[0].strip()
        if depth == 0:
            if re.match(r'if\s*\(\s*NOT\s+VELMARIN_RCLCPP_STAND_IN\s*\)', line):
                depth = 1
            continue
        if re.match(r'if\s*\(', line):
            depth += 1
        elif re.match(r'endif\s*\(', line):
            depth -= 1
        m = re.match(r'list\s*\(\s*FILTER\s+\w+\s+EXCLUDE\s+REGEX\s+"((?:\\.|[^"\\])*)"', line)
        if m:
            # CMake unescapes the quoted argument before it is a regular expression.
            patterns.append(re.compile(re.sub(r'\\(.)', r'\1', m.group(1))))
    return patterns


def check_package(pkg_dir, interfaces):
    include_dirs = [d for d in [pkg_dir / 'include', pkg_dir / 'test', pkg_dir / 'src'] if d.is_dir()]
    cache = {}
    problems = []
    stand_in_only = stand_in_only_patterns(pkg_dir)
    for source in sorted(pkg_dir.rglob('*')):
        if source.suffix not in ('.cpp', '.hpp', '.h', '.cc') or not source.is_file():
            continue
        if any(part in ('build', 'install') for part in source.relative_to(pkg_dir).parts):
            continue
        if any(p.search(source.as_posix()) for p in stand_in_only):
            continue
        text = source.read_text(errors='replace')
        code = strip_comments_and_strings(text)
        code_without_includes = INCLUDE.sub('', code)
        visible = closure(reachable_includes(source, include_dirs, cache), interfaces)
        rel = source.relative_to(pkg_dir.parent)
        missing = {}
        for pattern, header in SYMBOLS:
            m = re.search(pattern, code_without_includes)
            if m and header not in visible:
                missing.setdefault(header, m.group(0).rstrip('( '))
        for m in INTERFACE_USE.finditer(code_without_includes):
            header = interface_header(*m.groups())
            if header not in visible:
                missing.setdefault(header, m.group(0))
        for header, symbol in sorted(missing.items()):
            problems.append(f'{rel}: uses {symbol} without including "{header}"')
        problems += [f'{rel}: {p}' for p in synchronizer_policy_problems(code)]
        includes = INCLUDE.findall(strip_comments(text))
        problems += [f'{rel}: {p}' for p in unknown_header_problems(includes)]
        problems += [f'{rel}: {p}' for p in short_lambda_callback_problems(code)]
    return problems


def write_junit(path, results):
    suite = ET.Element('testsuite', name='humble_api_check', tests=str(len(results)),
                       failures=str(sum(1 for _, p in results if p)))
    for name, problems in results:
        case = ET.SubElement(suite, 'testcase', classname='humble_api_check', name=name)
        if problems:
            failure = ET.SubElement(case, 'failure', message=problems[0])
            failure.text = '\n'.join(problems)
    path.parent.mkdir(parents=True, exist_ok=True)
    ET.ElementTree(suite).write(path, encoding='utf-8', xml_declaration=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--junit', type=Path)
    parser.add_argument('--interfaces', type=Path, action='append',
                        help='folder with interface packages (default: the workspace)')
    parser.add_argument('packages', type=Path, nargs='+')
    args = parser.parse_args()
    interfaces = Interfaces(args.interfaces or [ROOT])
    results = []
    for pkg in args.packages:
        problems = check_package(pkg.resolve(), interfaces)
        results.append((pkg.resolve().name, problems))
        for p in problems:
            print(p)
    if args.junit:
        write_junit(args.junit, results)
    bad = sum(len(p) for _, p in results)
    print(f'humble API check: {len(results)} package(s), {bad} problem(s)')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
