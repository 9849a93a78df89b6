#ifndef RCLCPP__SUBSCRIPTION_HPP_
#define RCLCPP__SUBSCRIPTION_HPP_

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "rclcpp/detail/typesupport.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/message_info.hpp"
#include "rclcpp/subscription_base.hpp"
#include "rclcpp/subscription_options.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

namespace detail
{

/// Calls a user callback with the message in the form it asks for: `const M &`,
/// `std::shared_ptr<const M>`, `std::shared_ptr<M>`, `std::unique_ptr<M>` (by value or const
/// reference), optionally followed by `const rclcpp::MessageInfo &`. Return values are dropped.
template<typename MessageT>
class AnySubscriptionCallback
{
public:
  template<typename CallbackT>
  explicit AnySubscriptionCallback(CallbackT && cb)
  {
    using F = std::decay_t<CallbackT>;
    auto f = std::make_shared<F>(std::forward<CallbackT>(cb));
    using Info = const rclcpp::MessageInfo &;
    if constexpr (std::is_invocable_v<F &, const MessageT &>) {
      dispatch_ = [f](std::unique_ptr<MessageT> m, Info) {(*f)(*m);};
    } else if constexpr (std::is_invocable_v<F &, std::shared_ptr<const MessageT>>) {
      dispatch_ = [f](std::unique_ptr<MessageT> m, Info) {
          (*f)(std::shared_ptr<const MessageT>(std::move(m)));
        };
    } else if constexpr (std::is_invocable_v<F &, std::shared_ptr<MessageT>>) {
      dispatch_ = [f](std::unique_ptr<MessageT> m, Info) {
          (*f)(std::shared_ptr<MessageT>(std::move(m)));
        };
    } else if constexpr (std::is_invocable_v<F &, std::unique_ptr<MessageT>>) {
      dispatch_ = [f](std::unique_ptr<MessageT> m, Info) {(*f)(std::move(m));};
    } else if constexpr (std::is_invocable_v<F &, const MessageT &, Info>) {
      dispatch_ = [f](std::unique_ptr<MessageT> m, Info i) {(*f)(*m, i);};
    } else if constexpr (std::is_invocable_v<F &, std::shared_ptr<const MessageT>, Info>) {
      dispatch_ = [f](std::unique_ptr<MessageT> m, Info i) {
          (*f)(std::shared_ptr<const MessageT>(std::move(m)), i);
        };
    } else if constexpr (std::is_invocable_v<F &, std::shared_ptr<MessageT>, Info>) {
      dispatch_ = [f](std::unique_ptr<MessageT> m, Info i) {
          (*f)(std::shared_ptr<MessageT>(std::move(m)), i);
        };
    } else if constexpr (std::is_invocable_v<F &, std::unique_ptr<MessageT>, Info>) {
      dispatch_ = [f](std::unique_ptr<MessageT> m, Info i) {(*f)(std::move(m), i);};
    } else {
      static_assert(
        std::is_invocable_v<F &, const MessageT &>,
        "subscription callback must take the message as const MessageT &, "
        "std::shared_ptr<const MessageT>, std::shared_ptr<MessageT> or std::unique_ptr<MessageT>");
    }
  }

  void dispatch(std::unique_ptr<MessageT> message, const rclcpp::MessageInfo & info) const
  {
    dispatch_(std::move(message), info);
  }

private:
  std::function<void(std::unique_ptr<MessageT>, const rclcpp::MessageInfo &)> dispatch_;
};

}  // namespace detail

/// Subscription to one message type.
template<typename MessageT, typename AllocatorT = std::allocator<void>>
class Subscription : public SubscriptionBase
{
public:
  using MessageAllocatorTraits = std::allocator_traits<std::allocator<MessageT>>;
  using MessageAllocator = std::allocator<MessageT>;
  using MessageDeleter = std::default_delete<MessageT>;
  using ConstMessageSharedPtr = std::shared_ptr<const MessageT>;
  using MessageUniquePtr = std::unique_ptr<MessageT>;
  using ROSMessageType = MessageT;

  RCLCPP_SMART_PTR_DEFINITIONS(Subscription)

  template<typename CallbackT>
  Subscription(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic,
    const rclcpp::QoS & qos, CallbackT && callback,
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options =
    rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>())
  : SubscriptionBase(
      node_base, topic, detail::cdr::dds_type_name(detail::message_members<MessageT>()),
      detail::message_members<MessageT>(), detail::dds::MessageFactory::of<MessageT>(), qos),
    callback_(std::forward<CallbackT>(callback))
  {
    (void)options;
  }

  ~Subscription() override = default;

  /// Takes the oldest received message without running the callback; false when none is queued.
  bool take(MessageT & message_out, rclcpp::MessageInfo & message_info_out)
  {
    detail::dds::ReceivedSample s;
    if (!take_sample(s)) {
      return false;
    }
    message_info_out = make_message_info(s);
    message_out = std::move(*static_cast<MessageT *>(s.message.get()));
    return true;
  }

protected:
  void handle_sample(detail::dds::ReceivedSample && sample) override
  {
    std::unique_ptr<MessageT> msg(static_cast<MessageT *>(sample.message.release()));
    if (!msg) {
      return;
    }
    callback_.dispatch(std::move(msg), make_message_info(sample));
  }

private:
  detail::AnySubscriptionCallback<MessageT> callback_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SUBSCRIPTION_HPP_
