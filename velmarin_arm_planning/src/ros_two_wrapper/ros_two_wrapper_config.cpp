#include "velmarin_arm_planning/config_read_in.hpp"
#include "velmarin_arm_planning/layered_yaml_config.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning/tool_table.hpp"

void RosTwoWrapper::initParam2()
{
  // Every key line is reported from here; the table of keys, defaults and log forms is in
  // config_read_in.hpp.
  ConfigReadIn<RosTwoWrapper>::run(
    *this, *yaml_config_, []() {return loadToolTable(toolTablePath());}, VELMARIN_LOG_LOCATION);
}
