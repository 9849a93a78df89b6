#ifndef TF2_ROS__DETAIL__NODE_POINTER_H_
#define TF2_ROS__DETAIL__NODE_POINTER_H_

#include <memory>
#include <type_traits>

#include "rclcpp/node.hpp"

namespace tf2_ros
{
namespace detail
{

// The listener takes its node as a shared or raw pointer only.
template<class N>
rclcpp::Node * get_node(const std::shared_ptr<N> & node) {return node.get();}
inline rclcpp::Node * get_node(rclcpp::Node * node) {return node;}

// The broadcasters also take a reference (they create their publisher as
// rclcpp::create_publisher does, which accepts one).
template<class N>
rclcpp::Node * broadcaster_node(N && node)
{
  if constexpr (std::is_base_of_v<rclcpp::Node, std::decay_t<N>>) {
    return &node;
  } else {
    return get_node(node);
  }
}

}  // namespace detail
}  // namespace tf2_ros

#endif  // TF2_ROS__DETAIL__NODE_POINTER_H_
