#ifndef MESSAGE_FILTERS__SUBSCRIBER_H_
#define MESSAGE_FILTERS__SUBSCRIBER_H_

#include <memory>
#include <mutex>
#include <string>

#include "message_filters/connection.h"
#include "message_filters/simple_filter.h"
#include "rclcpp/rclcpp.hpp"

namespace message_filters
{

template<class NodeType = rclcpp::Node>
class SubscriberBase
{
public:
  typedef std::shared_ptr<NodeType> NodePtr;

  virtual ~SubscriberBase() = default;

  virtual void subscribe(
    NodePtr node, const std::string & topic,
    const rmw_qos_profile_t qos = rmw_qos_profile_default) = 0;
  virtual void subscribe(
    NodeType * node, const std::string & topic,
    const rmw_qos_profile_t qos = rmw_qos_profile_default) = 0;
  virtual void subscribe(
    NodePtr node, const std::string & topic, const rmw_qos_profile_t qos,
    rclcpp::SubscriptionOptions options)
  {
    this->subscribe(node.get(), topic, qos, options);
  }
  virtual void subscribe(
    NodeType * node, const std::string & topic, const rmw_qos_profile_t qos,
    rclcpp::SubscriptionOptions options) = 0;
  /// Subscribes again to the topic of the last subscribe call.
  virtual void subscribe() = 0;
  virtual void unsubscribe() = 0;
};

/// The source filter: an rclcpp subscription whose messages are passed on to the connected
/// filters (for example a Synchronizer). Messages arrive on the thread that spins the node.
/// Default-constructed it is unsubscribed and signals nothing.
template<class M, class NodeType = rclcpp::Node>
class Subscriber : public SubscriberBase<NodeType>, public SimpleFilter<M>
{
public:
  typedef std::shared_ptr<NodeType> NodePtr;
  typedef MessageEvent<M const> EventType;

  Subscriber(
    NodePtr node, const std::string & topic,
    const rmw_qos_profile_t qos = rmw_qos_profile_default)
  {
    subscribe(node, topic, qos);
  }

  Subscriber(
    NodeType * node, const std::string & topic,
    const rmw_qos_profile_t qos = rmw_qos_profile_default)
  {
    subscribe(node, topic, qos);
  }

  Subscriber(
    NodePtr node, const std::string & topic, const rmw_qos_profile_t qos,
    rclcpp::SubscriptionOptions options)
  {
    subscribe(node.get(), topic, qos, options);
  }

  Subscriber(
    NodeType * node, const std::string & topic, const rmw_qos_profile_t qos,
    rclcpp::SubscriptionOptions options)
  {
    subscribe(node, topic, qos, options);
  }

  Subscriber() = default;

  ~Subscriber() override
  {
    unsubscribe();
  }

  void subscribe(
    NodePtr node, const std::string & topic,
    const rmw_qos_profile_t qos = rmw_qos_profile_default) override
  {
    subscribe(node.get(), topic, qos, rclcpp::SubscriptionOptions());
  }

  void subscribe(
    NodeType * node, const std::string & topic,
    const rmw_qos_profile_t qos = rmw_qos_profile_default) override
  {
    subscribe(node, topic, qos, rclcpp::SubscriptionOptions());
  }

  void subscribe(
    NodePtr node, const std::string & topic, const rmw_qos_profile_t qos,
    rclcpp::SubscriptionOptions options) override
  {
    subscribe(node.get(), topic, qos, options);
  }

  void subscribe(
    NodeType * node, const std::string & topic, const rmw_qos_profile_t qos,
    rclcpp::SubscriptionOptions options) override
  {
    unsubscribe();
    if (topic.empty() || node == nullptr) {
      return;
    }
    topic_ = topic;
    qos_ = qos;
    options_ = options;
    node_raw_ = node;
    rclcpp::QoS rclcpp_qos(rclcpp::QoSInitialization::from_rmw(qos), qos);
    auto subscription = node->template create_subscription<M>(
      topic, rclcpp_qos,
      [this](std::shared_ptr<M const> msg) {
        this->cb(EventType(msg));
      },
      options);
    std::lock_guard<std::mutex> lock(subscription_mutex_);
    sub_ = subscription;
  }

  void subscribe() override
  {
    if (!topic_.empty() && node_raw_ != nullptr) {
      subscribe(node_raw_, topic_, qos_, options_);
    }
  }

  /// Drops the subscription; the node delivers no further messages through this filter.
  void unsubscribe() override
  {
    typename rclcpp::Subscription<M>::SharedPtr old;
    {
      std::lock_guard<std::mutex> lock(subscription_mutex_);
      old.swap(sub_);
    }
  }

  std::string getTopic() const
  {
    std::lock_guard<std::mutex> lock(subscription_mutex_);
    return sub_ ? std::string(sub_->get_topic_name()) : std::string();
  }

  const typename rclcpp::Subscription<M>::SharedPtr getSubscriber() const
  {
    std::lock_guard<std::mutex> lock(subscription_mutex_);
    return sub_;
  }

  /// A subscriber has no inputs; present so that it fits wherever a filter is expected.
  template<typename F>
  void connectInput(F &)
  {
  }

  void add(const EventType &)
  {
  }

private:
  void cb(const EventType & e)
  {
    this->signalMessage(e);
  }

  mutable std::mutex subscription_mutex_;
  typename rclcpp::Subscription<M>::SharedPtr sub_;  // guarded by subscription_mutex_
  std::string topic_;
  rmw_qos_profile_t qos_ = rmw_qos_profile_default;
  rclcpp::SubscriptionOptions options_;
  NodeType * node_raw_ = nullptr;
};

}  // namespace message_filters

#endif  // MESSAGE_FILTERS__SUBSCRIBER_H_
