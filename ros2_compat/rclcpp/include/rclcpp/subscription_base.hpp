#ifndef RCLCPP__SUBSCRIPTION_BASE_HPP_
#define RCLCPP__SUBSCRIPTION_BASE_HPP_

#include <functional>
#include <memory>
#include <string>

#include "rclcpp/detail/dds.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/message_info.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// Type-independent part of a subscription: the DDS reader on "rt<topic>" and the queue it fills
/// on the middleware thread. The callback runs only in an executor's spin, on its thread.
class SubscriptionBase : public detail::ExecutableEntity,
  public std::enable_shared_from_this<SubscriptionBase>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(SubscriptionBase)

  /// `members` null makes a subscription that receives serialized payloads.
  RCLCPP_PUBLIC
  SubscriptionBase(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic,
    const std::string & dds_type, const detail::cdr::MessageMembers * members,
    detail::dds::MessageFactory factory, const rclcpp::QoS & qos);

  RCLCPP_PUBLIC
  ~SubscriptionBase() override;

  RCLCPP_PUBLIC const char * get_topic_name() const;
  /// Matched publishers.
  RCLCPP_PUBLIC size_t get_publisher_count() const;
  RCLCPP_PUBLIC rclcpp::QoS get_actual_qos() const;
  RCLCPP_PUBLIC bool is_serialized() const {return members_ == nullptr;}

  // ExecutableEntity
  Kind kind() const override {return Kind::Subscription;}
  RCLCPP_PUBLIC bool is_ready() override;
  RCLCPP_PUBLIC std::function<void()> take_work() override;

  // -- implementation --
  /// Pops the oldest queued sample (for take() and wait_for_message).
  RCLCPP_PUBLIC bool take_sample(detail::dds::ReceivedSample & out);
  RCLCPP_PUBLIC detail::dds::Reader & get_reader() {return *reader_;}
  RCLCPP_PUBLIC static rclcpp::MessageInfo make_message_info(
    const detail::dds::ReceivedSample & sample);

protected:
  /// Runs the user callback for one sample.
  virtual void handle_sample(detail::dds::ReceivedSample && sample) = 0;

  std::shared_ptr<rclcpp::node_interfaces::NodeBaseInterface> node_base_keepalive_;
  rclcpp::node_interfaces::NodeBaseInterface * node_base_;
  std::string topic_;
  rclcpp::QoS qos_;
  const detail::cdr::MessageMembers * members_;
  detail::SampleQueue queue_;
  std::unique_ptr<detail::dds::Reader> reader_;  // after queue_: destroyed first
};

}  // namespace rclcpp

#endif  // RCLCPP__SUBSCRIPTION_BASE_HPP_
