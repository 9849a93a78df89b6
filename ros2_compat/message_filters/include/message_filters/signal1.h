#ifndef MESSAGE_FILTERS__SIGNAL1_H_
#define MESSAGE_FILTERS__SIGNAL1_H_

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "message_filters/connection.h"
#include "message_filters/message_event.h"
#include "message_filters/parameter_adapter.h"

namespace message_filters
{

/// One callback of a Signal1, whatever its parameter form.
template<class M>
class CallbackHelper1
{
public:
  typedef std::shared_ptr<CallbackHelper1<M>> Ptr;

  virtual ~CallbackHelper1() = default;

  /// `nonconst_force_copy`: other callbacks get this message too, so a callback that may
  /// change its message must get a copy even if the event says none is needed.
  virtual void call(const MessageEvent<M const> & event, bool nonconst_force_copy) = 0;
};

/// A callback taking its message as a P (see ParameterAdapter for the forms).
template<typename P, typename M>
class CallbackHelper1T : public CallbackHelper1<M>
{
  static_assert(
    detail::isCallbackParameter<P, M>,
    "a filter's callback takes its message M as one of the parameter forms of Humble's "
    "message_filters: const std::shared_ptr<M const> &, std::shared_ptr<M const>, const M &, "
    "M, const std::shared_ptr<M> &, std::shared_ptr<M>, const MessageEvent<M const> &, "
    "const MessageEvent<M> &");

public:
  typedef ParameterAdapter<P> Adapter;
  typedef std::function<void (P)> Callback;
  typedef typename Adapter::Event Event;

  CallbackHelper1T(const Callback & callback)  // NOLINT(runtime/explicit)
  : callback_(callback) {}

  void call(const MessageEvent<M const> & event, bool nonconst_force_copy) override
  {
    callback_(
      Adapter::getParameter(Event(event, nonconst_force_copy || event.nonConstWillCopy())));
  }

private:
  Callback callback_;
};

/// The callbacks of a filter's output, each called with every signalled event.
///
/// Callbacks run on the thread that signals, one event at a time. A callback may connect or
/// disconnect callbacks, itself included: one connected meanwhile gets the next event, one
/// disconnected meanwhile is not called again. removeCallback() from another thread waits for
/// a running call to finish.
template<class M>
class Signal1
{
  typedef typename CallbackHelper1<M>::Ptr CallbackHelper1Ptr;

public:
  template<typename P>
  CallbackHelper1Ptr addCallback(const std::function<void(P)> & callback)
  {
    auto helper = std::make_shared<CallbackHelper1T<P, M>>(callback);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    callbacks_.push_back(helper);
    return helper;
  }

  void removeCallback(const CallbackHelper1Ptr & helper)
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = std::find(callbacks_.begin(), callbacks_.end(), helper);
    if (it != callbacks_.end()) {
      callbacks_.erase(it);
    }
  }

  void call(const MessageEvent<M const> & event)
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The callbacks connected when the event arrived; a callback may change the list.
    const std::vector<CallbackHelper1Ptr> callbacks = callbacks_;
    const bool nonconst_force_copy = callbacks.size() > 1;
    for (const auto & helper : callbacks) {
      if (std::find(callbacks_.begin(), callbacks_.end(), helper) != callbacks_.end()) {
        helper->call(event, nonconst_force_copy);
      }
    }
  }

private:
  /// Recursive so that a callback may connect or disconnect on the signalling thread; held
  /// while callbacks run so that a disconnect cannot return while its callback is running.
  std::recursive_mutex mutex_;
  std::vector<CallbackHelper1Ptr> callbacks_;  // guarded by mutex_
};

}  // namespace message_filters

#endif  // MESSAGE_FILTERS__SIGNAL1_H_
