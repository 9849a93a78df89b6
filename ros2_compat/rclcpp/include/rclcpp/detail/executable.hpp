#ifndef RCLCPP__DETAIL__EXECUTABLE_HPP_
#define RCLCPP__DETAIL__EXECUTABLE_HPP_

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "rclcpp/detail/dds.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{
namespace detail
{

/// Something an executor can run: timers, subscriptions, services, clients and waitables.
/// is_ready() and take_work() may be called from any executor thread; the returned work runs
/// on the spinning thread.
class ExecutableEntity
{
public:
  enum class Kind {Timer = 0, Subscription = 1, Service = 2, Client = 3, Waitable = 4};

  virtual ~ExecutableEntity() = default;

  virtual Kind kind() const = 0;

  /// Cheap check whether take_work() would return something.
  virtual bool is_ready() = 0;

  /// Takes one unit of work (one message, one request, one timer tick); empty when none is left.
  virtual std::function<void()> take_work() = 0;

  /// When this entity becomes ready without any event (timers); max() when never.
  virtual std::chrono::steady_clock::time_point next_deadline() const
  {
    return std::chrono::steady_clock::time_point::max();
  }
};

/// Samples handed over by a middleware thread, waiting for an executor. With a depth the oldest
/// sample is dropped when full, as a KEEP_LAST history does. Thread safe; every push wakes the
/// process-wide wake condition.
class SampleQueue
{
public:
  /// `depth` 0 = unbounded (KEEP_ALL).
  RCLCPP_PUBLIC explicit SampleQueue(size_t depth);

  RCLCPP_PUBLIC void push(dds::ReceivedSample && sample);
  RCLCPP_PUBLIC bool pop(dds::ReceivedSample & out);
  RCLCPP_PUBLIC bool empty() const;
  RCLCPP_PUBLIC size_t size() const;
  RCLCPP_PUBLIC void clear();

private:
  size_t depth_;
  mutable std::mutex mutex_;
  std::deque<dds::ReceivedSample> samples_;  // guarded by mutex_
};

/// Queue depth that mirrors a QoS history.
RCLCPP_PUBLIC size_t queue_depth_for(const rmw_qos_profile_t & qos);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__EXECUTABLE_HPP_
