/*
 * Implements the `ros2 param list|get|set` and `ros2 node list` commands on top of a RosSession.
 * run_param picks a parameter subcommand, which parses its options, builds a ParameterCall for one
 * of the node's parameter services, waits for the node to appear, sends a typed request and prints
 * the generated response. Values are printed in Python-style text by value_text, and values to set
 * are read from YAML text by parse_parameter_value. run_node opens its own session, waits for
 * discovery and prints or counts the node names.
 */
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.hpp"
#include "rcl_interfaces/msg/parameter_type.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "ros_session.hpp"
#include "ros2cli/arguments.hpp"
#include "ros2cli/message_yaml.hpp"
#include "ros2cli/shutdown.hpp"

namespace ros2cli
{

namespace
{

using rcl_interfaces::msg::ParameterType;
using rcl_interfaces::msg::ParameterValue;

// How long a parameter service may take to answer once the node is seen.
constexpr auto kCallTimeout = std::chrono::seconds(10);

// The process id keeps the names of concurrent invocations apart, and the leading underscore
// matches the hidden-name convention that run_node skips unless --all is given.
std::string tool_node_name()
{
  return "_ros2cli_" + std::to_string(::getpid());
}

// A named node is looked for until it shows up, by default for longer than a listing waits: a
// busy host can take more than half a second to announce it, and "Node not found" must mean it.
std::chrono::nanoseconds node_wait(const ParsedArguments & p)
{
  // An explicit --spin-time replaces the 5 s default outright, so a very short value can make a
  // running node report "Node not found".
  return spin_time_option(p).value_or(std::chrono::seconds(5));
}

// Registers the options every subcommand accepts and returns the same spec, so each caller can
// chain its own flags onto it.
ArgumentSpec & common(ArgumentSpec & spec)
{
  return spec.option("--spin-time", {"-s"}).flag("--no-daemon").flag("--use-sim-time")
         .flag("--include-hidden-nodes");
}

// Re-reads the node list on every check and needs an exact string match, so callers pass the
// absolute name produced by absolute_name.
bool wait_for_node(RosSession & session, const std::string & node, std::chrono::nanoseconds t)
{
  return session.wait_until([&]() {
             const auto names = session.node_names();
             return std::find(names.begin(), names.end(), node) != names.end();
           }, t);
}

// Calls one of a node's parameter services with a typed request; the reply object is the
// generated C++ response type, made through its introspection data.
dds::MessageHandle call_parameter_service(
  RosSession & session, GenericClient & client, const std::string & node, const void * request,
  std::string & error)
{
  // On timeout the returned handle holds a null pointer with a no-op deleter, which callers detect
  // with `!reply`, and error carries the text.
  if (!session.wait_until([&]() {return client.server_ready();}, kCallTimeout)) {
    error = "Parameter service of node '" + node + "' not available";
    return dds::MessageHandle(nullptr, [](void *) {});
  }
  // The call has its own 10 s limit, so after the node is seen a command can take up to about 20 s
  // before failing.
  return client.call(request, kCallTimeout, error);
}

// The session and a client of one parameter service of the node. The client is
// made first so that its endpoints match while the node is looked for.
struct ParameterCall
{
  // Members are built in declaration order, so session exists before client takes a reference to
  // it; swapping the two fields would hand the client an unbuilt session. For node "/talker" and
  // service "get_parameters" the client targets "/talker/get_parameters".
  ParameterCall(const std::string & node, const std::string & service, const std::string & type)
  : session(tool_node_name()),
    client(session, node + "/" + service, load_service_type(type)) {}

