#ifndef MESSAGE_FILTERS__CONNECTION_H_
#define MESSAGE_FILTERS__CONNECTION_H_

#include <functional>

#include "message_filters/visibility_control.h"

namespace message_filters
{

/// Handle of one callback registration; disconnect() removes the callback. Dropping the
/// handle does not disconnect.
class Connection
{
public:
  typedef std::function<void (void)> VoidDisconnectFunction;

  Connection() = default;

  explicit Connection(const VoidDisconnectFunction & func)
  : void_disconnect_(func) {}

  /// Removes the callback; once this returns the callback is not running and will not run.
  void disconnect()
  {
    if (void_disconnect_) {
      VoidDisconnectFunction f;
      f.swap(void_disconnect_);
      f();
    }
  }

private:
  VoidDisconnectFunction void_disconnect_;
};

}  // namespace message_filters

#endif  // MESSAGE_FILTERS__CONNECTION_H_
