#include "tf2_ros/transform_listener.h"

#include <cstdio>
#include <memory>
#include <string>

#include "tf2_ros/buffer.h"

namespace tf2_ros
{

TransformListener::TransformListener(tf2::BufferCore & buffer, bool spin_thread)
: buffer_(buffer)
{
  // A name unique within the process; a listener's node serves no parameters.
  char node_name[64];
  std::snprintf(
    node_name, sizeof(node_name), "transform_listener_impl_%zx",
    reinterpret_cast<size_t>(this));
  rclcpp::NodeOptions options;
  options.start_parameter_services(false);
  options.start_parameter_event_publisher(false);
  optional_default_node_ = std::make_shared<rclcpp::Node>(node_name, options);
  init(
    optional_default_node_.get(), spin_thread, DynamicListenerQoS(), StaticListenerQoS(),
    detail::get_default_transform_listener_sub_options(),
    detail::get_default_transform_listener_static_sub_options());
}

TransformListener::~TransformListener()
{
  if (executor_) {
    executor_->cancel();
  }
  if (dedicated_listener_thread_ && dedicated_listener_thread_->joinable()) {
    dedicated_listener_thread_->join();
  }
  if (executor_ && callback_group_) {
    executor_->remove_callback_group(callback_group_);
  }
}

void TransformListener::init(
  rclcpp::Node * node, bool spin_thread, const rclcpp::QoS & qos,
  const rclcpp::QoS & static_qos, rclcpp::SubscriptionOptions options,
  rclcpp::SubscriptionOptions static_options)
{
  logger_ = node->get_logger();
  if (spin_thread) {
    callback_group_ = node->create_callback_group(
      rclcpp::CallbackGroupType::MutuallyExclusive, false);
    options.callback_group = callback_group_;
    static_options.callback_group = callback_group_;
  }
  message_subscription_tf_ = node->create_subscription<tf2_msgs::msg::TFMessage>(
    "/tf", qos,
    [this](tf2_msgs::msg::TFMessage::ConstSharedPtr msg) {subscription_callback(*msg, false);},
    options);
  message_subscription_tf_static_ = node->create_subscription<tf2_msgs::msg::TFMessage>(
    "/tf_static", static_qos,
    [this](tf2_msgs::msg::TFMessage::ConstSharedPtr msg) {subscription_callback(*msg, true);},
    static_options);

  if (spin_thread) {
    if (auto * ros_buffer = dynamic_cast<tf2_ros::Buffer *>(&buffer_)) {
      ros_buffer->setUsingDedicatedThread(true);
    }
    executor_ = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
    executor_->add_callback_group(callback_group_, node->get_node_base_interface());
    dedicated_listener_thread_ = std::make_unique<std::thread>(
      [this]() {executor_->spin();});
  }
}

void TransformListener::subscription_callback(
  const tf2_msgs::msg::TFMessage & msg, bool is_static)
{
  const std::string authority = "Authority undetectable";
  for (const auto & transform : msg.transforms) {
    try {
      buffer_.setTransform(transform, authority, is_static);
    } catch (const tf2::TransformException & ex) {
      RCLCPP_ERROR(
        logger_, "Failure to set received transform from %s to %s with error: %s\n",
        transform.child_frame_id.c_str(), transform.header.frame_id.c_str(), ex.what());
    }
  }
}

}  // namespace tf2_ros
