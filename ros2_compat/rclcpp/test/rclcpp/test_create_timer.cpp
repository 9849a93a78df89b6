// rclcpp/create_timer.hpp holds what it needs: it is included first, before anything else.
#include "rclcpp/create_timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "rclcpp/executors.hpp"

using namespace std::chrono_literals;

TEST(CreateTimer, ATimerOnTheNodesClockRunsInItsExecutor)
{
  rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  {
    auto node = std::make_shared<rclcpp::Node>("create_timer_node");
    int ticks = 0;
    auto timer = rclcpp::create_timer(node, node->get_clock(), 1ms, [&ticks]() {++ticks;});
    rclcpp::executors::SingleThreadedExecutor exec;
    exec.add_node(node);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ticks == 0 && std::chrono::steady_clock::now() < deadline) {
      exec.spin_once(100ms);
    }
    EXPECT_GT(ticks, 0);
  }
  rclcpp::shutdown();
}
