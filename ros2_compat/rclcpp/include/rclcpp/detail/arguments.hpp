#ifndef RCLCPP__DETAIL__ARGUMENTS_HPP_
#define RCLCPP__DETAIL__ARGUMENTS_HPP_

#include <string>
#include <vector>

#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{
namespace detail
{

/// One "-r [node:]from:=to" rule.
struct RemapRule
{
  std::string node;  ///< empty: applies to every node
  std::string from;
  std::string to;
};

/// One "-p [node:]name:=value" assignment; the value is kept as YAML text.
struct ParameterAssignment
{
  std::string node;
  std::string name;
  std::string value;
};

/// What the ROS part of a command line says ("--ros-args ... [--]", "--remap"/"-r",
/// "--param"/"-p", "--params-file", "--log-level", "--enclave" are understood).
struct ParsedArguments
{
  std::vector<RemapRule> remaps;
  std::vector<ParameterAssignment> parameters;
  std::vector<std::string> params_files;
  std::vector<std::string> log_levels;
  std::vector<std::string> non_ros_arguments;  ///< program name first
  std::vector<std::string> unknown_ros_arguments;
};

/// Parses `args` (program name first). Throws rclcpp::exceptions::RCLInvalidROSArgsError for a
/// malformed ROS argument (e.g. "-r" without a rule).
RCLCPP_PUBLIC
ParsedArguments parse_arguments(const std::vector<std::string> & args);

/// The remapped node name and namespace (rules "__node" / "__ns").
RCLCPP_PUBLIC
void apply_node_remaps(
  const std::vector<RemapRule> & rules, const std::string & original_node_name,
  std::string & node_name, std::string & name_space);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__ARGUMENTS_HPP_
