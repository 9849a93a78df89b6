#include <cstdio>

#include "commands.hpp"
#include "ros2cli/arguments.hpp"
#include "ros2cli/bag_writer.hpp"

namespace ros2cli
{

int run_bag_info(const Args & args)
{
  ArgumentSpec spec;
  spec.option("--storage", {"-s"});
  const ParsedArguments parsed = parse_arguments(args, spec);
  if (parsed.positional.size() != 1) {
    return usage_error("ros2 bag info", "the following arguments are required: bag_path");
  }
  try {
    std::fputs(format_bag_info(parsed.positional[0]).c_str(), stdout);
  } catch (const BagError & e) {
    return failure(std::string("[ERROR] [ros2bag]: ") + e.what());
  }
  return 0;
}

}  // namespace ros2cli
