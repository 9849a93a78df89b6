#ifndef COMMANDS_HPP_
#define COMMANDS_HPP_

// The verbs of the tool. Each takes the arguments after its verb, prints what Humble's tool
// prints, and returns the process exit code: 0 on success, 1 on a failure it reports in one line
// on stderr, 2 on a command line that does not fit (argparse's code).

#include <string>
#include <vector>

namespace ros2cli
{

using Args = std::vector<std::string>;

/// Prints "ros2 <command>: error: <message>" on stderr and returns 2.
int usage_error(const std::string & command, const std::string & message);
/// Prints the one-line failure on stderr and returns 1.
int failure(const std::string & message);

int run_bag_info(const Args & args);

#ifdef ROS2CLI_HAVE_RCLCPP
int run_topic(const Args & args);
int run_service(const Args & args);
int run_action(const Args & args);
int run_param(const Args & args);
int run_node(const Args & args);
int run_bag_record(const Args & args);
#endif

}  // namespace ros2cli

#endif  // COMMANDS_HPP_
