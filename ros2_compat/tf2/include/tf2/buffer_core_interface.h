#ifndef TF2__BUFFER_CORE_INTERFACE_H_
#define TF2__BUFFER_CORE_INTERFACE_H_

#include <string>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/time.h"
#include "tf2/visibility_control.h"

namespace tf2
{

/// The read side of a transform buffer: look-ups and queries, no insertion.
class TF2_PUBLIC BufferCoreInterface
{
public:
  TF2_PUBLIC
  virtual ~BufferCoreInterface() = default;

  /// Forgets every transform (frames keep their names).
  TF2_PUBLIC
  virtual void clear() = 0;

  /// Transform that maps data in source_frame into target_frame at the given time
  /// (TimePointZero: the latest time at which the whole chain is known).
  /// Throws LookupException, ConnectivityException, ExtrapolationException,
  /// InvalidArgumentException.
  TF2_PUBLIC
  virtual geometry_msgs::msg::TransformStamped
  lookupTransform(
    const std::string & target_frame, const std::string & source_frame,
    const tf2::TimePoint & time) const = 0;

  /// Time-travelling form: source_frame at source_time into target_frame at target_time,
  /// assuming fixed_frame does not move between the two times.
  TF2_PUBLIC
  virtual geometry_msgs::msg::TransformStamped
  lookupTransform(
    const std::string & target_frame, const tf2::TimePoint & target_time,
    const std::string & source_frame, const tf2::TimePoint & source_time,
    const std::string & fixed_frame) const = 0;

  TF2_PUBLIC
  virtual bool
  canTransform(
    const std::string & target_frame, const std::string & source_frame,
    const tf2::TimePoint & time, std::string * error_msg) const = 0;

  TF2_PUBLIC
  virtual bool
  canTransform(
    const std::string & target_frame, const tf2::TimePoint & target_time,
    const std::string & source_frame, const tf2::TimePoint & source_time,
    const std::string & fixed_frame, std::string * error_msg) const = 0;

  TF2_PUBLIC
  virtual std::vector<std::string> getAllFrameNames() const = 0;
};

}  // namespace tf2

#endif  // TF2__BUFFER_CORE_INTERFACE_H_
