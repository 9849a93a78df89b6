#ifndef VELMARIN_ARM_PLANNING__DROP_COUNTER_HPP_
#define VELMARIN_ARM_PLANNING__DROP_COUNTER_HPP_

#include <chrono>
#include <cstdint>

/// Counts dropped requests of one kind and says when a line about them is due: at most one line
/// per period, which carries every drop since the line before. A client that floods the node
/// with requests it must drop then costs a line a second, not a line a request. Not thread safe:
/// one thread counts.
class DropCounter
{
public:
  explicit DropCounter(std::chrono::steady_clock::duration period = std::chrono::seconds(1))
  : period_(period) {}

  /// Counts one drop at `now`. When a line is due: the number of drops it reports (this one and
  /// those left unreported before it); otherwise 0.
  std::uint64_t drop(std::chrono::steady_clock::time_point now);

private:
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::time_point last_line_{};
  bool any_line_ = false;
  std::uint64_t unreported_ = 0;
};

#endif  // VELMARIN_ARM_PLANNING__DROP_COUNTER_HPP_
