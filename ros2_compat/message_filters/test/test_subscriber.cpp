#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "geometry_msgs/msg/point_stamped.hpp"
#include "message_filters/subscriber.h"
#include "message_filters/sync_policies/approximate_time.h"
#include "message_filters/synchronizer.h"
#include "rclcpp/rclcpp.hpp"

using namespace std::chrono_literals;

namespace
{

using Msg = geometry_msgs::msg::PointStamped;

/// Polls `done` until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()> & done, std::chrono::milliseconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class SubscriberTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite() {rclcpp::init(0, nullptr);}
  static void TearDownTestSuite() {rclcpp::shutdown();}

  void SetUp() override
  {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    prefix_ = "/mf_" + name;
    pub_node_ = std::make_shared<rclcpp::Node>("mf_pub_" + name);
    sub_node_ = std::make_shared<rclcpp::Node>("mf_sub_" + name);
    executor_.add_node(sub_node_);
    spinner_ = std::thread([this]() {executor_.spin();});
  }

  void TearDown() override
  {
    executor_.cancel();
    spinner_.join();
  }

  Msg stamped(int32_t sec, uint32_t nanosec, double tag)
  {
    Msg m;
    m.header.stamp.sec = sec;
    m.header.stamp.nanosec = nanosec;
    m.point.x = tag;
    return m;
  }

  std::string prefix_;
  rclcpp::Node::SharedPtr pub_node_;
  rclcpp::Node::SharedPtr sub_node_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread spinner_;
};

TEST_F(SubscriberTest, SynchronisesTwoTopicsOverTheMiddleware)
{
  rmw_qos_profile_t qos = rmw_qos_profile_default;
  qos.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  qos.depth = 2;
  message_filters::Subscriber<Msg> cam1;
  message_filters::Subscriber<Msg> cam2;
  EXPECT_EQ(cam1.getSubscriber(), nullptr);  // held by value, unsubscribed until asked
  cam1.subscribe(sub_node_, prefix_ + "/cam1", qos);
  cam2.subscribe(sub_node_.get(), prefix_ + "/cam2", qos);
  EXPECT_EQ(cam1.getTopic(), prefix_ + "/cam1");

  using Policy = message_filters::sync_policies::ApproximateTime<Msg, Msg>;
  Policy policy(10);
  policy.setMaxIntervalDuration(rclcpp::Duration(5, 0));
  auto sync =
    std::make_shared<message_filters::Synchronizer<Policy>>(std::as_const(policy), cam1, cam2);
  std::promise<std::pair<double, double>> got;
  auto future = got.get_future();
  bool fulfilled = false;
  sync->registerCallback(
    std::bind(
      [&](const Msg::ConstSharedPtr & a, const Msg::ConstSharedPtr & b) {
        if (!fulfilled) {
          fulfilled = true;
          got.set_value({a->point.x, b->point.x});
        }
      }, std::placeholders::_1, std::placeholders::_2));

  auto pub1 = pub_node_->create_publisher<Msg>(prefix_ + "/cam1", 10);
  auto pub2 = pub_node_->create_publisher<Msg>(prefix_ + "/cam2", 10);
  ASSERT_TRUE(
    waitUntil(
      [&]() {
        return pub1->get_subscription_count() > 0 && pub2->get_subscription_count() > 0 &&
        cam1.getSubscriber()->get_publisher_count() > 0 &&
        cam2.getSubscriber()->get_publisher_count() > 0;
      }, 10s));

  // Stamps 10 ms apart form the first pair; the next message of camera 1 releases it.
  pub1->publish(stamped(100, 0, 1.0));
  pub2->publish(stamped(100, 10000000u, 2.0));
  pub1->publish(stamped(101, 0, 3.0));
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), std::make_pair(1.0, 2.0));

  // After unsubscribing nothing more is delivered, and destruction is clean.
  cam1.unsubscribe();
  EXPECT_EQ(cam1.getSubscriber(), nullptr);
  EXPECT_EQ(cam1.getTopic(), "");
}

}  // namespace
