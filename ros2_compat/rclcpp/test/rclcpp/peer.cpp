// Peer process for the multi-process tests. It prints "ready" on stdout once its endpoints
// exist, then serves until it is stopped (or as its mode says).
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/point_cloud2.hpp"
#include "std_msgs/msg/string.hpp"
#include "std_srvs/srv/set_bool.hpp"

using namespace std::chrono_literals;

namespace
{

rclcpp::QoS qos_from(const std::string & reliability, const std::string & durability, size_t depth)
{
  rclcpp::QoS qos(depth);
  if (reliability == "best_effort") {
    qos.best_effort();
  }
  if (durability == "transient_local") {
    qos.transient_local();
  }
  return qos;
}

void ready()
{
  std::cout << "ready" << std::endl;
}

/// Says "ready", runs `then` (if given), then spins `node` until the context is shut down. A stop
/// signal may come as soon as "ready", or what `then` prints, is out, before the spin has begun:
/// the executor is made first, because making one on a context that is shut down throws (as in
/// rclcpp), while spinning one returns at once.
void readyThenSpin(
  const rclcpp::Node::SharedPtr & node, const std::function<void()> & then = nullptr)
{
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  ready();
  if (then) {
    then();
  }
  executor.spin();
}

}  // namespace

int main(int argc, char ** argv)
{
  if (argc < 2) {
    std::cerr << "usage: peer MODE ..." << std::endl;
    return 2;
  }
  // A test that dies must not leave its peers running (they hold its output pipe).
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const std::string mode = argv[1];
  rclcpp::init(argc, argv);

  if (mode == "pub_cloud") {
    // pub_cloud TOPIC BYTES RELIABILITY DURABILITY: publishes clouds (bytes i % 251, the
    // sequence number in frame_id) every 50 ms.
    auto node = std::make_shared<rclcpp::Node>("cloud_peer");
    auto pub = node->create_publisher<sensor_msgs::msg::PointCloud2>(
      argv[2], qos_from(argv[4], argv[5], 5));
    sensor_msgs::msg::PointCloud2 msg;
    msg.data.resize(std::stoul(argv[3]));
    for (size_t i = 0; i < msg.data.size(); ++i) {
      msg.data[i] = static_cast<uint8_t>(i % 251);
    }
    msg.height = 1;
    msg.width = static_cast<uint32_t>(msg.data.size());
    ready();
    for (int seq = 0; rclcpp::ok(); ++seq) {
      msg.header.frame_id = std::to_string(seq);
      msg.header.stamp = node->now();
      pub->publish(msg);
      rclcpp::sleep_for(50ms);
    }
  } else if (mode == "latched") {
    // latched TOPIC TEXT: one transient-local sample, then idle.
    auto node = std::make_shared<rclcpp::Node>("latched_peer");
    auto pub = node->create_publisher<std_msgs::msg::String>(
      argv[2], rclcpp::QoS(1).transient_local());
    std_msgs::msg::String msg;
    msg.data = argv[3];
    pub->publish(msg);
    readyThenSpin(node);
  } else if (mode == "server") {
    // server SERVICE: SetBool answering success = !data; "silent" as third argument never answers.
    auto node = std::make_shared<rclcpp::Node>("server_peer");
    bool silent = argc > 3 && std::string(argv[3]) == "silent";
    using SetBool = std_srvs::srv::SetBool;
    rclcpp::Service<SetBool>::SharedPtr srv;
    if (silent) {
      srv = node->create_service<SetBool>(
        argv[2], [](std::shared_ptr<rclcpp::Service<SetBool>>, std::shared_ptr<rmw_request_id_t>,
        std::shared_ptr<SetBool::Request>) {});
    } else {
      srv = node->create_service<SetBool>(
        argv[2], [](const std::shared_ptr<SetBool::Request> req,
        std::shared_ptr<SetBool::Response> res) {
          res->success = !req->data;
          res->message = "flipped";
        });
    }
    readyThenSpin(node);
  } else if (mode == "burst") {
    // burst TOPIC COUNT TEXT: once a subscriber is matched, publishes TEXT COUNT times
    // (reliable, volatile) and prints "sent"; then idles. The tests stop it as soon as "sent" is
    // out.
    auto node = std::make_shared<rclcpp::Node>("burst_peer");
    auto pub = node->create_publisher<std_msgs::msg::String>(argv[2], 10);
    readyThenSpin(
      node, [&]() {
        while (rclcpp::ok() && pub->get_subscription_count() == 0) {
          rclcpp::sleep_for(10ms);
        }
        const int count = std::stoi(argv[3]);
        std_msgs::msg::String msg;
        msg.data = argv[4];
        for (int i = 0; i < count; ++i) {
          pub->publish(msg);
        }
        std::cout << "sent" << std::endl;
      });
  } else if (mode == "labelled") {
    // labelled SERVICE TOPIC LABEL: a SetBool service answering LABEL and LABEL published on
    // TOPIC every 50 ms.
    auto node = std::make_shared<rclcpp::Node>("labelled_peer");
    const std::string label = argv[4];
    auto pub = node->create_publisher<std_msgs::msg::String>(argv[3], 10);
    using SetBool = std_srvs::srv::SetBool;
    auto srv = node->create_service<SetBool>(
      argv[2], [label](const std::shared_ptr<SetBool::Request>,
      std::shared_ptr<SetBool::Response> res) {
        res->success = true;
        res->message = label;
      });
    auto timer = node->create_wall_timer(
      50ms, [pub, label]() {
        std_msgs::msg::String msg;
        msg.data = label;
        pub->publish(msg);
      });
    readyThenSpin(node);
  } else if (mode == "listener") {
    // listener SERVICE TOPIC: at the lowest CPU priority, calls SERVICE every 250 ms and
    // subscribes to TOPIC; prints "heard LABEL" the first time a reply or a message carries LABEL.
    setpriority(PRIO_PROCESS, 0, 19);
    auto node = std::make_shared<rclcpp::Node>("listener_peer");
    auto heard = std::make_shared<std::set<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto report = [heard, mutex](const std::string & label) {
        std::lock_guard<std::mutex> lock(*mutex);
        if (heard->insert(label).second) {
          std::cout << "heard " << label << std::endl;
        }
      };
    auto sub = node->create_subscription<std_msgs::msg::String>(
      argv[3], 10, [report](std_msgs::msg::String::ConstSharedPtr msg) {report(msg->data);});
    using SetBool = std_srvs::srv::SetBool;
    auto client = node->create_client<SetBool>(argv[2]);
    auto sent = std::make_shared<std::deque<int64_t>>();
    auto timer = node->create_wall_timer(
      250ms, [client, report, sent]() {
        // Requests that servers now gone never answered would pile up: give up on those older
        // than a minute.
        while (sent->size() > 240) {
          client->remove_pending_request(sent->front());
          sent->pop_front();
        }
        if (!client->service_is_ready()) {
          return;
        }
        sent->push_back(
          client->async_send_request(
            std::make_shared<SetBool::Request>(),
            [report](rclcpp::Client<SetBool>::SharedFuture f) {report(f.get()->message);})
          .request_id);
      });
    readyThenSpin(node);
  } else if (mode == "params") {
    // params NODE_NAME: a node with a few parameters (and "-p" overrides from the command line).
    auto node = std::make_shared<rclcpp::Node>(argv[2]);
    node->declare_parameter("speed", 1.5);
    node->declare_parameter("mode", std::string("auto"));
    node->declare_parameter("/velmarinpro_robot_description", rclcpp::ParameterType::PARAMETER_STRING);
    readyThenSpin(node);
  } else if (mode == "spin_signal") {
    // spin_signal: spins until a signal shuts the context down, then reports and exits 0.
    auto node = std::make_shared<rclcpp::Node>("signal_peer");
    readyThenSpin(node);
    std::cout << "spin returned ok=" << rclcpp::ok() << std::endl;
    rclcpp::shutdown();
    return 0;
  } else if (mode == "exit1") {
    // exit1: exits with code 1 while nodes, a spinning executor and the participant are alive.
    auto node = std::make_shared<rclcpp::Node>("exit_peer");
    auto pub = node->create_publisher<std_msgs::msg::String>("exit_topic", 10);
    auto spun = std::make_shared<rclcpp::Node>("exit_peer_spun");
    auto timer = spun->create_wall_timer(1ms, []() {});
    auto * exec = new rclcpp::executors::SingleThreadedExecutor();
    exec->add_node(spun);
    std::thread([exec]() {exec->spin();}).detach();
    ready();
    std::exit(1);
  } else {
    std::cerr << "unknown mode " << mode << std::endl;
    return 2;
  }
  rclcpp::shutdown();
  return 0;
}
