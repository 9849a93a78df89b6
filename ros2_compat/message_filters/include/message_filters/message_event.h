#ifndef MESSAGE_FILTERS__MESSAGE_EVENT_H_
#define MESSAGE_FILTERS__MESSAGE_EVENT_H_

#include <functional>
#include <memory>
#include <type_traits>

#include "rclcpp/clock.hpp"
#include "rclcpp/time.hpp"

namespace message_filters
{

/// Makes the blank message an event assigns its copy into.
template<typename M>
struct DefaultMessageCreator
{
  std::shared_ptr<M> operator()()
  {
    return std::make_shared<M>();
  }
};

/// A received message with the time it was received.
///
/// The message itself is shared and read-only. An event of a mutable message type
/// (`MessageEvent<M>`) hands out a message its holder may change: the shared one when the event
/// says no copy is needed, else a copy made on first request (through the event's factory) and
/// kept for later requests. That is how a callback which takes its message as mutable gets one
/// without changing what the other callbacks of the same message see.
template<typename M>
class MessageEvent
{
public:
  typedef typename std::add_const<M>::type ConstMessage;
  typedef typename std::remove_const<M>::type Message;
  typedef std::shared_ptr<Message> MessagePtr;
  typedef std::shared_ptr<ConstMessage> ConstMessagePtr;
  typedef std::function<MessagePtr()> CreateFunction;

  MessageEvent() = default;

  // The const and the mutable event of one message type convert into each other. The new event
  // shares the message, not a copy the other one has made: it makes its own when asked.
  MessageEvent(const MessageEvent<Message> & rhs)
  {
    *this = rhs;
  }

  MessageEvent(const MessageEvent<ConstMessage> & rhs)
  {
    *this = rhs;
  }

  MessageEvent(const MessageEvent<Message> & rhs, bool nonconst_need_copy)
  {
    *this = rhs;
    nonconst_need_copy_ = nonconst_need_copy;
  }

  MessageEvent(const MessageEvent<ConstMessage> & rhs, bool nonconst_need_copy)
  {
    *this = rhs;
    nonconst_need_copy_ = nonconst_need_copy;
  }

  /// An event received now (on the system clock). Implicit, so that a message pointer is
  /// accepted where an event is expected.
  MessageEvent(const ConstMessagePtr & message)  // NOLINT(runtime/explicit)
  {
    init(message, rclcpp::Clock().now(), true, DefaultMessageCreator<Message>());
  }

  MessageEvent(const ConstMessagePtr & message, rclcpp::Time receipt_time)
  {
    init(message, receipt_time, true, DefaultMessageCreator<Message>());
  }

  /// `nonconst_need_copy`: whether a holder of the mutable message must get its own copy, that
  /// is whether anyone else may still read the message.
  MessageEvent(
    const ConstMessagePtr & message, rclcpp::Time receipt_time, bool nonconst_need_copy,
    const CreateFunction & create)
  {
    init(message, receipt_time, nonconst_need_copy, create);
  }

  void init(
    const ConstMessagePtr & message, rclcpp::Time receipt_time, bool nonconst_need_copy,
    const CreateFunction & create)
  {
    message_ = message;
    receipt_time_ = receipt_time;
    nonconst_need_copy_ = nonconst_need_copy;
    create_ = create;
    message_copy_.reset();
  }

  // Assignment returns nothing, as Humble's does.
  void operator=(const MessageEvent<Message> & rhs)
  {
    init(rhs.getConstMessage(), rhs.getReceiptTime(), rhs.nonConstWillCopy(),
      rhs.getMessageFactory());
  }

  void operator=(const MessageEvent<ConstMessage> & rhs)
  {
    init(rhs.getConstMessage(), rhs.getReceiptTime(), rhs.nonConstWillCopy(),
      rhs.getMessageFactory());
  }

  /// The message; for a mutable message type, this event's own copy when one is needed (made
  /// once).
  std::shared_ptr<M> getMessage() const
  {
    if constexpr (std::is_const_v<M>) {
      return message_;
    } else {
      if (!nonconst_need_copy_ || !message_) {
        return std::const_pointer_cast<Message>(message_);
      }
      if (!message_copy_) {
        message_copy_ = create_ ? create_() : DefaultMessageCreator<Message>()();
        *message_copy_ = *message_;
      }
      return message_copy_;
    }
  }

  /// The message as received, never a copy.
  const ConstMessagePtr & getConstMessage() const {return message_;}
  rclcpp::Time getReceiptTime() const {return receipt_time_;}

  bool nonConstWillCopy() const {return nonconst_need_copy_;}
  bool getMessageWillCopy() const {return !std::is_const_v<M> && nonconst_need_copy_;}
  const CreateFunction & getMessageFactory() const {return create_;}

  // Non-const members, as Humble's are.
  bool operator<(const MessageEvent<M> & rhs)
  {
    if (message_ != rhs.message_) {
      return message_ < rhs.message_;
    }
    if (receipt_time_ != rhs.receipt_time_) {
      return receipt_time_ < rhs.receipt_time_;
    }
    return nonconst_need_copy_ < rhs.nonconst_need_copy_;
  }

  bool operator==(const MessageEvent<M> & rhs)
  {
    return message_ == rhs.message_ && receipt_time_ == rhs.receipt_time_ &&
           nonconst_need_copy_ == rhs.nonconst_need_copy_;
  }

  bool operator!=(const MessageEvent<M> & rhs)
  {
    return !(*this == rhs);
  }

private:
  ConstMessagePtr message_;
  /// Made by getMessage() of a const event, hence mutable.
  mutable MessagePtr message_copy_;
  rclcpp::Time receipt_time_{0, 0, RCL_SYSTEM_TIME};
  bool nonconst_need_copy_ = true;
  CreateFunction create_;
};

}  // namespace message_filters

#endif  // MESSAGE_FILTERS__MESSAGE_EVENT_H_
