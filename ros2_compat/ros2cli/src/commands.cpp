#include "commands.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "ros2cli/arguments.hpp"
#include "ros2cli/shutdown.hpp"

namespace ros2cli
{

int usage_error(const std::string & command, const std::string & message)
{
  std::fprintf(stderr, "%s: error: %s\n", command.c_str(), message.c_str());
  return 2;
}

int failure(const std::string & message)
{
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

namespace
{

const char * kUsage =
  "usage: ros2 <command> [<verb>] ...\n"
  "\n"
  "Commands:\n"
  "  action   list | send_goal ACTION TYPE GOAL [--feedback]\n"
  "  bag      record [-o DIR] (-a | TOPIC...) | info DIR\n"
  "  node     list\n"
  "  param    list NODE | get NODE NAME | set NODE NAME VALUE\n"
  "  service  list [-t] | call SERVICE TYPE [VALUES]\n"
  "  topic    list [-t] | echo TOPIC [TYPE] | pub TOPIC TYPE [VALUES] | hz TOPIC | info TOPIC\n";

const char * kBagRecordUsage =
  "usage: ros2 bag record [-h] [-a] [-o OUTPUT] [-s STORAGE] [-p POLLING_INTERVAL] "
  "[--include-hidden-topics] [--no-discovery] [--max-cache-size MAX_CACHE_SIZE] "
  "[--use-sim-time] [topics ...]\n";

int run_bag(const Args & args)
{
  if (args.empty()) {
    return usage_error("ros2 bag", "the following arguments are required: Call `ros2 bag <command> -h` for more detailed usage.");
  }
  const Args rest(args.begin() + 1, args.end());
  if (args[0] == "info") {
    return run_bag_info(rest);
  }
#ifdef ROS2CLI_HAVE_RCLCPP
  if (args[0] == "record") {
    // As argparse does: -h or --help among the options prints the usage and records nothing.
    for (const auto & a : rest) {
      if (a == "--") {
        break;
      }
      if (a == "-h" || a == "--help") {
        std::fputs(kBagRecordUsage, stdout);
        return 0;
      }
    }
    return run_bag_record(rest);
  }
#endif
  return usage_error("ros2 bag", "argument Call `ros2 bag <command> -h` for more detailed usage.: invalid choice: '" + args[0] + "'");
}

}  // namespace

}  // namespace ros2cli

extern "C" __attribute__((visibility("default"))) int ros2cli_main(int argc, char ** argv)
{
  using namespace ros2cli;
  // Also when the library is driven without the executable.
  install_shutdown_handlers();
  if (argc < 2 || std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  const Args rest(argv + 2, argv + argc);
  try {
    if (command == "bag") {
      return run_bag(rest);
    }
#ifdef ROS2CLI_HAVE_RCLCPP
    if (command == "topic") {
      return run_topic(rest);
    }
    if (command == "service") {
      return run_service(rest);
    }
    if (command == "action") {
      return run_action(rest);
    }
    if (command == "param") {
      return run_param(rest);
    }
    if (command == "node") {
      return run_node(rest);
    }
#else
    if (command == "topic" || command == "service" || command == "action" ||
      command == "param" || command == "node")
    {
      return failure("ros2 " + command + ": this build of the tool has no middleware support");
    }
#endif
  } catch (const UsageError & e) {
    return usage_error("ros2 " + command, e.what());
  } catch (const std::exception & e) {
    return failure(e.what());
  }
  return usage_error("ros2", "argument Call `ros2 <command> -h` for more detailed usage.: invalid choice: '" + command + "'");
}
