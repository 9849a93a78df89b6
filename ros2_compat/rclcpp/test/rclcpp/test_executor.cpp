// Executors, shutdown wake-ups, rates and wait_for_message, in one process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp/wait_for_message.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_msgs/msg/int32.hpp"
#include "std_srvs/srv/set_bool.hpp"

using namespace std::chrono_literals;

namespace
{

class ExecutorTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    prefix_ = std::string("/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {rclcpp::shutdown();}


  std::string prefix_;
};

using Entity = rclcpp::detail::ExecutableEntity;

bool wait_until(const std::function<bool()> & pred, std::chrono::milliseconds timeout)
{
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto & wake = rclcpp::detail::wake_condition();
  while (true) {
    uint64_t seen = wake.generation();
    if (pred()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    wake.wait_for_change(seen, deadline);
  }
}

}  // namespace

TEST_F(ExecutorTest, SpinSomeRunsOnceWhatIsReadyAndNothingElse)
{
  auto node = std::make_shared<rclcpp::Node>("spin_some_node");
  auto pub_node = std::make_shared<rclcpp::Node>("spin_some_pub");
  int messages = 0;
  int slow_ticks = 0;
  auto sub = node->create_subscription<std_msgs::msg::Int32>(
    prefix_, 10, [&messages](const std_msgs::msg::Int32 &) {++messages;});
  auto slow = node->create_wall_timer(1h, [&slow_ticks]() {++slow_ticks;});
  auto pub = pub_node->create_publisher<std_msgs::msg::Int32>(prefix_, 10);
  ASSERT_TRUE(wait_until([&]() {return pub->get_subscription_count() == 1;}, 10s));

  std_msgs::msg::Int32 msg;
  pub->publish(msg);
  pub->publish(msg);
  ASSERT_TRUE(wait_until([&]() {return sub->is_ready();}, 10s));

  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node);
  exec.spin_some();
  EXPECT_EQ(messages, 1);     // one message per subscription and pass
  EXPECT_EQ(slow_ticks, 0);   // a timer that is not due does not run
  ASSERT_TRUE(wait_until([&]() {return sub->is_ready();}, 10s));
  exec.spin_some();
  EXPECT_EQ(messages, 2);
  exec.spin_some();           // nothing ready: returns without waiting for more
  EXPECT_EQ(messages, 2);
  EXPECT_EQ(slow_ticks, 0);
}

TEST_F(ExecutorTest, CallbacksRunOnlyOnTheSpinningThread)
{
  using SetBool = std_srvs::srv::SetBool;
  auto node = std::make_shared<rclcpp::Node>("threads_node");
  std::mutex mutex;
  std::vector<std::thread::id> seen;   // guarded by mutex
  auto note = [&]() {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(std::this_thread::get_id());
    };
  std::atomic<int> ticks{0};
  auto timer = node->create_wall_timer(5ms, [&]() {note(); ++ticks;});
  auto sub = node->create_subscription<std_msgs::msg::Int32>(
    prefix_, 10, [&](std_msgs::msg::Int32::ConstSharedPtr) {note();});
  auto srv = node->create_service<SetBool>(
    prefix_ + "_srv", [&](const std::shared_ptr<SetBool::Request>,
    std::shared_ptr<SetBool::Response> res) {note(); res->success = true;});
  auto client = node->create_client<SetBool>(prefix_ + "_srv");
  auto pub = node->create_publisher<std_msgs::msg::Int32>(prefix_, 10);

  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node);
  std::promise<std::thread::id> spin_id;
  std::thread spinner([&]() {spin_id.set_value(std::this_thread::get_id()); exec.spin();});
  auto spinner_id = spin_id.get_future().get();

  ASSERT_TRUE(client->wait_for_service(10s));
  std::promise<void> answered;
  client->async_send_request(
    std::make_shared<SetBool::Request>(),
    [&](rclcpp::Client<SetBool>::SharedFuture) {note(); answered.set_value();});
  ASSERT_TRUE(wait_until([&]() {return pub->get_subscription_count() == 1;}, 10s));
  pub->publish(std_msgs::msg::Int32());
  EXPECT_EQ(answered.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(wait_until([&]() {
      std::lock_guard<std::mutex> lock(mutex);
      return seen.size() >= 5 && ticks > 1;
    }, 10s));
  exec.cancel();
  spinner.join();
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto & id : seen) {
    EXPECT_EQ(id, spinner_id);
  }
}

