#include "rclcpp/detail/arguments.hpp"

#include <string>
#include <vector>

#include "parameter_rules.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp
{
namespace detail
{

namespace
{

[[noreturn]] void invalid(const std::string & what)
{
  throw rclcpp::exceptions::RCLInvalidROSArgsError(1, what, "failed to parse arguments");
}

/// Splits "[node:]lhs:=rhs" into its parts; false when there is no ":=".
bool split_rule(const std::string & rule, std::string & node, std::string & lhs, std::string & rhs)
{
  auto assign = rule.find(":=");
  if (assign == std::string::npos || assign == 0) {
    return false;
  }
  lhs = rule.substr(0, assign);
  rhs = rule.substr(assign + 2);
  node.clear();
  auto colon = lhs.find(':');
  if (colon != std::string::npos) {
    node = lhs.substr(0, colon);
    lhs = lhs.substr(colon + 1);
  }
  return !lhs.empty();
}

}  // namespace

ParsedArguments parse_arguments(const std::vector<std::string> & args)
{
  ParsedArguments out;
  bool in_ros = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string & a = args[i];
    if (i == 0) {
      out.non_ros_arguments.push_back(a);
      continue;
    }
    if (!in_ros) {
      if (a == "--ros-args") {
        in_ros = true;
      } else {
        out.non_ros_arguments.push_back(a);
      }
      continue;
    }
    if (a == "--") {
      in_ros = false;
      continue;
    }
    if (a == "--ros-args") {
      continue;
    }
    auto need_value = [&](const std::string & flag) -> const std::string & {
        if (i + 1 >= args.size()) {
          invalid("Couldn't parse trailing " + flag + " flag. No value given.");
        }
        return args[++i];
      };
    if (a == "-r" || a == "--remap") {
      const std::string & rule = need_value(a);
      RemapRule r;
      if (!split_rule(rule, r.node, r.from, r.to) || r.to.empty()) {
        invalid("Couldn't parse remap rule: '" + a + " " + rule + "'.");
      }
      out.remaps.push_back(r);
    } else if (a == "-p" || a == "--param") {
      const std::string & rule = need_value(a);
      std::string node, name, value;
      if (!split_rule(rule, node, name, value)) {
        invalid("Couldn't parse parameter override rule: '" + a + " " + rule +
          "'. Expected \"name:=value\".");
      }
      add_parameter_value_rule(a, rule, node, name, value, out.parameter_rules);
    } else if (a == "--params-file") {
      add_parameter_file_rules(a, need_value(a), out.parameter_rules);
    } else if (a == "--log-level") {
      out.log_levels.push_back(need_value(a));
    } else if (a == "-e" || a == "--enclave") {
      need_value(a);
    } else if (a == "--enable-rosout-logs" || a == "--disable-rosout-logs" ||
      a == "--enable-stdout-logs" || a == "--disable-stdout-logs" ||
      a == "--enable-external-lib-logs" || a == "--disable-external-lib-logs")
    {
      // Console logging always goes through rcutils; nothing to switch.
    } else {
      out.unknown_ros_arguments.push_back(a);
    }
  }
  return out;
}

void apply_node_remaps(
  const std::vector<RemapRule> & rules, const std::string & original_node_name,
  std::string & node_name, std::string & name_space)
{
  // The first matching rule wins, as in rcl.
  bool name_done = false;
  bool ns_done = false;
  for (const auto & r : rules) {
    if (!r.node.empty() && r.node != original_node_name) {
      continue;
    }
    if (r.from == "__node" || r.from == "__name") {
      if (!name_done) {
        node_name = r.to;
        name_done = true;
      }
    } else if (r.from == "__ns") {
      if (!ns_done) {
        name_space = r.to;
        ns_done = true;
      }
    }
  }
}

}  // namespace detail
}  // namespace rclcpp
