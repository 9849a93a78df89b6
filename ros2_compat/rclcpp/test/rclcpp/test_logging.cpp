// Logging macros: names, severities and the once / throttle / stream forms, seen through the
// rcutils output handler that prints Humble's console lines.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "rclcpp/clock.hpp"
#include "rclcpp/logging.hpp"
#include "rcutils/logging.h"

namespace
{

struct Line
{
  int severity;
  std::string name;
  std::string message;
};

std::vector<Line> g_lines;

void capture(
  const rcutils_log_location_t *, int severity, const char * name, rcutils_time_point_value_t,
  const char * format, va_list * args)
{
  char buf[512];
  va_list copy;
  va_copy(copy, *args);
  vsnprintf(buf, sizeof(buf), format, copy);
  va_end(copy);
  g_lines.push_back({severity, name ? name : "", buf});
}

class Logging : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_EQ(rcutils_logging_initialize(), RCUTILS_RET_OK);
    previous_ = rcutils_logging_get_output_handler();
    rcutils_logging_set_output_handler(capture);
    g_lines.clear();
  }
  void TearDown() override {rcutils_logging_set_output_handler(previous_);}

  rcutils_logging_output_handler_t previous_ = nullptr;
};

}  // namespace

TEST_F(Logging, MacrosReachTheNamedLoggerOnceThrottledOrStreamed)
{
  auto logger = rclcpp::get_logger("robot.node1");
  rclcpp::Clock clock(RCL_STEADY_TIME);
  // The throttle measures from a last print at time 0 of the clock (for the steady clock: the
  // boot), so the first line shows only once a whole period has passed since then. Half the
  // time since boot is long enough to hold back the repeats of this loop on any machine.
  const int64_t period_ms = clock.now().nanoseconds() / 1000000 / 2;
  ASSERT_GT(period_ms, 0);
  for (int i = 0; i < 3; ++i) {
    RCLCPP_INFO(logger, "plain %d", i);
    RCLCPP_WARN_ONCE(logger, "once");
    RCLCPP_ERROR_THROTTLE(logger, clock, period_ms, "throttled");
    RCLCPP_INFO_STREAM(logger, "stream " << i * 10);
    RCLCPP_DEBUG(logger, "hidden at the default level");
  }
  std::vector<std::string> messages;
  for (const auto & l : g_lines) {
    EXPECT_EQ(l.name, "robot.node1");
    messages.push_back(l.message);
  }
  EXPECT_EQ(
    messages, (std::vector<std::string>{
    "plain 0", "once", "throttled", "stream 0", "plain 1", "stream 10", "plain 2", "stream 20"}));
  EXPECT_EQ(g_lines[1].severity, RCUTILS_LOG_SEVERITY_WARN);
  EXPECT_EQ(g_lines[2].severity, RCUTILS_LOG_SEVERITY_ERROR);

  g_lines.clear();
  logger.set_level(rclcpp::Logger::Level::Debug);
  RCLCPP_DEBUG(logger, "now shown");
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].message, "now shown");
  EXPECT_EQ(logger.get_child("sub").get_name(), std::string("robot.node1.sub"));
}
