#include "tf2_ros/buffer.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "rclcpp/logging.hpp"
#include "rclcpp/utilities.hpp"

namespace tf2_ros
{

Buffer::Buffer(
  rclcpp::Clock::SharedPtr clock, tf2::Duration cache_time, rclcpp::Node::SharedPtr /*node*/)
: tf2::BufferCore(cache_time), clock_(std::move(clock)), waiters_(std::make_shared<Waiters>())
{
  // The callback holds the waiters by weak pointer: it may still be running on the inserting
  // thread while this buffer is being destroyed.
  std::weak_ptr<Waiters> weak = waiters_;
  listener_handle_ = _addTransformsChangedListener(
    [weak]() {
      if (auto w = weak.lock()) {
        {
          std::lock_guard<std::mutex> lock(w->mutex);
          ++w->generation;
        }
        w->cv.notify_all();
      }
    });
}

Buffer::~Buffer()
{
  _removeTransformsChangedListener(listener_handle_);
}

bool Buffer::waitFor(const std::function<bool()> & ready, tf2::Duration timeout) const
{
  const auto deadline = std::chrono::steady_clock::now() +
    std::max(timeout, tf2::Duration::zero());
  while (true) {
    uint64_t seen;
    {
      // Taken before the check, so that data arriving between check and wait is not missed.
      std::lock_guard<std::mutex> lock(waiters_->mutex);
      seen = waiters_->generation;
    }
    if (ready()) {
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || !rclcpp::ok()) {
      return false;
    }
    // Wake on new data, and at least every 100 ms so that a shutdown is noticed.
    std::unique_lock<std::mutex> lock(waiters_->mutex);
    waiters_->cv.wait_until(
      lock, std::min(deadline, now + std::chrono::milliseconds(100)),
      [&]() {return waiters_->generation != seen;});
  }
}

bool Buffer::checkAndErrorDedicatedThreadPresent(std::string * errstr) const
{
  if (isUsingDedicatedThread()) {
    return true;
  }
  if (errstr) {
    *errstr = threading_error;
  }
  RCLCPP_ERROR(rclcpp::get_logger("tf2_buffer"), "%s", threading_error);
  return false;
}

// A look-up waits through canTransform and then asks the core, whatever the wait gave: without
// a dedicated thread it does not wait, and answers from what the buffer holds now.
geometry_msgs::msg::TransformStamped Buffer::lookupTransform(
  const std::string & target_frame, const std::string & source_frame,
  const tf2::TimePoint & lookup_time, const tf2::Duration timeout) const
{
  std::string error;
  canTransform(target_frame, source_frame, lookup_time, timeout, &error);
  return tf2::BufferCore::lookupTransform(target_frame, source_frame, lookup_time);
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(
  const std::string & target_frame, const std::string & source_frame,
  const rclcpp::Time & time, const rclcpp::Duration timeout) const
{
  return lookupTransform(target_frame, source_frame, fromRclcpp(time), fromRclcpp(timeout));
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(
  const std::string & target_frame, const tf2::TimePoint & target_time,
  const std::string & source_frame, const tf2::TimePoint & source_time,
  const std::string & fixed_frame, const tf2::Duration timeout) const
{
  std::string error;
  canTransform(
    target_frame, target_time, source_frame, source_time, fixed_frame, timeout, &error);
  return tf2::BufferCore::lookupTransform(
    target_frame, target_time, source_frame, source_time, fixed_frame);
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(
  const std::string & target_frame, const rclcpp::Time & target_time,
  const std::string & source_frame, const rclcpp::Time & source_time,
  const std::string & fixed_frame, const rclcpp::Duration timeout) const
{
  return lookupTransform(
    target_frame, fromRclcpp(target_time), source_frame, fromRclcpp(source_time),
    fixed_frame, fromRclcpp(timeout));
}

bool Buffer::canTransform(
  const std::string & target_frame, const std::string & source_frame,
  const tf2::TimePoint & time, const tf2::Duration timeout, std::string * errstr) const
{
  if (!checkAndErrorDedicatedThreadPresent(errstr)) {
    return false;
  }
  return waitFor(
    [&]() {return tf2::BufferCore::canTransform(target_frame, source_frame, time, errstr);},
    timeout);
}

bool Buffer::canTransform(
  const std::string & target_frame, const std::string & source_frame,
  const rclcpp::Time & time, const rclcpp::Duration timeout, std::string * errstr) const
{
  return canTransform(target_frame, source_frame, fromRclcpp(time), fromRclcpp(timeout), errstr);
}

bool Buffer::canTransform(
  const std::string & target_frame, const tf2::TimePoint & target_time,
  const std::string & source_frame, const tf2::TimePoint & source_time,
  const std::string & fixed_frame, const tf2::Duration timeout, std::string * errstr) const
{
  if (!checkAndErrorDedicatedThreadPresent(errstr)) {
    return false;
  }
  return waitFor(
    [&]() {
      return tf2::BufferCore::canTransform(
        target_frame, target_time, source_frame, source_time, fixed_frame, errstr);
    },
    timeout);
}

bool Buffer::canTransform(
  const std::string & target_frame, const rclcpp::Time & target_time,
  const std::string & source_frame, const rclcpp::Time & source_time,
  const std::string & fixed_frame, const rclcpp::Duration timeout, std::string * errstr) const
{
  return canTransform(
    target_frame, fromRclcpp(target_time), source_frame, fromRclcpp(source_time), fixed_frame,
    fromRclcpp(timeout), errstr);
}

}  // namespace tf2_ros
