#include "velmarin_arm_planning/drop_counter.hpp"

std::uint64_t DropCounter::drop(std::chrono::steady_clock::time_point now)
{
  ++unreported_;
  if (any_line_ && now - last_line_ < period_) {
    return 0;
  }
  any_line_ = true;
  last_line_ = now;
  const std::uint64_t reported = unreported_;
  unreported_ = 0;
  return reported;
}