  RosSession session;
  GenericClient client;
};

std::string python_bool(bool b)
{
  return b ? "True" : "False";
}

// Builds the label and the value text per type and drops the label when hide_type is set. For
// example, an integer array {1, 2} gives "Integer values are: array('q', [1, 2])", and a byte 0x0a
// gives "b'\x0a'", whose 7 characters plus the terminator fit the 8-byte buffer. Unknown types and
// unset values give "Parameter not set." whether or not the type is hidden.
std::string value_text(const ParameterValue & v, bool hide_type)
{
  // Joins the formatted items with ", " inside brackets; an empty vector gives "[]".
  auto list = [](const auto & items, auto fmt) {
      std::string out = "[";
      for (size_t i = 0; i < items.size(); ++i) {
        out += (i ? ", " : "") + fmt(items[i]);
      }
      return out + "]";
    };
  std::string label;
  std::string text;
  switch (v.type) {
    case ParameterType::PARAMETER_BOOL:
      label = "Boolean value is: ";
      text = python_bool(v.bool_value);
      break;
    case ParameterType::PARAMETER_INTEGER:
      label = "Integer value is: ";
      text = std::to_string(v.integer_value);
      break;
    case ParameterType::PARAMETER_DOUBLE:
      label = "Double value is: ";
      text = format_double(v.double_value);
      break;
    case ParameterType::PARAMETER_STRING:
      label = "String value is: ";
      text = v.string_value;
      break;
    case ParameterType::PARAMETER_BYTE_ARRAY:
      label = "Byte values are: ";
      text = list(v.byte_array_value, [](uint8_t b) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "b'\\x%02x'", b);
            return std::string(buf);
          });
      break;
    case ParameterType::PARAMETER_BOOL_ARRAY:
      label = "Boolean values are: ";
      text = list(v.bool_array_value, [](bool b) {return python_bool(b);});
      break;
    case ParameterType::PARAMETER_INTEGER_ARRAY:
      label = "Integer values are: ";
      text = "array('q', " + list(v.integer_array_value, [](int64_t i) {
            return std::to_string(i);
          }) + ")";
      break;
    case ParameterType::PARAMETER_DOUBLE_ARRAY:
      label = "Double values are: ";
      text = "array('d', " + list(v.double_array_value, [](double d) {
            return format_double(d);
          }) + ")";
      break;
    case ParameterType::PARAMETER_STRING_ARRAY:
      label = "String values are: ";
      text = list(v.string_array_value, [](const std::string & s) {return "'" + s + "'";});
      break;
    default:
      return "Parameter not set.";
  }
  return hide_type ? text : label + text;
}

// The value as YAML reads it: bool, integer, double, string, or a list of one of them.
ParameterValue parse_parameter_value(const std::string & text)
{
  // The raw text as a string is the fallback result, returned for YAML that fails to parse, maps,
  // nulls, empty or mixed lists and nested lists.
  ParameterValue v;
  v.type = ParameterType::PARAMETER_STRING;
  v.string_value = text;
  YAML::Node node;
  try {
    node = YAML::Load(text);
  } catch (const YAML::Exception &) {
    return v;
  }
  // Classifies one YAML node as bool, integer, double or string. Quoted scalars carry the "!" tag
  // in yaml-cpp, so '"5"' stays the string 5 rather than becoming an integer.
  auto scalar_kind = [](const YAML::Node & n, bool & b, int64_t & i, double & d) -> int {
      if (!n.IsScalar() || n.Tag() == "!") {
        return ParameterType::PARAMETER_STRING;
      }
      const std::string & s = n.Scalar();
      // Only these six spellings count as booleans; words like yes or on stay strings.
      if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" ||
        s == "FALSE")
      {
        b = s[0] == 't' || s[0] == 'T';
        return ParameterType::PARAMETER_BOOL;
      }
      // The whole scalar must be consumed in base 10 and errno must stay clear, so an out-of-range
      // value such as 99999999999999999999 is not an integer; because it has no '.', 'e' or 'E',
      // the double check below also rejects it and it stays a string.
      char * end = nullptr;
      errno = 0;
      const long long ll = std::strtoll(s.c_str(), &end, 10);
      if (!s.empty() && *end == '\0' && errno == 0) {
        i = ll;
        return ParameterType::PARAMETER_INTEGER;
      }
      end = nullptr;
      // "1e3" stops strtoll at 'e' but is consumed whole here and contains 'e', so it becomes the
      // double 1000.0.
      const double dd = std::strtod(s.c_str(), &end);
      if (!s.empty() && *end == '\0' && (s.find('.') != std::string::npos ||
        s.find('e') != std::string::npos || s.find('E') != std::string::npos))
      {
        d = dd;
        return ParameterType::PARAMETER_DOUBLE;
      }
      return ParameterType::PARAMETER_STRING;
    };
  bool b = false;
  int64_t i = 0;
  double d = 0.0;
  // Typed results start from a fresh ParameterValue, which clears the fallback string_value. A
  // string keeps the scalar with its YAML quotes removed, so the text 'abc' is sent as abc.
  if (node.IsScalar()) {
    switch (scalar_kind(node, b, i, d)) {
      case ParameterType::PARAMETER_BOOL:
        v = ParameterValue();
        v.type = ParameterType::PARAMETER_BOOL;
        v.bool_value = b;
        break;
      case ParameterType::PARAMETER_INTEGER:
        v = ParameterValue();
        v.type = ParameterType::PARAMETER_INTEGER;
        v.integer_value = i;
        break;
      case ParameterType::PARAMETER_DOUBLE:
        v = ParameterValue();
        v.type = ParameterType::PARAMETER_DOUBLE;
        v.double_value = d;
        break;
      default:
        v.string_value = node.Scalar();
    }
    return v;
  }
  if (!node.IsSequence() || node.size() == 0) {
    return v;
  }
  ParameterValue arr;
  int kind = -1;
  // The first item fixes the kind and every later item must match it. For example, [1, 2.5] mixes
  // integer and double, so the whole text is sent as a string. A nested list classifies as string
  // and is then rejected by the IsScalar check.
  for (const auto & item : node) {
    const int k = scalar_kind(item, b, i, d);
    if (kind >= 0 && k != kind) {
      return v;
    }
    kind = k;
    switch (k) {
      case ParameterType::PARAMETER_BOOL: arr.bool_array_value.push_back(b); break;
      case ParameterType::PARAMETER_INTEGER: arr.integer_array_value.push_back(i); break;
      case ParameterType::PARAMETER_DOUBLE: arr.double_array_value.push_back(d); break;
      default:
        if (!item.IsScalar()) {
          return v;
        }
        arr.string_array_value.push_back(item.Scalar());
    }
  }
  // The sequence is non-empty here, so kind has been set from at least one item.
  switch (kind) {
    case ParameterType::PARAMETER_BOOL: arr.type = ParameterType::PARAMETER_BOOL_ARRAY; break;
    case ParameterType::PARAMETER_INTEGER:
      arr.type = ParameterType::PARAMETER_INTEGER_ARRAY;
      break;
    case ParameterType::PARAMETER_DOUBLE: arr.type = ParameterType::PARAMETER_DOUBLE_ARRAY; break;
    default: arr.type = ParameterType::PARAMETER_STRING_ARRAY;
  }
  return arr;
}

