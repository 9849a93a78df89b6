#ifndef TF2__TRANSFORM_DATATYPES_H_
#define TF2__TRANSFORM_DATATYPES_H_

#include <string>

#include "tf2/time.h"

namespace tf2
{

/// A value of type T tagged with the frame it is expressed in and the time it refers to.
template<typename T>
class Stamped : public T
{
public:
  TimePoint stamp_;
  std::string frame_id_;

  Stamped()
  : frame_id_("NO_ID_STAMPED_DEFAULT_CONSTRUCTION") {}

  Stamped(const T & input, const TimePoint & timestamp, const std::string & frame_id)
  : T(input), stamp_(timestamp), frame_id_(frame_id) {}

  Stamped(const Stamped<T> & s) = default;
  Stamped & operator=(const Stamped<T> & s) = default;

  void setData(const T & input) {*static_cast<T *>(this) = input;}
};

template<typename T>
bool operator==(const Stamped<T> & a, const Stamped<T> & b)
{
  return a.frame_id_ == b.frame_id_ && a.stamp_ == b.stamp_ &&
         static_cast<const T &>(a) == static_cast<const T &>(b);
}

/// A value of type T with a frame, a child frame and a time, as a transform between frames.
template<typename T>
class WithCovarianceStamped;

}  // namespace tf2

#endif  // TF2__TRANSFORM_DATATYPES_H_
