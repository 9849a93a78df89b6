#ifndef TF2__TIME_H_
#define TF2__TIME_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "tf2/visibility_control.h"

namespace tf2
{
/// Nanosecond durations and time points on the system clock; a stamp of zero means "latest".
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Duration>;

using IDuration = std::chrono::duration<int, std::nano>;
// This is the zero time in ROS, used by look-ups to ask for the latest available data.
static const TimePoint TimePointZero = TimePoint(IDuration::zero());

TF2_PUBLIC
Duration durationFromSec(double t_sec);

TF2_PUBLIC
TimePoint timeFromSec(double t_sec);

TF2_PUBLIC
double durationToSec(const tf2::Duration & input);

TF2_PUBLIC
double timeToSec(const TimePoint & timepoint);

/// Seconds with six decimals, as used in error messages ("12.500000").
TF2_PUBLIC
std::string displayTimePoint(const TimePoint & stamp);

}  // namespace tf2

#endif  // TF2__TIME_H_
