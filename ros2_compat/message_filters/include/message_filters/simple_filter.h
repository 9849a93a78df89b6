#ifndef MESSAGE_FILTERS__SIMPLE_FILTER_H_
#define MESSAGE_FILTERS__SIMPLE_FILTER_H_

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "message_filters/connection.h"
#include "message_filters/message_event.h"

namespace message_filters
{

/// A filter with one output: callbacks registered here receive each message it signals.
///
/// The callback forms are Humble's: any callable, called as a
/// `std::function<void(const MConstPtr&)>`; a `std::function<void(P)>`, a function pointer
/// `void(*)(P)` or a member function `void(T::*)(P)` with its object, where P is the message's
/// const shared pointer (by value or const reference) or `const MessageEvent<M const>&`. Only
/// the forms with an explicit event parameter receive the event as signalled; a callable that
/// takes an event gets one made from the message.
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
    return registerCallback(Callback(callback));
  }

  template<typename P>
  Connection registerCallback(const std::function<void(P)> & callback)
  {
    return addCallback(adapt<P>(callback));
  }

  template<typename P>
  Connection registerCallback(void (* callback)(P))
  {
    return addCallback(adapt<P>(std::function<void(P)>(callback)));
  }

  template<typename T, typename P>
  Connection registerCallback(void (T::* callback)(P), T * t)
  {
    return addCallback(adapt<P>(std::function<void(P)>([callback, t](P p) {(t->*callback)(p);})));
  }

  void setName(const std::string & name) {name_ = name;}
  const std::string & getName() const {return name_;}

protected:
  void signalMessage(const MConstPtr & msg)
  {
    signalMessage(EventType(msg));
  }

  void signalMessage(const EventType & event)
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto & entry : callbacks_) {
      entry.second(event);
    }
  }

private:
  /// Each registered callback, called with the event as signalled.
  template<typename P>
  static EventCallback adapt(std::function<void(P)> callback)
  {
    if constexpr (std::is_same_v<std::decay_t<P>, EventType>) {
      return callback;
    } else {
      static_assert(
        std::is_same_v<std::decay_t<P>, MConstPtr>,
        "a filter's callback takes the message's const shared pointer or its MessageEvent");
      return [callback = std::move(callback)](const EventType & e) {
               callback(e.getConstMessage());
             };
    }
  }

  Connection addCallback(std::function<void(const EventType &)> callback)
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const uint64_t id = next_id_++;
    callbacks_.emplace_back(id, std::move(callback));
    return Connection(
      [this, id]() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        callbacks_.remove_if(
          [id](const std::pair<uint64_t, std::function<void(const EventType &)>> & e) {
            return e.first == id;
          });
      });
  }

  /// Recursive so that a callback may connect or disconnect on its own thread; held while
  /// callbacks run so that a disconnect cannot return while its callback is still running.
  std::recursive_mutex mutex_;
  std::list<std::pair<uint64_t, std::function<void(const EventType &)>>> callbacks_;
  uint64_t next_id_ = 1;
  std::string name_;
};

}  // namespace message_filters

#endif  // MESSAGE_FILTERS__SIMPLE_FILTER_H_
