#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

#include "commands.hpp"
#include "ros_session.hpp"
#include "ros2cli/arguments.hpp"
#include "ros2cli/message_yaml.hpp"
#include "ros2cli/shutdown.hpp"

namespace ros2cli
{

namespace
{

using namespace std::chrono_literals;

std::string tool_node_name()
{
  return "_ros2cli_" + std::to_string(::getpid());
}

ArgumentSpec & graph_options(ArgumentSpec & spec)
{
  return spec.option("--spin-time", {"-s"}).flag("--no-daemon")
         .flag("--include-hidden-topics").flag("--use-sim-time");
}

std::string join(const std::set<std::string> & items, const std::string & sep)
{
  std::string out;
  for (const auto & i : items) {
    out += (out.empty() ? "" : sep) + i;
  }
  return out;
}

// Applies the --qos-* options over `base`.
rmw_qos_profile_t qos_from_options(const ParsedArguments & p, rmw_qos_profile_t base)
{
  if (auto v = p.value("--qos-profile")) {
    base = qos_by_name(*v);
  }
  if (auto v = p.value("--qos-reliability")) {
    if (*v == "reliable") {
      base.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
    } else if (*v == "best_effort") {
      base.reliability = RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
    } else if (*v != "system_default") {
      throw UsageError("argument --qos-reliability: invalid choice: '" + *v + "'");
    }
  }
  if (auto v = p.value("--qos-durability")) {
    if (*v == "transient_local") {
      base.durability = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
    } else if (*v == "volatile") {
      base.durability = RMW_QOS_POLICY_DURABILITY_VOLATILE;
    } else if (*v != "system_default") {
      throw UsageError("argument --qos-durability: invalid choice: '" + *v + "'");
    }
  }
  if (p.has("--qos-depth")) {
    base.depth = static_cast<size_t>(p.integer("--qos-depth", 10));
  }
  return base;
}

ArgumentSpec & qos_options(ArgumentSpec & spec)
{
  return spec.option("--qos-profile").option("--qos-depth").option("--qos-history")
         .option("--qos-reliability").option("--qos-durability");
}

int topic_list(const Args & args)
{
  ArgumentSpec spec;
  graph_options(spec).flag("--show-types", {"-t"}).flag("--count-topics", {"-c"})
  .flag("--verbose", {"-v"});
  const ParsedArguments p = parse_arguments(args, spec);
  RosSession session(tool_node_name());
  session.wait_for_discovery(spin_time_option(p));
  const auto topics = session.topics();
  if (p.has("--count-topics")) {
    std::printf("%zu\n", topics.size());
    return 0;
  }
  for (const auto & kv : topics) {
    if (p.has("--show-types")) {
      std::printf("%s [%s]\n", kv.first.c_str(), join(kv.second, ", ").c_str());
    } else {
      std::printf("%s\n", kv.first.c_str());
    }
  }
  return 0;
}

int topic_info(const Args & args)
{
  ArgumentSpec spec;
  graph_options(spec).flag("--verbose", {"-v"});
  const ParsedArguments p = parse_arguments(args, spec);
  if (p.positional.size() != 1) {
    throw UsageError("the following arguments are required: topic_name");
  }
  const std::string topic = absolute_name(p.positional[0]);
  RosSession session(tool_node_name());
  session.wait_for_discovery(spin_time_option(p));
  const auto topics = session.topics();
  auto it = topics.find(topic);
  if (it == topics.end()) {
    return failure("Unknown topic '" + topic + "'");
  }
  std::printf("Type: %s\n", join(it->second, "; ").c_str());
  std::printf("Publisher count: %zu\n", session.topic_endpoints(topic, false).size());
  std::printf("Subscription count: %zu\n", session.topic_endpoints(topic, true).size());
  return 0;
}

// The DDS type name of a topic as its endpoints announce it, subscriptions' too (see
// RosSession::topic_dds_type); waits until the topic appears, and gives an empty name only on
// shutdown. The warning comes only once discovery has settled without the topic.
std::string wait_for_topic_dds_type(
  RosSession & session, const std::string & topic, const ParsedArguments & p)
{
  std::string type;
  auto found = [&]() {
      type = session.topic_dds_type(topic);
      return !type.empty();
    };
  session.wait_for_discovery(spin_time_option(p), found);
  if (!found() && !shutdown_requested()) {
    std::fprintf(stderr, "WARNING: topic [%s] does not appear to be published yet\n",
      topic.c_str());
    session.wait_until(found, std::chrono::hours(24 * 365));
  }
  return type;
}

// Reliability and durability that match every publisher seen, as Humble's echo picks them.
// Without publishers `qos` stays as given: the callers start from sensor data (best effort,
// volatile), whose request every publisher that appears later satisfies.
rmw_qos_profile_t adapt_to_publishers(
  RosSession & session, const std::string & topic, rmw_qos_profile_t qos)
{
  const auto pubs = session.topic_endpoints(topic, false);
  if (pubs.empty()) {
    return qos;
  }
  bool all_reliable = true;
  bool all_transient = true;
  for (const auto & e : pubs) {
    all_reliable &= e.qos.reliability == RMW_QOS_POLICY_RELIABILITY_RELIABLE;
    all_transient &= e.qos.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
  }
  qos.reliability = all_reliable ? RMW_QOS_POLICY_RELIABILITY_RELIABLE :
    RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
  qos.durability = all_transient ? RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL :
    RMW_QOS_POLICY_DURABILITY_VOLATILE;
  return qos;
}

int topic_echo(const Args & args)
{
  ArgumentSpec spec;
  qos_options(spec).flag("--once").flag("--full-length", {"-f"}).option("--truncate-length",
    {"-l"}).flag("--no-arr").flag("--no-str").flag("--no-daemon").flag("--raw")
  .flag("--use-sim-time").option("--spin-time", {"-s"});
  const ParsedArguments p = parse_arguments(args, spec);
  if (p.positional.empty() || p.positional.size() > 2) {
    throw UsageError("the following arguments are required: topic_name");
  }
  const std::string topic = absolute_name(p.positional[0]);
  YamlOutputOptions out;
  out.truncate_length = static_cast<size_t>(p.integer("--truncate-length", 128));
  if (p.has("--full-length")) {
    out.truncate_length = 0;
  }
  out.no_arrays = p.has("--no-arr");
  out.no_strings = p.has("--no-str");

  MessageType type;
  if (p.positional.size() == 2) {
    try {
      type = load_message_type(p.positional[1]);
    } catch (const TypeError & e) {
      return failure(std::string("The passed message type is invalid: ") + e.what());
    }
  }
  RosSession session(tool_node_name());
  if (!type.members) {
    const std::string dds_type = wait_for_topic_dds_type(session, topic, p);
    if (dds_type.empty()) {
      return shutdown_requested() ? 0 : failure("Could not determine the type for the passed topic");
    }
    const std::string name = dds::dds_type_to_ros(dds_type);
    try {
      type = load_message_type(name);
    } catch (const TypeError & e) {
      return failure("Cannot echo '" + topic + "' of type '" + name + "': " + e.what());
    }
  } else if (!p.has("--qos-profile") && !p.has("--qos-reliability")) {
    // The publishers' offers choose the QoS: wait until the topic has been seen.
    session.wait_for_discovery(
      spin_time_option(p), [&]() {return session.topics().count(topic) > 0;});
  }
  rmw_qos_profile_t qos = qos_sensor_data();
  qos.depth = 10;
  if (!p.has("--qos-profile")) {
    qos = adapt_to_publishers(session, topic, qos);
  }
  qos = qos_from_options(p, qos);

  std::mutex mutex;
  std::deque<dds::MessageHandle> queue;
  dds::Reader reader(session.domain(), dds::topic_to_dds(topic),
    rclcpp::detail::cdr::dds_type_name(type.members), type.members,
    dds::MessageFactory::from_members(type.members), qos,
    [&](dds::ReceivedSample && s) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(s.message));
      }
      session.notify();
    });
  session.announce(reader.gid(), true);
  const bool once = p.has("--once");
  while (!shutdown_requested()) {
    session.wait_until([&]() {
        std::lock_guard<std::mutex> lock(mutex);
        return !queue.empty();
      }, std::chrono::hours(1));
    std::deque<dds::MessageHandle> batch;
    {
      std::lock_guard<std::mutex> lock(mutex);
      batch.swap(queue);
    }
    for (auto & m : batch) {
      std::fputs(message_to_yaml(type.members, m.get(), out).c_str(), stdout);
      std::fputs("---\n", stdout);
      std::fflush(stdout);
      // SIGPIPE is ignored; a reader that went away (echo | head) ends the echo instead.
      if (once || std::ferror(stdout)) {
        return 0;
      }
    }
  }
  return 0;
}