// An empty request asks the node for all its parameters. The names are copied out of the reply and
// sorted before they are printed with a two-space indent.
int param_list(const Args & args)
{
  ArgumentSpec spec;
  common(spec).flag("--param-type").option("--filter");
  const ParsedArguments p = parse_arguments(args, spec);
  if (p.positional.size() != 1) {
    throw UsageError("the following arguments are required: node_name");
  }
  const std::string node = absolute_name(p.positional[0]);
  ParameterCall call(node, "list_parameters", "rcl_interfaces/srv/ListParameters");
  if (!wait_for_node(call.session, node, node_wait(p))) {
    return failure("Node not found");
  }
  rcl_interfaces::srv::ListParameters::Request request;
  std::string error;
  auto reply = call_parameter_service(call.session, call.client, node, &request, error);
  if (!reply) {
    return failure("Exception while calling service of node '" + node + "': " + error);
  }
  // The cast relies on the client having been built for ListParameters, so its reply is that
  // generated response type.
  auto names = static_cast<rcl_interfaces::srv::ListParameters::Response *>(reply.get())
    ->result.names;
  std::sort(names.begin(), names.end());
  for (const auto & n : names) {
    std::printf("  %s\n", n.c_str());
  }
  return 0;
}

int param_get(const Args & args)
{
  ArgumentSpec spec;
  common(spec).flag("--hide-type");
  const ParsedArguments p = parse_arguments(args, spec);
  if (p.positional.size() != 2) {
    throw UsageError("the following arguments are required: node_name, parameter_name");
  }
  const std::string node = absolute_name(p.positional[0]);
  ParameterCall call(node, "get_parameters", "rcl_interfaces/srv/GetParameters");
  if (!wait_for_node(call.session, node, node_wait(p))) {
    return failure("Node not found");
  }
  rcl_interfaces::srv::GetParameters::Request request;
  request.names.push_back(p.positional[1]);
  std::string error;
  auto reply = call_parameter_service(call.session, call.client, node, &request, error);
  if (!reply) {
    return failure("Exception while calling service of node '" + node + "': " + error);
  }
  const auto & values =
    static_cast<rcl_interfaces::srv::GetParameters::Response *>(reply.get())->values;
  // Only the first value is shown; the request holds one name, so at most one value is expected.
  if (values.empty()) {
    return failure("Parameter not set.");
  }
  std::printf("%s\n", value_text(values[0], p.has("--hide-type")).c_str());
  // A value the node reports as unset prints "Parameter not set." and still exits with 1.
  return values[0].type == ParameterType::PARAMETER_NOT_SET ? 1 : 0;
}

