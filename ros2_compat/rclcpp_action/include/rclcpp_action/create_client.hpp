#ifndef RCLCPP_ACTION__CREATE_CLIENT_HPP_
#define RCLCPP_ACTION__CREATE_CLIENT_HPP_

#include <memory>
#include <string>

#include "rcl_action/action_client.h"
#include "rclcpp/node.hpp"
#include "rclcpp_action/client.hpp"

namespace rclcpp_action
{

/// Creates an action client for `name` on `node` (a shared or raw pointer to an rclcpp::Node).
template<typename ActionT, typename NodeT>
typename Client<ActionT>::SharedPtr
create_client(
  NodeT node,
  const std::string & name,
  rclcpp::CallbackGroup::SharedPtr group = nullptr,
  const rcl_action_client_options_t & options = rcl_action_client_get_default_options())
{
  return std::make_shared<Client<ActionT>>(detail::action_node(node), name, options, group);
}

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CREATE_CLIENT_HPP_