TEST_F(ExecutorTest, ShutdownWakesEveryBlockingCall)
{
  using SetBool = std_srvs::srv::SetBool;
  auto spun = std::make_shared<rclcpp::Node>("spun_node");
  auto waiting = std::make_shared<rclcpp::Node>("waiting_node");
  auto other = std::make_shared<rclcpp::Node>("other_node");
  auto client = other->create_client<SetBool>(prefix_ + "_nobody");
  std::promise<void> never;
  auto never_future = never.get_future().share();

  auto spin = std::async(std::launch::async, [&]() {rclcpp::spin(spun); return true;});
  auto until = std::async(
    std::launch::async, [&]() {
      return rclcpp::spin_until_future_complete(waiting, never_future);
    });
  auto service = std::async(std::launch::async, [&]() {return client->wait_for_service(-1s);});
  auto message = std::async(
    std::launch::async, [&]() {
      std_msgs::msg::Int32 m;
      return rclcpp::wait_for_message(m, other, prefix_ + "_silence");
    });
  auto rate = std::async(
    std::launch::async, [&]() {
      rclcpp::WallRate r(0.001);   // a period of 1000 s
      r.sleep();
      return true;
    });
  // Give the calls a moment to block; they must return whether they blocked already or not.
  std::this_thread::sleep_for(200ms);
  rclcpp::shutdown();

  ASSERT_EQ(spin.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(until.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(until.get(), rclcpp::FutureReturnCode::INTERRUPTED);
  ASSERT_EQ(service.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(service.get());
  ASSERT_EQ(message.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(message.get());
  ASSERT_EQ(rate.wait_for(10s), std::future_status::ready);
}

TEST_F(ExecutorTest, ANodeBelongsToOneExecutorAtATime)
{
  auto node = std::make_shared<rclcpp::Node>("owned_node");
  rclcpp::executors::SingleThreadedExecutor a;
  rclcpp::executors::SingleThreadedExecutor b;
  a.add_node(node);
  EXPECT_THROW(b.add_node(node), std::runtime_error);
  a.remove_node(node);
  EXPECT_NO_THROW(b.add_node(node));
}

TEST_F(ExecutorTest, RateDoesNotSleepWhenThePeriodHasPassed)
{
  rclcpp::WallRate rate(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(20ms);   // overrun the period on purpose
  EXPECT_FALSE(rate.sleep());
  EXPECT_TRUE(rate.is_steady());
  rclcpp::WallRate slow(std::chrono::milliseconds(50));
  EXPECT_TRUE(slow.sleep());
}

TEST_F(ExecutorTest, WaitForMessageSubscribesInTheNodesDefaultGroup)
{
  auto node = std::make_shared<rclcpp::Node>("wfm_node");
  auto pub_node = std::make_shared<rclcpp::Node>("wfm_pub");
  auto pub = pub_node->create_publisher<std_msgs::msg::Int32>(prefix_, 10);
  auto group = node->get_node_base_interface()->get_default_callback_group();
  auto waiting = std::async(
    std::launch::async, [&]() {
      std_msgs::msg::Int32 out;
      return rclcpp::wait_for_message(out, node, prefix_, 10s) ? out.data : -1;
    });

  // The wait's subscription is an ordinary one of the node: in its default group, depth 1.
  std::shared_ptr<rclcpp::SubscriptionBase> sub;
  ASSERT_TRUE(wait_until([&]() {
      for (const auto & e : group->entities()) {
        if ((sub = std::dynamic_pointer_cast<rclcpp::SubscriptionBase>(e))) {
          return true;
        }
      }
      return false;
    }, 10s));
  EXPECT_EQ(sub->get_topic_name(), prefix_);
  EXPECT_EQ(sub->get_actual_qos().get_rmw_qos_profile().depth, 1u);

  std_msgs::msg::Int32 m;
  m.data = 42;
  std::atomic<bool> done{false};
  std::thread publisher([&]() {
      while (!done) {
        pub->publish(m);
        std::this_thread::sleep_for(20ms);
      }
    });
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  done = true;
  publisher.join();
  EXPECT_EQ(waiting.get(), 42);

  // So an executor spinning the node takes its messages too (here from the subscription kept
  // alive past the wait).
  pub->publish(m);
  ASSERT_TRUE(wait_until([&]() {return sub->is_ready();}, 10s));
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node);
  // (A message the publisher sent before it stopped may still come in: spin until none is left.)
  EXPECT_TRUE(wait_until([&]() {exec.spin_some(); return !sub->is_ready();}, 10s));

  // A bad topic name throws, as creating any subscription does.
  std_msgs::msg::Int32 out;
  for (const char * t : {"", "bad topic", "/trailing/"}) {
    SCOPED_TRACE(t);
    EXPECT_THROW(
      rclcpp::wait_for_message(out, node, t, 100ms), rclcpp::exceptions::InvalidTopicNameError);
  }
}

TEST_F(ExecutorTest, ACanceledTimerNeverTriggers)
{
  auto node = std::make_shared<rclcpp::Node>("canceled_timer_node");
  auto timer = node->create_wall_timer(1h, []() {});
  EXPECT_GT(timer->time_until_trigger(), 0ns);
  EXPECT_LE(timer->time_until_trigger(), 1h);
  timer->cancel();
  EXPECT_EQ(timer->time_until_trigger(), std::chrono::nanoseconds::max());
  timer->reset();
  EXPECT_LE(timer->time_until_trigger(), 1h);
}

TEST(ExecutorContext, AnExecutorNeedsAnInitialisedContext)
{
  auto never = std::make_shared<rclcpp::Context>();
  auto shut_down = std::make_shared<rclcpp::Context>();
  shut_down->init(0, nullptr);
  shut_down->shutdown("test");
  struct Case
  {
    const char * what;
    rclcpp::Context::SharedPtr context;
    const char * thrown;   // "invalid_argument: ..." or "RCLError: ..."
  };
  const Case cases[] = {
    {"no context", nullptr, "invalid_argument: context argument unexpectedly nullptr"},
    {"before init", never,
      "RCLInvalidArgument: failed to create guard condition: context argument is null"},
    {"after shutdown", shut_down,
      "RCLError: failed to create guard condition: the given context is not valid, either "
      "rcl_init() was not called or rcl_shutdown() was called."},
  };
  auto thrown_by = [](const std::function<void()> & make) -> std::string {
      try {
        make();
      } catch (const rclcpp::exceptions::RCLInvalidArgument & e) {
        return std::string("RCLInvalidArgument: ") + e.what();
      } catch (const rclcpp::exceptions::RCLError & e) {
        return std::string("RCLError: ") + e.what();
      } catch (const std::invalid_argument & e) {
        return std::string("invalid_argument: ") + e.what();
      }
      return "none";
    };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    rclcpp::ExecutorOptions options;
    options.context = c.context;
    EXPECT_EQ(thrown_by([&]() {rclcpp::executors::SingleThreadedExecutor e(options);}), c.thrown);
    EXPECT_EQ(thrown_by([&]() {rclcpp::executors::MultiThreadedExecutor e(options, 2);}),
      c.thrown);
  }
  auto valid = std::make_shared<rclcpp::Context>();
  valid->init(0, nullptr);
  rclcpp::ExecutorOptions options;
  options.context = valid;
  EXPECT_EQ(thrown_by([&]() {rclcpp::executors::SingleThreadedExecutor e(options);}), "none");
  valid->shutdown("test");
}

// A subscription in a group that no executor takes is read by the wait alone, even while an
// executor spins its node: each message published once reaches the wait.
TEST_F(ExecutorTest, WaitForMessageOnASubscriptionOfAGroupNoExecutorTakes)
{
  auto node = std::make_shared<rclcpp::Node>("wfm_group_node");
  auto pub_node = std::make_shared<rclcpp::Node>("wfm_group_pub");
  auto group = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, false);
  rclcpp::SubscriptionOptions options;
  options.callback_group = group;
  std::atomic<int> callbacks{0};
  auto sub = node->create_subscription<std_msgs::msg::Int32>(
    prefix_, rclcpp::QoS(1), [&](std::shared_ptr<const std_msgs::msg::Int32>) {++callbacks;},
    options);
  auto pub = pub_node->create_publisher<std_msgs::msg::Int32>(prefix_, 10);
  ASSERT_TRUE(wait_until([&]() {return pub->get_subscription_count() == 1;}, 10s));
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node);
  std::thread spinner([&]() {exec.spin();});

  const auto context = node->get_node_base_interface()->get_context();
  std_msgs::msg::Int32 out;
  for (int i = 1; i <= 20; ++i) {
    std_msgs::msg::Int32 m;
    m.data = i;
    pub->publish(m);
    ASSERT_TRUE(rclcpp::wait_for_message(out, sub, context, 10s)) << i;
    EXPECT_EQ(out.data, i);
  }
  // Nothing left: the wait ends at its time-out.
  EXPECT_FALSE(rclcpp::wait_for_message(out, sub, context, 50ms));
  exec.cancel();
  spinner.join();
  EXPECT_EQ(callbacks.load(), 0);
}

TEST_F(ExecutorTest, MalformedSamplesFromTheWireAreDroppedNotDelivered)
{
  auto node = std::make_shared<rclcpp::Node>("malformed_node");
  std::vector<std::string> names;
  auto sub = node->create_subscription<sensor_msgs::msg::JointState>(
    prefix_, 10, [&names](const sensor_msgs::msg::JointState & m) {
      names.insert(names.end(), m.name.begin(), m.name.end());
    });
  auto raw = node->create_generic_publisher(prefix_, "sensor_msgs/msg/JointState", 10);
  auto typed = node->create_publisher<sensor_msgs::msg::JointState>(prefix_, 10);
  ASSERT_TRUE(wait_until([&]() {return typed->get_subscription_count() == 1;}, 10s));
  ASSERT_TRUE(wait_until([&]() {return raw->get_subscription_count() == 1;}, 10s));

  sensor_msgs::msg::JointState good;
  good.name = {"kept"};
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(rclcpp::detail::cdr::serialize(
      rclcpp::detail::message_members<sensor_msgs::msg::JointState>(), &good, bytes));
  const size_t name_count_offset = 4 + 16;   // after the header's stamp and empty frame_id
  std::vector<std::vector<uint8_t>> bad = {
    std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10),   // truncated
    bytes,   // name count far beyond the sample
  };
  bad[1][name_count_offset + 3] = 0x7f;
  for (const auto & b : bad) {
    rclcpp::SerializedMessage m(b.size());
    std::copy(b.begin(), b.end(), m.get_rcl_serialized_message().buffer);
    m.get_rcl_serialized_message().buffer_length = b.size();
    raw->publish(m);
  }
  typed->publish(good);
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (names.empty() && std::chrono::steady_clock::now() < deadline) {
    exec.spin_once(100ms);
  }
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
  EXPECT_TRUE(wait_until([&]() {return sub->get_reader().dropped_count() == 2;}, 10s));
}