int param_set(const Args & args)
{
  ArgumentSpec spec;
  common(spec);
  const ParsedArguments p = parse_arguments(args, spec);
  if (p.positional.size() != 3) {
    throw UsageError("the following arguments are required: node_name, parameter_name, value");
  }
  const std::string node = absolute_name(p.positional[0]);
  ParameterCall call(node, "set_parameters", "rcl_interfaces/srv/SetParameters");
  if (!wait_for_node(call.session, node, node_wait(p))) {
    return failure("Node not found");
  }
  rcl_interfaces::srv::SetParameters::Request request;
  rcl_interfaces::msg::Parameter parameter;
  parameter.name = p.positional[1];
  // The text is typed by YAML rules, so "3" is sent as an integer, "3.0" as a double and "[a, b]"
  // as a string array.
  parameter.value = parse_parameter_value(p.positional[2]);
  request.parameters.push_back(parameter);
  std::string error;
  auto reply = call_parameter_service(call.session, call.client, node, &request, error);
  if (!reply) {
    return failure("Exception while calling service of node '" + node + "': " + error);
  }
  const auto & results =
    static_cast<rcl_interfaces::srv::SetParameters::Response *>(reply.get())->results;
  // Success needs exactly one result marked successful; any other reply counts as a refusal, and
  // the node's reason is appended when it gave one.
  if (results.size() == 1 && results[0].successful) {
    std::printf("Set parameter successful\n");
    return 0;
  }
  std::string msg = "Setting parameter failed";
  if (!results.empty() && !results[0].reason.empty()) {
    msg += ": " + results[0].reason;
  }
  // Humble's words on stdout, but a refused value is no success for a script.
  std::printf("%s\n", msg.c_str());
  return 1;
}

}  // namespace

// The first argument selects the subcommand and the rest are handed on unchanged; the error texts
// follow argparse wording.
int run_param(const Args & args)
{
  if (args.empty()) {
    throw UsageError("the following arguments are required: Call `ros2 param <command> -h` for "
            "more detailed usage.");
  }
  const Args rest(args.begin() + 1, args.end());
  if (args[0] == "list") {
    return param_list(rest);
  }
  if (args[0] == "get") {
    return param_get(rest);
  }
  if (args[0] == "set") {
    return param_set(rest);
  }
  throw UsageError("argument Call `ros2 param <command> -h` for more detailed usage.: invalid "
          "choice: '" + args[0] + "' (choose from 'get', 'list', 'set')");
}

int run_node(const Args & args)
{
  // No arguments at all report an invalid choice of ''.
  if (args.empty() || args[0] != "list") {
    throw UsageError("argument Call `ros2 node <command> -h` for more detailed usage.: invalid "
            "choice: '" + (args.empty() ? std::string() : args[0]) + "' (choose from 'list')");
  }
  ArgumentSpec spec;
  common(spec).flag("--all", {"-a"}).flag("--count-nodes", {"-c"});
  const ParsedArguments p = parse_arguments(Args(args.begin() + 1, args.end()), spec);
  RosSession session(tool_node_name());
  // Unlike the named-node commands there is no 5 s default here; the optional spin time is passed
  // through as given.
  session.wait_for_discovery(spin_time_option(p));
  const auto names = session.node_names();
  // The count is taken before hidden names are filtered, so it includes hidden nodes and this
  // tool's own node.
  if (p.has("--count-nodes")) {
    std::printf("%zu\n", names.size());
    return 0;
  }
  // The "/_" test matches anywhere in the name, so a node under a namespace that starts with an
  // underscore is hidden as well.
  for (const auto & n : names) {
    // Nodes whose name starts with an underscore are hidden, as the tool's own helpers.
    if (!p.has("--all") && n.find("/_") != std::string::npos) {
      continue;
    }
    std::printf("%s\n", n.c_str());
  }
  return 0;
}

}  // namespace ros2cli
