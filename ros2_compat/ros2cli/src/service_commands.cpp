#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "commands.hpp"
#include "ros_session.hpp"
#include "ros2cli/arguments.hpp"
#include "ros2cli/message_yaml.hpp"
#include "ros2cli/shutdown.hpp"

namespace ros2cli
{

namespace
{

constexpr auto kForever = std::chrono::hours(24 * 365);

int service_list(const Args & args)
{
  ArgumentSpec spec;
  spec.flag("--show-types", {"-t"}).flag("--count-services", {"-c"}).option("--spin-time", {"-s"})
  .flag("--no-daemon").flag("--include-hidden-services").flag("--use-sim-time");
  const ParsedArguments p = parse_arguments(args, spec);
  RosSession session("_ros2cli_" + std::to_string(::getpid()));
  session.wait_for_discovery(spin_time_option(p));
  const auto services = session.services();
  if (p.has("--count-services")) {
    std::printf("%zu\n", services.size());
    return 0;
  }
  for (const auto & kv : services) {
    std::string types;
    for (const auto & t : kv.second) {
      types += (types.empty() ? "" : ", ") + t;
    }
    if (p.has("--show-types")) {
      std::printf("%s [%s]\n", kv.first.c_str(), types.c_str());
    } else {
      std::printf("%s\n", kv.first.c_str());
    }
  }
  return 0;
}

int service_call(const Args & args)
{
  ArgumentSpec spec;
  spec.option("--rate", {"-r"}).flag("--use-sim-time").flag("--no-daemon");
  const ParsedArguments p = parse_arguments(args, spec);
  if (p.positional.size() < 2 || p.positional.size() > 3) {
    throw UsageError("the following arguments are required: service_name, service_type");
  }
  const std::string service = absolute_name(p.positional[0]);
  ServiceType type;
  try {
    type = load_service_type(p.positional[1]);
  } catch (const TypeError & e) {
    return failure(std::string("The passed service type is invalid: ") + e.what());
  }
  DynamicMessage request(type.request.members);
  try {
    fill_message_from_yaml(type.request.members, request.data(),
      p.positional.size() == 3 ? p.positional[2] : std::string());
  } catch (const ConversionError & e) {
    return failure(std::string("Failed to populate field: ") + e.what());
  }
  const double rate = p.number("--rate", 0.0);

  RosSession session("_ros2cli_requester_" + std::to_string(::getpid()));
  GenericClient client(session, service, type);
  if (!client.server_ready()) {
    std::printf("waiting for service to become available...\n");
    std::fflush(stdout);
    if (!session.wait_until([&]() {return client.server_ready();}, kForever)) {
      return 1;
    }
  }
  const auto period = rate > 0.0 ?
    std::chrono::nanoseconds(static_cast<int64_t>(1e9 / rate)) : std::chrono::nanoseconds(0);
  do {
    const auto start = std::chrono::steady_clock::now();
    std::printf("requester: making request: %s\n\n",
      message_to_repr(type.request.members, request.data()).c_str());
    std::fflush(stdout);
    std::string error;
    dds::MessageHandle reply = client.call(request.data(), kForever, error);
    if (!reply) {
      return shutdown_requested() ? 1 : failure(error);
    }
    std::printf("response:\n%s\n\n", message_to_repr(type.response.members, reply.get()).c_str());
    std::fflush(stdout);
    if (period.count() > 0) {
      const auto left = period - (std::chrono::steady_clock::now() - start);
      if (left.count() > 0 &&
        wait_for_shutdown(std::chrono::duration_cast<std::chrono::milliseconds>(left)))
      {
        break;
      }
    }
  } while (period.count() > 0 && !shutdown_requested());
  return 0;
}

}  // namespace

int run_service(const Args & args)
{
  if (args.empty()) {
    throw UsageError("the following arguments are required: Call `ros2 service <command> -h` "
            "for more detailed usage.");
  }
  const Args rest(args.begin() + 1, args.end());
  if (args[0] == "list") {
    return service_list(rest);
  }
  if (args[0] == "call") {
    return service_call(rest);
  }
  throw UsageError("argument Call `ros2 service <command> -h` for more detailed usage.: invalid "
          "choice: '" + args[0] + "' (choose from 'call', 'list')");
}

}  // namespace ros2cli
