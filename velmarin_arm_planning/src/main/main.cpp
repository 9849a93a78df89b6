#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <rcutils/allocator.h>

#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

int main(int argc, char ** argv)
{
  velmarinLogInfo("start robot avoid obstacle node");

  std::vector<std::string> config_files;
  std::vector<std::string> ros_arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--robot-para-file" || argument == "--robot-description-file") &&
      i + 1 < argc)
    {
      ++i;
      config_files.emplace_back(argv[i]);
    } else {
      ros_arguments.push_back(argument);
    }
  }

  std::vector<const char *> ros_argv;
  ros_argv.push_back(argv[0]);
  for (const auto & argument : ros_arguments) {
    ros_argv.push_back(argument.c_str());
    std::cout << argument << std::endl;
  }
  std::cout << "custom_arguments:" << std::endl;
  for (const auto & file : config_files) {
    std::cout << file << std::endl;
  }

  // Everything that can refuse to start is caught here, so that the process always says why it
  // stops and ends with code 1 instead of terminating without a word.
  try {
    rclcpp::InitOptions init_options(rcutils_get_default_allocator());
    rclcpp::init(
      static_cast<int>(ros_argv.size()), ros_argv.data(), init_options,
      rclcpp::SignalHandlerOptions::All);
  } catch (const std::exception & e) {
    velmarinLogError("rclcpp init failed: {}", e.what());
    return 1;
  }

  std::cout << "main threadid ============================> " << std::this_thread::get_id() <<
    std::endl;

  RosTwoWrapper * node = nullptr;
  try {
    node = new RosTwoWrapper(config_files);
  } catch (const RosTwoWrapper::StartupFailure & failure) {
    rclcpp::shutdown();
    return failure.exit_code;
  } catch (const std::exception & e) {
    velmarinLogError("node start-up failed: {}", e.what());
    rclcpp::shutdown();
    return 1;
  }

  try {
    node->run();
  } catch (const std::exception & e) {
    velmarinLogError("node stopped by an error: {}", e.what());
    rclcpp::shutdown();
    return 1;
  }
  rclcpp::shutdown();
  // The node object lives until the process ends: detached action threads may still hold it.
  return 0;
}
