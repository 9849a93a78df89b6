#ifndef VELMARIN_ARM_SIM__NODES__COMMAND_LINE_HPP_
#define VELMARIN_ARM_SIM__NODES__COMMAND_LINE_HPP_

#include <string>
#include <vector>

namespace velmarin_arm_sim
{

/// Command line of the simulator processes. They take the node's configuration files the same way
/// the node does, so a launcher can hand both the same list.
struct SimCommandLine
{
  std::vector<std::string> node_config_files;  ///< --robot-para-file / --robot-description-file
  std::string sim_config_file;                 ///< --sim-config
  std::string extra;                           ///< --faults (driver) or --scene (cameras)
  std::vector<std::string> ros_args;           ///< everything else, argv[0] first
  std::string error;                           ///< non-empty when the line is malformed
};

inline SimCommandLine parseSimCommandLine(int argc, char ** argv, const std::string & extra_flag)
{
  SimCommandLine c;
  c.ros_args.emplace_back(argc > 0 ? argv[0] : "sim");
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool takes_value = a == "--robot-para-file" || a == "--robot-description-file" ||
      a == "--sim-config" || (!extra_flag.empty() && a == extra_flag);
    if (!takes_value) {
      c.ros_args.push_back(a);
      continue;
    }
    if (i + 1 >= argc) {
      c.error = a + " needs a value";
      return c;
    }
    const std::string v = argv[++i];
    if (a == "--sim-config") {
      c.sim_config_file = v;
    } else if (a == extra_flag) {
      c.extra = v;
    } else {
      c.node_config_files.push_back(v);
    }
  }
  return c;
}

}  // namespace velmarin_arm_sim

#endif  // VELMARIN_ARM_SIM__NODES__COMMAND_LINE_HPP_
