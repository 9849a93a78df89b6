#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "rclcpp/rclcpp.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/transform_listener.h"

using namespace std::chrono_literals;

namespace
{

/// Starts the broadcaster process and waits (bounded) for its "READY" line.
class BroadcasterProcess
{
public:
  BroadcasterProcess()
  {
    int fds[2];
    if (pipe(fds) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execl(BROADCASTER_EXE, BROADCASTER_EXE, static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    out_fd_ = fds[0];
  }

  ~BroadcasterProcess()
  {
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      for (int i = 0; i < 200; ++i) {  // up to 10 s for a clean exit
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(50ms);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (out_fd_ >= 0) {
      close(out_fd_);
    }
  }

  bool waitReady(std::chrono::milliseconds timeout)
  {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (seen.find("READY") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || out_fd_ < 0) {
        return false;
      }
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) {
        return false;
      }
      char buf[256];
      const ssize_t n = read(out_fd_, buf, sizeof(buf));
      if (n <= 0) {
        return false;
      }
      seen.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

/// One broadcaster process for the suite; each test makes its own buffer and listener.
class TransformListenerAcrossProcesses : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    peer_ = new BroadcasterProcess();
    ASSERT_TRUE(peer_->waitReady(30s));
    rclcpp::init(0, nullptr);
  }

  static void TearDownTestSuite()
  {
    rclcpp::shutdown();
    delete peer_;
  }

  /// Everything the broadcaster sends, as seen through `buffer`.
  static void expectTheBroadcastTree(tf2_ros::Buffer & buffer)
  {
    const auto wait = tf2::durationFromSec(30.0);
    // All static frames, from separate calls, arrive in the one latched message.
    auto camera = buffer.lookupTransform("world", "camera", tf2::TimePointZero, wait);
    EXPECT_DOUBLE_EQ(camera.transform.translation.x, 1.5);  // the replacing value
    EXPECT_DOUBLE_EQ(camera.transform.translation.z, 1.0);
    auto table = buffer.lookupTransform("base", "table", tf2::TimePointZero, wait);
    EXPECT_DOUBLE_EQ(table.transform.translation.x, -1.5);
    EXPECT_DOUBLE_EQ(table.transform.translation.y, 2.0);

    // Dynamic frames over static ones, interpolated between 10 s and 12 s.
    auto arm = buffer.lookupTransform("world", "arm", tf2::timeFromSec(11.0), wait);
    EXPECT_DOUBLE_EQ(arm.transform.translation.x, 1.5);
    EXPECT_DOUBLE_EQ(arm.transform.translation.y, 1.0);
    auto tool = buffer.lookupTransform("camera", "tool", tf2::timeFromSec(11.0), wait);
    EXPECT_DOUBLE_EQ(tool.transform.translation.y, 1.0);
    EXPECT_NEAR(tool.transform.translation.z, -0.9, 1e-12);
    auto latest = buffer.lookupTransform("world", "arm", tf2::TimePointZero, wait);
    EXPECT_EQ(latest.header.stamp.sec, 12);
    EXPECT_DOUBLE_EQ(latest.transform.translation.y, 2.0);

    EXPECT_THROW(
      buffer.lookupTransform("world", "arm", tf2::timeFromSec(20.0), tf2::durationFromSec(0.2)),
      tf2::ExtrapolationException);
    EXPECT_THROW(
      buffer.lookupTransform("world", "nowhere", tf2::TimePointZero, tf2::durationFromSec(0.2)),
      tf2::LookupException);
  }

  static BroadcasterProcess * peer_;
};

BroadcasterProcess * TransformListenerAcrossProcesses::peer_ = nullptr;

TEST_F(TransformListenerAcrossProcesses, OwnNodeAndThread)
{
  auto buffer = std::make_shared<tf2_ros::Buffer>(std::make_shared<rclcpp::Clock>());
  // Nothing in this test spins anything: the listener brings its node and thread.
  tf2_ros::TransformListener listener(*buffer);
  EXPECT_TRUE(buffer->isUsingDedicatedThread());
  expectTheBroadcastTree(*buffer);
}

TEST_F(TransformListenerAcrossProcesses, GivenNodeWithAndWithoutAThread)
{
  for (bool spin_thread : {true, false}) {
    SCOPED_TRACE(spin_thread ? "listener thread" : "spun by the caller");
    auto node = std::make_shared<rclcpp::Node>(
      spin_thread ? "tf_listener_with_thread" : "tf_listener_without_thread");
    auto buffer = std::make_shared<tf2_ros::Buffer>(node->get_clock());
    tf2_ros::TransformListener listener(*buffer, node, spin_thread);
    EXPECT_EQ(buffer->isUsingDedicatedThread(), spin_thread);
    // The node's own executor: without a listener thread it is what delivers the frames, from a
    // thread of its own, which the caller declares so that look-ups may wait.
    buffer->setUsingDedicatedThread(true);
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    std::thread spinner([&executor]() {executor.spin();});
    expectTheBroadcastTree(*buffer);
    executor.cancel();
    spinner.join();
  }
}

}  // namespace
