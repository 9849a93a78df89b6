#ifndef MESSAGE_FILTERS__MESSAGE_EVENT_H_
#define MESSAGE_FILTERS__MESSAGE_EVENT_H_

#include <memory>
#include <type_traits>

#include "rclcpp/time.hpp"

namespace message_filters
{

/// A received message with the time it was received.
template<typename M>
class MessageEvent
{
public:
  typedef typename std::add_const<M>::type ConstMessage;
  typedef typename std::remove_const<M>::type Message;
  typedef std::shared_ptr<Message> MessagePtr;
  typedef std::shared_ptr<ConstMessage> ConstMessagePtr;

  MessageEvent() = default;

  MessageEvent(const ConstMessagePtr & message)  // NOLINT(runtime/explicit)
  : message_(message), receipt_time_(0, 0, RCL_SYSTEM_TIME) {}

  MessageEvent(const ConstMessagePtr & message, rclcpp::Time receipt_time)
  : message_(message), receipt_time_(receipt_time) {}

  const ConstMessagePtr & getConstMessage() const {return message_;}
  const ConstMessagePtr & getMessage() const {return message_;}
  const rclcpp::Time & getReceiptTime() const {return receipt_time_;}

  bool operator<(const MessageEvent & rhs) const
  {
    return message_ < rhs.message_;
  }

private:
  ConstMessagePtr message_;
  rclcpp::Time receipt_time_{0, 0, RCL_SYSTEM_TIME};
};

}  // namespace message_filters

#endif  // MESSAGE_FILTERS__MESSAGE_EVENT_H_
