#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "velmarin_arm_planning/drop_counter.hpp"

TEST(DropCounter, ReportsAtMostOncePerPeriodWithEveryDropSinceTheLastLine)
{
  using std::chrono::milliseconds;
  // Drops at these times (ms after the first) and the number each one reports; 0: no line.
  const std::vector<std::pair<int, std::uint64_t>> drops = {
    {0, 1},      // the first drop is reported at once
    {1, 0}, {500, 0}, {999, 0},
    {1000, 4},   // a period after the last line: this drop and the three before it
    {1001, 0},
    {5000, 2},   // a quiet spell loses no drop
    {5999, 0}, {6000, 2},
  };
  DropCounter counter(std::chrono::seconds(1));
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  std::uint64_t reported = 0;
  for (const auto & [at, expected] : drops) {
    SCOPED_TRACE(at);
    const std::uint64_t n = counter.drop(start + milliseconds(at));
    EXPECT_EQ(expected, n);
    reported += n;
  }
  EXPECT_EQ(drops.size(), reported);
}