TEST_F(ExecutorTest, MultiThreadedExecutorKeepsMutuallyExclusiveCallbacksApart)
{
  auto node = std::make_shared<rclcpp::Node>("mt_node");
  auto exclusive = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto reentrant = node->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  std::atomic<int> runs{0};
  std::atomic<int> reentrant_runs{0};
  auto slow = [&]() {
      int now = ++inside;
      int prev = max_inside.load();
      while (now > prev && !max_inside.compare_exchange_weak(prev, now)) {}
      std::this_thread::sleep_for(2ms);   // work, so that overlaps would show
      --inside;
      ++runs;
    };
  auto t1 = node->create_wall_timer(1ms, slow, exclusive);
  auto t2 = node->create_wall_timer(1ms, slow, exclusive);
  auto t3 = node->create_wall_timer(1ms, [&]() {++reentrant_runs;}, reentrant);
  rclcpp::executors::MultiThreadedExecutor exec(rclcpp::ExecutorOptions(), 4);
  exec.add_node(node);
  std::thread spinner([&]() {exec.spin();});
  EXPECT_TRUE(wait_until([&]() {return runs.load() >= 20 && reentrant_runs.load() >= 20;}, 20s));
  exec.cancel();
  spinner.join();
  EXPECT_EQ(max_inside.load(), 1);
}
