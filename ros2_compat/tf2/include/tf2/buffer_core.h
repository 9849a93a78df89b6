#ifndef TF2__BUFFER_CORE_H_
#define TF2__BUFFER_CORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/buffer_core_interface.h"
#include "tf2/exceptions.h"
#include "tf2/time.h"
#include "tf2/visibility_control.h"

namespace tf2
{

/// How long a buffer keeps dynamic transforms by default.
constexpr tf2::Duration BUFFER_CORE_DEFAULT_CACHE_TIME = std::chrono::seconds(10);

/// A tree of coordinate frames over time. Each frame stores the transforms to its parent:
/// a time-ordered cache for dynamic frames (interpolated between stamps, kept for cache_time
/// behind the newest stamp) or a single timeless entry for static frames.
///
/// Thread safe: setTransform and the look-ups may be called from any thread.
class TF2_PUBLIC BufferCore : public BufferCoreInterface
{
public:
  static const uint32_t MAX_GRAPH_DEPTH = 1000UL;

  TF2_PUBLIC
  explicit BufferCore(tf2::Duration cache_time_ = BUFFER_CORE_DEFAULT_CACHE_TIME);

  TF2_PUBLIC
  ~BufferCore() override;

  BufferCore(const BufferCore &) = delete;
  BufferCore & operator=(const BufferCore &) = delete;

  TF2_PUBLIC
  void clear() override;

  /// Adds one transform. Returns false (and prints why) for an unusable transform: empty or
  /// equal frame ids, NaN values, a rotation that is not a unit quaternion, or data older than
  /// the cache keeps.
  TF2_PUBLIC
  bool setTransform(
    const geometry_msgs::msg::TransformStamped & transform,
    const std::string & authority, bool is_static = false);

  TF2_PUBLIC
  geometry_msgs::msg::TransformStamped
  lookupTransform(
    const std::string & target_frame, const std::string & source_frame,
    const TimePoint & time) const override;

  TF2_PUBLIC
  geometry_msgs::msg::TransformStamped
  lookupTransform(
    const std::string & target_frame, const TimePoint & target_time,
    const std::string & source_frame, const TimePoint & source_time,
    const std::string & fixed_frame) const override;

  TF2_PUBLIC
  bool canTransform(
    const std::string & target_frame, const std::string & source_frame,
    const TimePoint & time, std::string * error_msg = nullptr) const override;

  TF2_PUBLIC
  bool canTransform(
    const std::string & target_frame, const TimePoint & target_time,
    const std::string & source_frame, const TimePoint & source_time,
    const std::string & fixed_frame, std::string * error_msg = nullptr) const override;

  TF2_PUBLIC
  std::vector<std::string> getAllFrameNames() const override;

  /// Every frame with its parent, authority, update rate and stored time span, as YAML.
  TF2_PUBLIC
  std::string allFramesAsYAML(TimePoint current_time) const;

  TF2_PUBLIC
  std::string allFramesAsYAML() const;

  /// One line per frame: "Frame <child> exists with parent <parent>.".
  TF2_PUBLIC
  std::string allFramesAsString() const;

  TF2_PUBLIC
  tf2::Duration getCacheLength() {return cache_time_;}

  TF2_PUBLIC
  bool _frameExists(const std::string & frame_id_str) const;

  /// Parent of frame_id at the given time; false when the frame is unknown or a root.
  TF2_PUBLIC
  bool _getParent(const std::string & frame_id, TimePoint time, std::string & parent) const;

  TF2_PUBLIC
  void _getFrameStrings(std::vector<std::string> & ids) const;

  /// Registers a function called (on the inserting thread, without the buffer's lock held)
  /// after every accepted setTransform. Waiting look-ups in tf2_ros use it to wake up.
  TF2_PUBLIC
  uint64_t _addTransformsChangedListener(std::function<void()> callback);

  TF2_PUBLIC
  void _removeTransformsChangedListener(uint64_t handle);

private:
  class Impl;
  tf2::Duration cache_time_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tf2

#endif  // TF2__BUFFER_CORE_H_
