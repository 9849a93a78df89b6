// Parameter values from the command line: "-p" values and "--params-file" files, read as rcl
// reads them, and their match against a node's name.
#include "parameter_rules.hpp"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/exceptions.hpp"

namespace rclcpp
{
namespace detail
{

namespace
{

/// A parse error of a value or a file; the caller adds which argument it was.
class YamlError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

std::string at_line(const YAML::Node & node)
{
  return " at line " + std::to_string(node.Mark().line + 1);
}

/// A scalar typed as rcl types it: quoted scalars are strings; plain ones are a bool (the YAML
/// 1.1 words), an integer (strtoll, any base), a double (strtod, or .inf/.nan) or else a string.
rclcpp::ParameterValue typed_scalar(const std::string & text, bool quoted)
{
  if (quoted) {
    return rclcpp::ParameterValue(text);
  }
  static const char * const truths[] =
  {"Y", "y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static const char * const falses[] =
  {"N", "n", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  for (const char * t : truths) {
    if (text == t) {
      return rclcpp::ParameterValue(true);
    }
  }
  for (const char * f : falses) {
    if (text == f) {
      return rclcpp::ParameterValue(false);
    }
  }
  const char * begin = text.c_str();
  char * end = nullptr;
  if (!text.empty()) {
    errno = 0;
    long long integer = std::strtoll(begin, &end, 0);  // NOLINT(runtime/int)
    if (errno == 0 && end != begin && *end == '\0') {
      return rclcpp::ParameterValue(static_cast<int64_t>(integer));
    }
    const std::string unsigned_text = text[0] == '+' || text[0] == '-' ? text.substr(1) : text;
    if (text == ".nan" || text == ".NaN" || text == ".NAN") {
      return rclcpp::ParameterValue(std::nan(""));
    }
    if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") {
      return rclcpp::ParameterValue(text[0] == '-' ? -INFINITY : INFINITY);
    }
    errno = 0;
    double real = std::strtod(begin, &end);
    if (errno == 0 && end != begin && *end == '\0') {
      return rclcpp::ParameterValue(real);
    }
  }
  return rclcpp::ParameterValue(text);
}

bool is_quoted(const YAML::Node & scalar)
{
  // yaml-cpp tags a quoted scalar without an explicit tag "!", a plain one "?".
  return scalar.Tag() == "!";
}

/// One parameter value: a scalar, or a sequence of scalars of one type. An empty sequence gives
/// NOT_SET (no value).
rclcpp::ParameterValue yaml_value(const YAML::Node & node)
{
  if (node.IsNull()) {
    throw YamlError("No value" + at_line(node));
  }
  if (node.IsScalar()) {
    return typed_scalar(node.Scalar(), is_quoted(node));
  }
  if (!node.IsSequence()) {
    throw YamlError("A parameter value must be a scalar or a sequence" + at_line(node));
  }
  std::vector<bool> bools;
  std::vector<int64_t> integers;
  std::vector<double> doubles;
  std::vector<std::string> strings;
  rclcpp::ParameterType type = rclcpp::PARAMETER_NOT_SET;
  for (const auto & item : node) {
    if (!item.IsScalar()) {
      throw YamlError("A sequence must hold scalars" + at_line(item));
    }
    rclcpp::ParameterValue v = typed_scalar(item.Scalar(), is_quoted(item));
    if (type == rclcpp::PARAMETER_NOT_SET) {
      type = v.get_type();
    } else if (v.get_type() != type) {
      throw YamlError(
              "Sequence should be of same type. Value type '" + rclcpp::to_string(v.get_type()) +
              "' do not belong" + at_line(item));
    }
    switch (type) {
      case rclcpp::PARAMETER_BOOL: bools.push_back(v.get<bool>()); break;
      case rclcpp::PARAMETER_INTEGER: integers.push_back(v.get<int64_t>()); break;
      case rclcpp::PARAMETER_DOUBLE: doubles.push_back(v.get<double>()); break;
      default: strings.push_back(v.get<std::string>()); break;
    }
  }
  switch (type) {
    case rclcpp::PARAMETER_NOT_SET: return rclcpp::ParameterValue();
    case rclcpp::PARAMETER_BOOL: return rclcpp::ParameterValue(bools);
    case rclcpp::PARAMETER_INTEGER: return rclcpp::ParameterValue(integers);
    case rclcpp::PARAMETER_DOUBLE: return rclcpp::ParameterValue(doubles);
    default: return rclcpp::ParameterValue(strings);
  }
}

bool is_name_token(const std::string & token)
{
  if (token.empty() || std::isdigit(static_cast<unsigned char>(token[0]))) {
    return false;
  }
  for (char c : token) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      return false;
    }
  }
  return true;
}

/// A node-name pattern of a parameter file: name tokens or the wildcards "*" and "**" between
/// single slashes, a leading slash optional.
void validate_pattern(const std::string & pattern, const YAML::Node & where)
{
  size_t start = pattern.size() > 1 && pattern[0] == '/' ? 1 : 0;
  while (true) {
    size_t slash = pattern.find('/', start);
    std::string token = pattern.substr(start, slash == std::string::npos ? slash : slash - start);
    if (token != "*" && token != "**" && !is_name_token(token)) {
      throw YamlError("Invalid node name or namespace '" + pattern + "'" + at_line(where));
    }
    if (slash == std::string::npos) {
      return;
    }
    start = slash + 1;
  }
}

void add_parameters(
  const YAML::Node & map, const std::string & prefix, const std::string & node,
  std::vector<NodeParameterRules> & rules)
{
  for (const auto & entry : map) {
    const std::string name = prefix.empty() ? entry.first.Scalar() :
      prefix + "." + entry.first.Scalar();
    if (entry.second.IsMap()) {
      add_parameters(entry.second, name, node, rules);
    } else {
      set_parameter_rule(rules, node, name, yaml_value(entry.second));
    }
  }
}

/// Keys down to "ros__parameters" name the node (nested keys are joined with '/'); below it,
/// nested keys are joined with '.' into parameter names.
void add_node_level(
  const YAML::Node & map, const std::string & node_prefix, std::vector<NodeParameterRules> & rules)
{
  static const std::string kParams = "ros__parameters";
  for (const auto & entry : map) {
    const std::string key = entry.first.Scalar();
    if (key.empty()) {
      throw YamlError("No key" + at_line(entry.first));
    }
    if (key.compare(0, kParams.size(), kParams) == 0) {
      if (node_prefix.empty()) {
        throw YamlError("There are no node names before " + kParams + at_line(entry.first));
      }
      validate_pattern(node_prefix, entry.first);
      if (!entry.second.IsMap()) {
        throw YamlError("Cannot have a value before " + kParams + at_line(entry.second));
      }
      add_parameters(entry.second, "", node_prefix, rules);
    } else if (entry.second.IsMap()) {
      add_node_level(entry.second, node_prefix.empty() ? key : node_prefix + "/" + key, rules);
    } else {
      throw YamlError("Cannot have a value before " + kParams + at_line(entry.second));
    }
  }
}

[[noreturn]] void invalid(const std::string & what)
{
  throw rclcpp::exceptions::RCLInvalidROSArgsError(1, what, "failed to parse arguments");
}

}  // namespace

void set_parameter_rule(
  std::vector<NodeParameterRules> & rules, const std::string & node, const std::string & name,
  const rclcpp::ParameterValue & value)
{
  auto rule = rules.begin();
  while (rule != rules.end() && rule->node != node) {
    ++rule;
  }
  if (rule == rules.end()) {
    rules.push_back(NodeParameterRules{node, {}});
    rule = rules.end() - 1;
  }
  for (auto & v : rule->values) {
    if (v.first == name) {
      // An empty sequence gives no value, so it leaves the one there is.
      if (value.get_type() != rclcpp::PARAMETER_NOT_SET) {
        v.second = value;
      }
      return;
    }
  }
  rule->values.emplace_back(name, value);
}

void add_parameter_value_rule(
  const std::string & flag, const std::string & rule, const std::string & node,
  const std::string & name, const std::string & text, std::vector<NodeParameterRules> & rules)
{
  try {
    set_parameter_rule(rules, node.empty() ? "/**" : node, name, yaml_value(YAML::Load(text)));
  } catch (const std::exception & e) {
    invalid("Couldn't parse parameter override rule: '" + flag + " " + rule + "'. Error: " +
      e.what());
  }
}

void add_parameter_file_rules(
  const std::string & flag, const std::string & path, std::vector<NodeParameterRules> & rules)
{
  // The file either gives all its values or fails the whole command line.
  std::vector<NodeParameterRules> updated = rules;
  try {
    YAML::Node root;
    try {
      root = YAML::LoadFile(path);
    } catch (const YAML::BadFile &) {
      throw YamlError("Error opening YAML file");
    }
    if (root.IsMap()) {
      add_node_level(root, "", updated);
    } else if (!root.IsNull()) {
      throw YamlError("A parameter file must be a map of node names" + at_line(root));
    }
  } catch (const std::exception & e) {
    invalid("Couldn't parse params file: '" + flag + " " + path + "'. Error: " + e.what());
  }
  rules = std::move(updated);
}

std::map<std::string, rclcpp::ParameterValue> parameter_overrides_for(
  const std::vector<NodeParameterRules> & rules, const std::string & node_fqn)
{
  std::map<std::string, rclcpp::ParameterValue> out;
  for (const auto & rule : rules) {
    std::string pattern = rule.node[0] == '/' ? rule.node : "/" + rule.node;
    // "/*" is one token, so "/**" becomes any number of them.
    std::string expression;
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (pattern.compare(i, 2, "/*") == 0) {
        expression += "(/\\w+)";
        ++i;
      } else {
        expression += pattern[i];
      }
    }
    if (!std::regex_match(node_fqn, std::regex(expression))) {
      continue;
    }
    for (const auto & v : rule.values) {
      if (v.second.get_type() == rclcpp::PARAMETER_NOT_SET) {
        throw rclcpp::exceptions::InvalidParameterValueException("No parameter value set");
      }
      out[v.first] = v.second;
    }
  }
  return out;
}

}  // namespace detail
}  // namespace rclcpp
