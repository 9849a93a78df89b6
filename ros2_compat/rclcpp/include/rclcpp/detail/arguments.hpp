#ifndef RCLCPP__DETAIL__ARGUMENTS_HPP_
#define RCLCPP__DETAIL__ARGUMENTS_HPP_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/parameter_value.hpp"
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

/// The parameter values that "-p" rules and "--params-file" files give one node-name pattern
/// ("/**", "talker", "/ns/talker", "/ns/*", ... as written; a "-p" rule without a node prefix
/// gives "/**"). A list of these keeps rcl's order: patterns in the order they first appear, and
/// per pattern one value per name, the last one given. A NOT_SET value stands for an empty
/// sequence, which gives no value.
struct NodeParameterRules
{
  std::string node;
  std::vector<std::pair<std::string, rclcpp::ParameterValue>> values;
};

/// What the ROS part of a command line says ("--ros-args ... [--]", "--remap"/"-r",
/// "--param"/"-p", "--params-file", "--log-level", "--enclave" are understood).
struct ParsedArguments
{
  std::vector<RemapRule> remaps;
  std::vector<NodeParameterRules> parameter_rules;
  std::vector<std::string> log_levels;
  std::vector<std::string> non_ros_arguments;  ///< program name first
  std::vector<std::string> unknown_ros_arguments;
};

/// Parses `args` (program name first) and reads the parameter files they name. Throws
/// rclcpp::exceptions::RCLInvalidROSArgsError for a malformed ROS argument (e.g. "-r" without a
/// rule, a "-p" value that is not a YAML scalar or sequence of one type, a parameter file that
/// cannot be read or is not a parameter file).
RCLCPP_PUBLIC
ParsedArguments parse_arguments(const std::vector<std::string> & args);

/// The remapped node name and namespace (rules "__node" / "__ns").
RCLCPP_PUBLIC
void apply_node_remaps(
  const std::vector<RemapRule> & rules, const std::string & original_node_name,
  std::string & node_name, std::string & name_space);

/// The values `rules` give the node `node_fqn` (remapped, fully qualified): every pattern that
/// matches it in order, a later one overriding an earlier one. In a pattern "/*" stands for one
/// name token and "/**" for any number; a pattern without a leading slash is taken from the root.
/// Throws rclcpp::exceptions::InvalidParameterValueException for a matching empty sequence.
RCLCPP_PUBLIC
std::map<std::string, rclcpp::ParameterValue> parameter_overrides_for(
  const std::vector<NodeParameterRules> & rules, const std::string & node_fqn);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__ARGUMENTS_HPP_
