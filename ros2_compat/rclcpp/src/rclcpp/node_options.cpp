#include "rclcpp/node_options.hpp"

namespace rclcpp
{

NodeOptions::NodeOptions(rcl_allocator_t allocator)
: allocator_(allocator)
{}

}  // namespace rclcpp
