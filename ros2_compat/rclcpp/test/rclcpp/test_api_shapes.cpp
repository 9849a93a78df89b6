// The call shapes the node and its peers use: member functions bound with std::bind (also one
// whose return value must be dropped), every subscription callback signature, service callbacks
// with and without the request header, and spin_until_future_complete on a node in no executor.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/float64_multi_array.hpp"
#include "std_srvs/srv/set_bool.hpp"

using namespace std::chrono_literals;
using std::placeholders::_1;
using std::placeholders::_2;
using std::placeholders::_3;
using Msg = std_msgs::msg::Float64MultiArray;
using SetBool = std_srvs::srv::SetBool;

namespace
{

struct Handlers
{
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> seen;   // guarded by mutex

  void note(const char * what)
  {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(what);
    cv.notify_all();
  }

  size_t forms()
  {
    size_t n = 0;
    for (const auto & s : seen) {
      n += s != "tick" ? 1 : 0;
    }
    return n;
  }

  int byReference(const Msg &) {note("const&"); return 7;}
  void byConstShared(Msg::ConstSharedPtr) {note("ConstSharedPtr");}
  void byConstSharedRef(const std::shared_ptr<const Msg> &) {note("const ConstSharedPtr&");}
  void byShared(std::shared_ptr<Msg>) {note("SharedPtr");}
  void byUnique(std::unique_ptr<Msg>) {note("UniquePtr");}
  void tick() {note("tick");}

  void serve(const std::shared_ptr<SetBool::Request> req, std::shared_ptr<SetBool::Response> res)
  {
    res->success = req->data;
    res->message = "plain";
  }
  void serveWithHeader(
    const std::shared_ptr<rmw_request_id_t> header, const std::shared_ptr<SetBool::Request> req,
    std::shared_ptr<SetBool::Response> res)
  {
    res->success = req->data && header->sequence_number > 0;
    res->message = "header";
  }
};

}  // namespace

TEST(ApiShapes, BoundMembersAndEveryCallbackFormWork)
{
  rclcpp::init(0, nullptr, rclcpp::InitOptions(rcutils_get_default_allocator()),
    rclcpp::SignalHandlerOptions::None);
  {
    Handlers h;
    auto served = std::make_shared<rclcpp::Node>("served");
    auto caller = std::make_shared<rclcpp::Node>("caller");   // in no executor, like node4
    const std::string topic = "/shapes";
    std::vector<rclcpp::SubscriptionBase::SharedPtr> subs = {
      served->create_subscription<Msg>(topic, 10, std::bind(&Handlers::byReference, &h, _1)),
      served->create_subscription<Msg>(topic, 10, std::bind(&Handlers::byConstShared, &h, _1)),
      served->create_subscription<Msg>(topic, 10, std::bind(&Handlers::byConstSharedRef, &h, _1)),
      served->create_subscription<Msg>(topic, 10, std::bind(&Handlers::byShared, &h, _1)),
      served->create_subscription<Msg>(topic, 10, std::bind(&Handlers::byUnique, &h, _1)),
    };
    auto timer = served->create_wall_timer(1000ms, std::bind(&Handlers::tick, &h));
    auto plain = served->create_service<SetBool>(
      "/shapes_plain", std::bind(&Handlers::serve, &h, _1, _2));
    auto with_header = served->create_service<SetBool>(
      "/shapes_header", std::bind(&Handlers::serveWithHeader, &h, _1, _2, _3));
    rclcpp::executors::SingleThreadedExecutor exec;
    exec.add_node(served);
    std::thread spinner([&]() {exec.spin();});

    auto pub = caller->create_publisher<Msg>(topic, 10);
    // Matching changes wake the process-wide wake condition.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    auto & wake = rclcpp::detail::wake_condition();
    while (true) {
      uint64_t seen = wake.generation();
      if (pub->get_subscription_count() >= subs.size() ||
        std::chrono::steady_clock::now() >= deadline)
      {
        break;
      }
      wake.wait_for_change(seen, deadline);
    }
    ASSERT_EQ(pub->get_subscription_count(), subs.size());
    pub->publish(Msg());

    for (const char * service : {"/shapes_plain", "/shapes_header"}) {
      SCOPED_TRACE(service);
      auto client = caller->create_client<SetBool>(service);
      ASSERT_TRUE(client->wait_for_service(10s));
      auto req = std::make_shared<SetBool::Request>();
      req->data = true;
      auto future = client->async_send_request(req);
      ASSERT_EQ(rclcpp::spin_until_future_complete(caller, future, 5s),
        rclcpp::FutureReturnCode::SUCCESS);
      auto res = future.get();
      EXPECT_TRUE(res->success);
      EXPECT_EQ(res->message, std::string(service) == "/shapes_plain" ? "plain" : "header");
    }
    {
      std::unique_lock<std::mutex> lock(h.mutex);
      EXPECT_TRUE(h.cv.wait_for(lock, 10s, [&]() {return h.forms() == 5;}));
    }
    exec.cancel();
    spinner.join();
  }
  rclcpp::shutdown();
}