int topic_pub(const Args & args)
{
  ArgumentSpec spec;
  qos_options(spec).flag("--once", {"-1"}).option("--rate", {"-r"}).option("--times", {"-t"})
  .option("--print", {"-p"}).option("--wait-matching-subscriptions", {"-w"})
  .option("--keep-alive").option("--node-name", {"-n"}).flag("--use-sim-time")
  .flag("--no-daemon").option("--spin-time", {"-s"});
  const ParsedArguments p = parse_arguments(args, spec);
  if (p.positional.size() < 2 || p.positional.size() > 3) {
    throw UsageError("the following arguments are required: topic_name, message_type");
  }
  const std::string topic = absolute_name(p.positional[0]);
  const double rate = p.number("--rate", 1.0);
  if (!(rate > 0.0) || !std::isfinite(rate)) {
    throw UsageError("argument --rate: must be a positive number");
  }
  long long times = p.integer("--times", 0);
  if (p.has("--once")) {
    times = 1;
  }
  if (times < 0) {
    throw UsageError("argument --times: must not be negative");
  }
  const long long print_nth = p.integer("--print", 1);
  const long long wait_subs =
    p.integer("--wait-matching-subscriptions", times > 0 ? 1 : 0);
  const double keep_alive = p.number("--keep-alive", 0.1);
  // Humble's pub offers transient local by default, so a subscriber that joins late (an echo
  // started after the pub) still gets the last message.
  rmw_qos_profile_t base = qos_default();
  base.durability = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
  const rmw_qos_profile_t qos = qos_from_options(p, base);

  // Every check happens before anything is published.
  MessageType type;
  try {
    type = load_message_type(p.positional[1]);
  } catch (const TypeError & e) {
    return failure(std::string("The passed message type is invalid: ") + e.what());
  }
  DynamicMessage msg(type.members);
  try {
    fill_message_from_yaml(type.members, msg.data(),
      p.positional.size() == 3 ? p.positional[2] : std::string());
  } catch (const ConversionError & e) {
    return failure(std::string("Failed to populate field: ") + e.what());
  }

  RosSession session(p.value("--node-name").value_or(tool_node_name()));
  dds::Writer writer(session.domain(), dds::topic_to_dds(topic),
    rclcpp::detail::cdr::dds_type_name(type.members), type.members, qos);
  session.announce(writer.gid(), false);

  if (wait_subs > 0) {
    auto matched = [&]() {return writer.matched_count() >= static_cast<size_t>(wait_subs);};
    if (!matched()) {
      std::printf("Waiting for at least %lld matching subscription(s)...\n", wait_subs);
      std::fflush(stdout);
      if (!session.wait_until(matched, std::chrono::hours(24 * 365))) {
        return 0;
      }
    }
  }
  std::printf("publisher: beginning loop\n");
  std::fflush(stdout);
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / rate));
  auto next = std::chrono::steady_clock::now();
  for (long long count = 1; !shutdown_requested(); ++count) {
    std::string error;
    if (!writer.write(msg.data(), nullptr, nullptr, &error)) {
      return failure("Failed to publish: " + error);
    }
    if (print_nth > 0 && (count - 1) % print_nth == 0) {
      std::printf("publishing #%lld: %s\n\n", count,
        message_to_repr(type.members, msg.data()).c_str());
      std::fflush(stdout);
    }
    if (times > 0 && count >= times) {
      break;
    }
    next += period;
    wait_for_shutdown(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(next - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0))));
  }
  if (!shutdown_requested()) {
    // A reliable writer repeats unacknowledged samples only while it exists.
    wait_for_shutdown(std::chrono::milliseconds(static_cast<int64_t>(keep_alive * 1000)));
  }
  return 0;
}

