#ifndef RCLCPP__NODE_IMPL_HPP_
#define RCLCPP__NODE_IMPL_HPP_

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "rclcpp/node.hpp"

namespace rclcpp
{

template<typename MessageT, typename AllocatorT, typename PublisherT>
std::shared_ptr<PublisherT>
Node::create_publisher(
  const std::string & topic_name,
  const rclcpp::QoS & qos,
  const PublisherOptionsWithAllocator<AllocatorT> & options)
{
  return std::make_shared<PublisherT>(node_base_.get(), topic_name, qos, options);
}

template<typename MessageT, typename CallbackT, typename AllocatorT, typename SubscriptionT>
std::shared_ptr<SubscriptionT>
Node::create_subscription(
  const std::string & topic_name,
  const rclcpp::QoS & qos,
  CallbackT && callback,
  const SubscriptionOptionsWithAllocator<AllocatorT> & options)
{
  auto sub = std::make_shared<SubscriptionT>(
    node_base_.get(), topic_name, qos, std::forward<CallbackT>(callback), options);
  add_entity(sub, options.callback_group);
  return sub;
}

template<typename DurationRepT, typename DurationT, typename CallbackT>
typename rclcpp::WallTimer<CallbackT>::SharedPtr
Node::create_wall_timer(
  std::chrono::duration<DurationRepT, DurationT> period,
  CallbackT callback,
  rclcpp::CallbackGroup::SharedPtr group)
{
  auto timer = std::make_shared<rclcpp::WallTimer<CallbackT>>(
    std::chrono::duration_cast<std::chrono::nanoseconds>(period), std::move(callback),
    node_base_->get_context());
  add_entity(timer, group);
  return timer;
}

template<typename DurationRepT, typename DurationT, typename CallbackT>
typename rclcpp::GenericTimer<CallbackT>::SharedPtr
Node::create_timer(
  std::chrono::duration<DurationRepT, DurationT> period,
  CallbackT callback,
  rclcpp::CallbackGroup::SharedPtr group)
{
  auto timer = std::make_shared<rclcpp::GenericTimer<CallbackT>>(
    clock_, std::chrono::duration_cast<std::chrono::nanoseconds>(period), std::move(callback),
    node_base_->get_context());
  add_entity(timer, group);
  return timer;
}

template<typename ServiceT>
typename rclcpp::Client<ServiceT>::SharedPtr
Node::create_client(
  const std::string & service_name,
  const rmw_qos_profile_t & qos_profile,
  rclcpp::CallbackGroup::SharedPtr group)
{
  auto client = std::make_shared<rclcpp::Client<ServiceT>>(
    node_base_.get(), service_name, qos_profile);
  add_entity(client, group);
  return client;
}

template<typename ServiceT, typename CallbackT>
typename rclcpp::Service<ServiceT>::SharedPtr
Node::create_service(
  const std::string & service_name,
  CallbackT && callback,
  const rmw_qos_profile_t & qos_profile,
  rclcpp::CallbackGroup::SharedPtr group)
{
  auto service = std::make_shared<rclcpp::Service<ServiceT>>(
    node_base_.get(), service_name, std::forward<CallbackT>(callback), qos_profile);
  add_entity(service, group);
  return service;
}

}  // namespace rclcpp

#endif  // RCLCPP__NODE_IMPL_HPP_
