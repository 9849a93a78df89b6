#ifndef MESSAGE_FILTERS__SIMPLE_FILTER_H_
#define MESSAGE_FILTERS__SIMPLE_FILTER_H_

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "message_filters/connection.h"
#include "message_filters/message_event.h"
#include "message_filters/signal1.h"

namespace message_filters
{

/// A filter with one output: callbacks registered here receive each message it signals.
///
/// The registration forms are Humble's:
/// - any callable (lambda, functor, std::bind result), held as a
///   `std::function<void(const MConstPtr &)>` and so called with the message's const shared
///   pointer; one taking `const MessageEvent<M const> &` gets an event made from that pointer,
///   received now;
/// - a `std::function<void(P)>`, a function pointer `void(*)(P)` or a member function
///   `void(T::*)(P)` with its object, where P is any parameter form of ParameterAdapter: the
///   message's const or mutable shared pointer (by value or const reference), the message by
///   const reference or by value, or its const or mutable MessageEvent by const reference;
/// - a callable with the form named, `registerCallback<P>(callable)`, which takes the
///   std::function form (for a lambda without captures it is ambiguous with the function
///   pointer form, as on Humble).
/// A form that may change the message (mutable pointer or event) gets a copy of it unless the
/// event signalled says nobody else reads it and it is the filter's only callback; a message
/// signalled as a pointer always needs one. The event forms receive the event as signalled
/// (its message and receipt time).
///
/// Callbacks run on the thread that signals, one message at a time; disconnecting waits for a
/// running callback to return.
template<class M>
class SimpleFilter
{
public:
  typedef std::shared_ptr<M const> MConstPtr;
  typedef std::function<void (const MConstPtr &)> Callback;
  typedef MessageEvent<M const> EventType;
  typedef std::function<void (const EventType &)> EventCallback;

  SimpleFilter() = default;
  SimpleFilter(const SimpleFilter &) = delete;
  SimpleFilter & operator=(const SimpleFilter &) = delete;
  virtual ~SimpleFilter() = default;

  template<typename C>
  Connection registerCallback(const C & callback)
  {
    static_assert(
      std::is_invocable_v<C &, const MConstPtr &>,
      "a filter calls a callable with the message's const shared pointer, as Humble's "
      "message_filters does: for another parameter form P pass a std::function<void(P)>, a "
      "function pointer, or a member function and its object");
    return connect(signal_.addCallback(Callback(callback)));
  }

  template<typename P>
  Connection registerCallback(const std::function<void(P)> & callback)
  {
    return connect(signal_.addCallback(callback));
  }

  template<typename P>
  Connection registerCallback(void (* callback)(P))
  {
    return connect(signal_.addCallback(std::function<void(P)>(callback)));
  }

  template<typename T, typename P>
  Connection registerCallback(void (T::* callback)(P), T * t)
  {
    return connect(
      signal_.addCallback(
        std::function<void(P)>(
          [callback, t](P p) {(t->*callback)(std::forward<P>(p));})));
  }

  void setName(const std::string & name) {name_ = name;}
  const std::string & getName() const {return name_;}

protected:
  void signalMessage(const MConstPtr & msg)
  {
    signal_.call(EventType(msg));
  }

  void signalMessage(const EventType & event)
  {
    signal_.call(event);
  }

private:
  typedef Signal1<M> Signal;

  Connection connect(const typename CallbackHelper1<M>::Ptr & helper)
  {
    return Connection([this, helper]() {signal_.removeCallback(helper);});
  }

  Signal signal_;
  std::string name_;
};

}  // namespace message_filters

#endif  // MESSAGE_FILTERS__SIMPLE_FILTER_H_
