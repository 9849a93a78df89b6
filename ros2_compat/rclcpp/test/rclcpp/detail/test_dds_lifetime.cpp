// Lifetime of DDS readers against the middleware threads that call into them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "../poll.hpp"
#include "rclcpp/detail/dds.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"
#include "std_msgs/msg/int32.hpp"

using namespace std::chrono_literals;
namespace dds = rclcpp::detail::dds;

namespace
{

const rclcpp::detail::cdr::MessageMembers * int32_members()
{
  namespace ti = rosidl_typesupport_introspection_cpp;
  return rclcpp::detail::cdr::get_members(
    ti::get_message_type_support_handle<std_msgs::msg::Int32>());
}

rmw_qos_profile_t reliable_qos()
{
  rmw_qos_profile_t qos{};
  qos.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  qos.depth = 10;
  qos.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
  qos.durability = RMW_QOS_POLICY_DURABILITY_VOLATILE;
  return qos;
}

}  // namespace

// A reader destroyed while the middleware is inside its sample callback does not finish until
// the callback has returned, so neither its own state nor what its owner destroys after it (the
// sample queue of a subscription, client or service) is freed under the callback. Fast DDS gives
// that order in delete_datareader(); set_listener(nullptr) alone returns while the callback runs.
TEST(DdsLifetime, ReaderDestructionWaitsForTheCallbackInProgress)
{
  const char * id = std::getenv("ROS_DOMAIN_ID");
  auto domain = std::make_shared<dds::Domain>(id ? std::stoul(id) : 0, true, []() {});
  const auto * members = int32_members();
  const std::string type = rclcpp::detail::cdr::dds_type_name(members);
  const std::string topic = dds::topic_to_dds("/reader_lifetime");

  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> destroyed{false};
  std::atomic<bool> destroyed_while_inside{false};
  std::atomic<int> samples{0};
  auto reader = std::make_unique<dds::Reader>(
    domain, topic, type, members, dds::MessageFactory::of<std_msgs::msg::Int32>(),
    reliable_qos(), [&](dds::ReceivedSample &&) {
      if (samples++ != 0) {
        return;
      }
      entered.set_value();
      released.wait_for(10s);
      destroyed_while_inside = destroyed.load();
    });
  dds::Writer writer(domain, topic, type, members, reliable_qos());
  ASSERT_TRUE(
    poll_until(
      [&]() {return writer.matched_count() == 1u && reader->matched_count() == 1u;}, 10s));

  // The write delivers on whatever thread the middleware picks, possibly this one: write from a
  // thread of its own so that the callback may block.
  std_msgs::msg::Int32 msg;
  msg.data = 7;
  std::thread publisher([&]() {writer.write(&msg);});
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

  std::thread destroyer([&]() {
      reader.reset();
      destroyed = true;
    });
  // The destroyer is now (or soon) inside the destructor; while the callback is held, the
  // destructor cannot have finished.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(destroyed.load());
  release.set_value();
  destroyer.join();
  publisher.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_FALSE(destroyed_while_inside.load());
}
