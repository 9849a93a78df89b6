#include "rclcpp_action/types.hpp"

#include <cstdio>
#include <mutex>
#include <random>
#include <string>

namespace rclcpp_action
{

std::string to_string(const GoalUUID & goal_id)
{
  std::string out;
  out.reserve(32);
  char byte[3];
  for (uint8_t b : goal_id) {
    std::snprintf(byte, sizeof(byte), "%02x", b);
    out += byte;
  }
  return out;
}

void convert(const GoalUUID & goal_id, GoalInfo * goal_info)
{
  for (size_t i = 0; i < goal_id.size(); ++i) {
    goal_info->goal_id.uuid[i] = goal_id[i];
  }
}

void convert(const GoalInfo & goal_info, GoalUUID * goal_id)
{
  for (size_t i = 0; i < goal_id->size(); ++i) {
    (*goal_id)[i] = goal_info.goal_id.uuid[i];
  }
}

GoalUUID generate_goal_id()
{
  // One generator per process, seeded from the OS; ids only need to be unique.
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  GoalUUID id;
  for (size_t i = 0; i < id.size(); i += 8) {
    uint64_t word = engine();
    for (size_t k = 0; k < 8; ++k) {
      id[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
  }
  return id;
}

}  // namespace rclcpp_action