int topic_hz(const Args & args)
{
  ArgumentSpec spec;
  spec.option("--window", {"-w"}).flag("--filter").flag("--wall-time").flag("--use-sim-time")
  .flag("--no-daemon").option("--spin-time", {"-s"});
  const ParsedArguments p = parse_arguments(args, spec);
  if (p.positional.size() != 1) {
    throw UsageError("the following arguments are required: topic_name");
  }
  const std::string topic = absolute_name(p.positional[0]);
  const size_t window = static_cast<size_t>(p.integer("--window", 10000));
  RosSession session(tool_node_name());
  // While the topic has only subscriptions, their type serves and the reader waits for the
  // publishers to come.
  const std::string dds_type = wait_for_topic_dds_type(session, topic, p);
  if (dds_type.empty()) {
    return 0;
  }
  std::mutex mutex;
  std::deque<int64_t> stamps;
  bool fresh = false;
  const rmw_qos_profile_t qos = adapt_to_publishers(session, topic, qos_sensor_data());
  // Only arrival times matter: the payload stays serialised.
  dds::Reader reader(session.domain(), dds::topic_to_dds(topic), dds_type, nullptr,
    dds::MessageFactory{}, qos,
    [&](dds::ReceivedSample &&) {
      const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
      std::lock_guard<std::mutex> lock(mutex);
      stamps.push_back(now);
      while (stamps.size() > window + 1) {
        stamps.pop_front();
      }
      fresh = true;
    });
  session.announce(reader.gid(), true);
  while (!wait_for_shutdown(1s)) {
    std::vector<double> d;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // As Humble's: a second without a new message prints nothing, so a topic that has no
      // publisher yet is waited on in silence.
      if (!fresh) {
        continue;
      }
      fresh = false;
      for (size_t i = 1; i < stamps.size(); ++i) {
        d.push_back(static_cast<double>(stamps[i] - stamps[i - 1]) * 1e-9);
      }
    }
    if (d.empty()) {
      continue;
    }
    const double mean = std::accumulate(d.begin(), d.end(), 0.0) / static_cast<double>(d.size());
    double var = 0.0;
    for (double x : d) {
      var += (x - mean) * (x - mean);
    }
    const double sd = std::sqrt(var / static_cast<double>(d.size()));
    std::printf("average rate: %.3f\n\tmin: %.3fs max: %.3fs std dev: %.5fs window: %zu\n",
      1.0 / mean, *std::min_element(d.begin(), d.end()), *std::max_element(d.begin(), d.end()),
      sd, d.size() + 1);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int run_topic(const Args & args)
{
  if (args.empty()) {
    throw UsageError("the following arguments are required: Call `ros2 topic <command> -h` for "
            "more detailed usage.");
  }
  const Args rest(args.begin() + 1, args.end());
  const std::string & verb = args[0];
  if (verb == "list") {
    return topic_list(rest);
  }
  if (verb == "info") {
    return topic_info(rest);
  }
  if (verb == "echo") {
    return topic_echo(rest);
  }
  if (verb == "pub") {
    return topic_pub(rest);
  }
  if (verb == "hz") {
    return topic_hz(rest);
  }
  throw UsageError("argument Call `ros2 topic <command> -h` for more detailed usage.: invalid "
          "choice: '" + verb + "' (choose from 'echo', 'hz', 'info', 'list', 'pub')");
}

}  // namespace ros2cli
