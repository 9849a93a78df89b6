// Reading parameter values of the command line (private to the library).
#ifndef RCLCPP__DETAIL__PARAMETER_RULES_HPP_
#define RCLCPP__DETAIL__PARAMETER_RULES_HPP_

#include <string>
#include <vector>

#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/parameter_value.hpp"

namespace rclcpp
{
namespace detail
{

/// Sets `name` of the pattern `node` to `value` (see NodeParameterRules for the order kept).
void set_parameter_rule(
  std::vector<NodeParameterRules> & rules, const std::string & node, const std::string & name,
  const rclcpp::ParameterValue & value);

/// The value of the "-p" rule `rule` (split into `node`, empty without a prefix, `name` and the
/// YAML `text`). Throws RCLInvalidROSArgsError when `text` is no parameter value.
void add_parameter_value_rule(
  const std::string & flag, const std::string & rule, const std::string & node,
  const std::string & name, const std::string & text, std::vector<NodeParameterRules> & rules);

/// Every value of the parameter file `path`; throws RCLInvalidROSArgsError, leaving `rules` as
/// they were, when the file cannot be read or is not a parameter file.
void add_parameter_file_rules(
  const std::string & flag, const std::string & path, std::vector<NodeParameterRules> & rules);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__PARAMETER_RULES_HPP_
