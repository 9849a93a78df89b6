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

/// A filter with one output: callbacks registered here receive each message it signals, as
/// `const std::shared_ptr<M const>&` or as `const MessageEvent<M const>&`.
///
/// Callbacks run on the thread that signals, one message at a time; disconnecting waits for a
/// running callback to return.
template<class M>
class SimpleFilter
{
public:
  typedef std::shared_ptr<M const> MConstPtr;
  typedef MessageEvent<M const> EventType;

  SimpleFilter() = default;
  SimpleFilter(const SimpleFilter &) = delete;
  SimpleFilter & operator=(const SimpleFilter &) = delete;
  virtual ~SimpleFilter() = default;

  template<typename C>
  Connection registerCallback(const C & callback)
  {
    std::function<void(const EventType &)> wrapped;
    if constexpr (std::is_invocable_v<const C &, const MConstPtr &>&&
      !std::is_invocable_v<const C &, const EventType &>)
    {
      wrapped = [callback](const EventType & e) {callback(e.getMessage());};
    } else {
      wrapped = [callback](const EventType & e) {callback(e);};
    }
    return addCallback(std::move(wrapped));
  }

  template<typename T, typename P>
  Connection registerCallback(void (T::* callback)(P), T * t)
  {
    if constexpr (std::is_same_v<std::decay_t<P>, EventType>) {
      return registerCallback([callback, t](const EventType & e) {(t->*callback)(e);});
    } else {
      return registerCallback([callback, t](const MConstPtr & m) {(t->*callback)(m);});
    }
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
