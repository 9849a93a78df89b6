#ifndef TF2_ROS__TRANSFORM_LISTENER_H_
#define TF2_ROS__TRANSFORM_LISTENER_H_

#include <memory>
#include <thread>

#include "rclcpp/rclcpp.hpp"
#include "tf2/buffer_core.h"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/detail/node_pointer.h"
#include "tf2_ros/qos.hpp"
#include "tf2_ros/visibility_control.h"

namespace tf2_ros
{

namespace detail
{

template<class AllocatorT = std::allocator<void>>
rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>
get_default_transform_listener_sub_options()
{
  return rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>();
}

template<class AllocatorT = std::allocator<void>>
rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>
get_default_transform_listener_static_sub_options()
{
  return rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>();
}

}  // namespace detail

/// Fills a buffer from "/tf" and "/tf_static".
///
/// Without a node it makes a node of its own; with spin_thread (the default) its two
/// subscriptions live in a callback group of their own, spun by an executor on a thread this
/// object owns, so transforms keep arriving while the node's other threads are busy. The
/// thread is stopped and joined on destruction. The buffer must outlive the listener.
class TF2_ROS_PUBLIC TransformListener
{
public:
  TF2_ROS_PUBLIC
  explicit TransformListener(tf2::BufferCore & buffer, bool spin_thread = true);

  template<class NodeT, class AllocatorT = std::allocator<void>>
  TransformListener(
    tf2::BufferCore & buffer,
    NodeT && node,
    bool spin_thread = true,
    const rclcpp::QoS & qos = DynamicListenerQoS(),
    const rclcpp::QoS & static_qos = StaticListenerQoS(),
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options =
    detail::get_default_transform_listener_sub_options<AllocatorT>(),
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & static_options =
    detail::get_default_transform_listener_static_sub_options<AllocatorT>())
  : buffer_(buffer)
  {
    init(
      detail::get_node(node), spin_thread, qos, static_qos,
      rclcpp::SubscriptionOptions(static_cast<const rclcpp::SubscriptionOptionsBase &>(options)),
      rclcpp::SubscriptionOptions(
        static_cast<const rclcpp::SubscriptionOptionsBase &>(static_options)));
  }

  TF2_ROS_PUBLIC
  virtual ~TransformListener();

  TransformListener(const TransformListener &) = delete;
  TransformListener & operator=(const TransformListener &) = delete;

private:
  TF2_ROS_PUBLIC
  void init(
    rclcpp::Node * node, bool spin_thread, const rclcpp::QoS & qos,
    const rclcpp::QoS & static_qos, rclcpp::SubscriptionOptions options,
    rclcpp::SubscriptionOptions static_options);

  void subscription_callback(const tf2_msgs::msg::TFMessage & msg, bool is_static);

  tf2::BufferCore & buffer_;
  rclcpp::Node::SharedPtr optional_default_node_;
  rclcpp::CallbackGroup::SharedPtr callback_group_;
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr message_subscription_tf_;
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr message_subscription_tf_static_;
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  std::unique_ptr<std::thread> dedicated_listener_thread_;
  rclcpp::Logger logger_ = rclcpp::get_logger("tf2_listener");
};

}  // namespace tf2_ros

#endif  // TF2_ROS__TRANSFORM_LISTENER_H_
