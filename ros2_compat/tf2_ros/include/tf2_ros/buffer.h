#ifndef TF2_ROS__BUFFER_H_
#define TF2_ROS__BUFFER_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/time.hpp"
#include "tf2/buffer_core.h"
#include "tf2/time.h"
#include "tf2_ros/buffer_interface.h"
#include "tf2_ros/visibility_control.h"

namespace tf2_ros
{

/// What a look-up with a timeout reports on a buffer that no listener thread fills.
static const char threading_error[] = "Do not call canTransform or lookupTransform with a timeout "
  "unless you are using another thread for populating data. Without a dedicated thread it will "
  "always timeout.  If you have a separate thread servicing tf messages, call "
  "setUsingDedicatedThread(true) on your Buffer instance.";

/// A transform buffer whose look-ups can wait for data. Filled by a TransformListener (or by
/// setTransform directly). All members are thread safe; a look-up with a timeout blocks the
/// calling thread until the transform is available, the timeout passes, or ROS shuts down,
/// so it must not be called on the thread that fills the buffer.
///
/// The overloads that take a timeout (the rclcpp-typed ones too, whose timeout defaults to
/// zero) wait only on a buffer marked as filled by a thread of its own (setUsingDedicatedThread,
/// which a TransformListener with its own spin thread sets): otherwise canTransform returns
/// false with threading_error, and lookupTransform answers from what the buffer holds now.
class TF2_ROS_PUBLIC Buffer : public BufferInterface, public tf2::BufferCore
{
public:
  using tf2::BufferCore::lookupTransform;
  using tf2::BufferCore::canTransform;
  using SharedPtr = std::shared_ptr<tf2_ros::Buffer>;

  /// `clock` stamps nothing here but is kept for callers that ask for it; the cache keeps
  /// `cache_time` of dynamic transforms. `node` is accepted for API compatibility only.
  TF2_ROS_PUBLIC
  Buffer(
    rclcpp::Clock::SharedPtr clock,
    tf2::Duration cache_time = tf2::Duration(tf2::BUFFER_CORE_DEFAULT_CACHE_TIME),
    rclcpp::Node::SharedPtr node = rclcpp::Node::SharedPtr());

  TF2_ROS_PUBLIC
  ~Buffer() override;

  TF2_ROS_PUBLIC
  geometry_msgs::msg::TransformStamped
  lookupTransform(
    const std::string & target_frame, const std::string & source_frame,
    const tf2::TimePoint & time, const tf2::Duration timeout) const override;

  TF2_ROS_PUBLIC
  geometry_msgs::msg::TransformStamped
  lookupTransform(
    const std::string & target_frame, const std::string & source_frame,
    const rclcpp::Time & time,
    const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0)) const;

  TF2_ROS_PUBLIC
  geometry_msgs::msg::TransformStamped
  lookupTransform(
    const std::string & target_frame, const tf2::TimePoint & target_time,
    const std::string & source_frame, const tf2::TimePoint & source_time,
    const std::string & fixed_frame, const tf2::Duration timeout) const override;

  TF2_ROS_PUBLIC
  geometry_msgs::msg::TransformStamped
  lookupTransform(
    const std::string & target_frame, const rclcpp::Time & target_time,
    const std::string & source_frame, const rclcpp::Time & source_time,
    const std::string & fixed_frame,
    const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0)) const;

  TF2_ROS_PUBLIC
  bool
  canTransform(
    const std::string & target_frame, const std::string & source_frame,
    const tf2::TimePoint & time, const tf2::Duration timeout,
    std::string * errstr = nullptr) const override;

  TF2_ROS_PUBLIC
  bool
  canTransform(
    const std::string & target_frame, const std::string & source_frame,
    const rclcpp::Time & time,
    const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0),
    std::string * errstr = nullptr) const;

  TF2_ROS_PUBLIC
  bool
  canTransform(
    const std::string & target_frame, const tf2::TimePoint & target_time,
    const std::string & source_frame, const tf2::TimePoint & source_time,
    const std::string & fixed_frame, const tf2::Duration timeout,
    std::string * errstr = nullptr) const override;

  TF2_ROS_PUBLIC
  bool
  canTransform(
    const std::string & target_frame, const rclcpp::Time & target_time,
    const std::string & source_frame, const rclcpp::Time & source_time,
    const std::string & fixed_frame,
    const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0),
    std::string * errstr = nullptr) const;

  TF2_ROS_PUBLIC
  rclcpp::Clock::SharedPtr getClock() const {return clock_;}

  /// Set by a TransformListener that fills this buffer from a thread of its own.
  TF2_ROS_PUBLIC
  void setUsingDedicatedThread(bool value) {using_dedicated_thread_ = value;}

  TF2_ROS_PUBLIC
  bool isUsingDedicatedThread() const {return using_dedicated_thread_;}

private:
  /// True on a buffer marked as filled by a thread of its own; otherwise false, with
  /// threading_error in `errstr` and in the log.
  bool checkAndErrorDedicatedThreadPresent(std::string * errstr) const;

  /// Waits until `ready()` holds or the timeout passes; true when it holds.
  bool waitFor(const std::function<bool()> & ready, tf2::Duration timeout) const;

  rclcpp::Clock::SharedPtr clock_;
  bool using_dedicated_thread_ = false;

  struct Waiters
  {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t generation = 0;  // bumped on every accepted transform; guarded by mutex
  };
  std::shared_ptr<Waiters> waiters_;
  uint64_t listener_handle_ = 0;
};

}  // namespace tf2_ros

#endif  // TF2_ROS__BUFFER_H_
