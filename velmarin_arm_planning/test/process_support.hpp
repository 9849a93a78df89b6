#ifndef PROCESS_SUPPORT_HPP_
#define PROCESS_SUPPORT_HPP_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <rclcpp/rclcpp.hpp>
#include "scratch_dir.hpp"
#include <velmarin_protocol/srv/armdh_paras.hpp>

namespace test_support
{

using namespace std::chrono_literals;

inline std::string env(const char * name)
{
  const char * value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

/// Cancels `executor` until the spin running in `spin` has ended: a cancel that comes before
/// the spin has begun is lost. False when it has not ended within 10 s.
template<typename Executor>
bool cancelUntilEnded(Executor & executor, std::future<void> & spin)
{
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    executor.cancel();
    if (spin.wait_for(20ms) == std::future_status::ready) {
      return true;
    }
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

/// The node executable started as a child process, with standard output and standard error
/// collected by a reader thread. Every wait is bounded; the destructor kills a child that is
/// still running.
class NodeProcess
{
public:
  /// `env_changes`: variables to set; an empty value removes the variable.
  NodeProcess(
    const std::vector<std::string> & args,
    const std::map<std::string, std::string> & env_changes = {})
  : NodeProcess(Executable{env("VELMARIN_NODE_EXE")}, args, env_changes)
  {
  }

  /// Another program (a simulator process) started and watched the same way.
  struct Executable
  {
    std::string path;
  };
  NodeProcess(
    const Executable & executable, const std::vector<std::string> & args,
    const std::map<std::string, std::string> & env_changes = {})
  {
    int fds[2];
    if (pipe(fds) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_text = {executable.path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // The node finds its tool table through the package index of the install tree.
    std::map<std::string, std::string> changes = env_changes;
    if (changes.find("AMENT_PREFIX_PATH") == changes.end()) {
      changes["AMENT_PREFIX_PATH"] = env("VELMARIN_INSTALL_PREFIX") + ":" +
        env("AMENT_PREFIX_PATH");
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      for (const auto & [name, value] : changes) {
        if (value.empty()) {
          unsetenv(name.c_str());
        } else {
          setenv(name.c_str(), value.c_str(), 1);
        }
      }
      std::vector<char *> argv;
      for (auto & a : argv_text) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this]() {readAll();});
  }

  ~NodeProcess()
  {
    // A process that ends on a stop leaves the DDS domain, and its peers forget its endpoints at
    // once. A killed one stays in their discovery data until its lease runs out (20 s): a client
    // made in the test process in that time finds the dead process's service, counts it as
    // available and sends its first request before the new process's service has matched it,
    // and that request is lost.
    if (!exited()) {
      kill(pid_, SIGTERM);
      if (!waitExit(10s)) {
        kill(pid_, SIGKILL);
        waitExit(10s);
      }
    }
    if (reader_.joinable()) {
      reader_.join();
    }
    close(fd_);
  }

  NodeProcess(const NodeProcess &) = delete;
  NodeProcess & operator=(const NodeProcess &) = delete;

  /// True once the output holds `text` at least `count` times.
  bool waitFor(const std::string & text, std::chrono::milliseconds timeout, int count = 1)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&]() {return occurrences(out_, text) >= count || eof_;}) &&
           occurrences(out_, text) >= count;
  }

  /// What the process has written so far. Everything it wrote before this call is included, so
  /// a line logged before an answer went out is here once the answer has arrived.
  std::string output() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drainLocked();
    return out_;
  }

  /// How often `text` is in output().
  int count(const std::string & text) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drainLocked();
    return occurrences(out_, text);
  }

  void signal(int sig) {kill(pid_, sig);}

  /// The exit code, or nothing when the process has not ended within `timeout` (or was ended
  /// by a signal, given as 128 + the signal number).
  std::optional<int> waitExit(std::chrono::milliseconds timeout)
  {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The pipe closes when the process ends.
      if (!cv_.wait_for(lock, timeout, [&]() {return eof_;})) {
        return std::nullopt;
      }
    }
    if (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, 0) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return status_;
  }

  static int occurrences(const std::string & haystack, const std::string & needle)
  {
    int n = 0;
    for (auto pos = haystack.find(needle); pos != std::string::npos;
      pos = haystack.find(needle, pos + needle.size()))
    {
      ++n;
    }
    return n;
  }

private:
  bool exited()
  {
    if (status_) {
      return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    return false;
  }

  /// Takes in what the pipe holds now, without blocking (the pipe is non-blocking); sets eof_
  /// at its end, and wakes the waiters when anything changed. Callers hold mutex_: the reader
  /// thread and output() both drain, so a reader thread that lags behind (a loaded machine) never
  /// hides written output from a check.
  void drainLocked() const
  {
    char buffer[4096];
    const std::size_t had = out_.size();
    const bool was_open = !eof_;
    while (!eof_) {
      const ssize_t n = read(fd_, buffer, sizeof(buffer));
      if (n > 0) {
        out_.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        eof_ = true;
      }
    }
    if (out_.size() != had || (was_open && eof_)) {
      cv_.notify_all();
    }
  }

  void readAll()
  {
    while (true) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
        break;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      drainLocked();
      if (eof_) {
        return;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    eof_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;  // drainLocked() wakes the waiters
  mutable std::string out_;  // guarded by mutex_, filled by drainLocked()
  mutable bool eof_ = false;
  std::optional<int> status_;
};

/// The four DH arrays of the sample arm, in the field order of the driver's answer.
inline std::vector<std::vector<double>> sampleDhArrays()
{
  const YAML::Node table =
    YAML::LoadFile(env("VELMARIN_SAMPLE_DESCRIPTION") + "/config/dh_table.yaml");
  return {
    table["dh_paras_1"].as<std::vector<double>>(), table["dh_paras_2"].as<std::vector<double>>(),
    table["dh_paras_3"].as<std::vector<double>>(), table["dh_paras_4"].as<std::vector<double>>()};
}

/// A stand-in for the arm driver's DH-table service, spun on its own thread in the test
/// process. In `hold` mode a request is taken but never answered until the server goes away.
class FakeDhServer
{
public:
  FakeDhServer(std::vector<std::vector<double>> arrays, bool hold = false)
  : arrays_(std::move(arrays)), hold_(hold)
  {
    node_ = std::make_shared<rclcpp::Node>("fake_arm_driver");
    service_ = node_->create_service<velmarin_protocol::srv::ArmdhParas>(
      "/robot/get_DH_para_service",
      [this](const std::shared_ptr<velmarin_protocol::srv::ArmdhParas::Request>,
      std::shared_ptr<velmarin_protocol::srv::ArmdhParas::Response> response) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          ++requests_;
          cv_.notify_all();
          if (hold_) {
            cv_.wait(lock, [this]() {return released_;});
          }
        }
        response->dh_paras_1 = arrays_[0];
        response->dh_paras_2 = arrays_[1];
        response->dh_paras_3 = arrays_[2];
        response->dh_paras_4 = arrays_[3];
      });
    executor_.add_node(node_);
    spinner_ = std::thread([this]() {executor_.spin();});
  }

  ~FakeDhServer()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
      cv_.notify_all();
    }
    executor_.cancel();
    spinner_.join();
  }

  bool waitForRequest(std::chrono::milliseconds timeout)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [this]() {return requests_ > 0;});
  }

  rclcpp::Node::SharedPtr node() {return node_;}

private:
  std::vector<std::vector<double>> arrays_;
  bool hold_;
  rclcpp::Node::SharedPtr node_;
  rclcpp::Service<velmarin_protocol::srv::ArmdhParas>::SharedPtr service_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread spinner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int requests_ = 0;
  bool released_ = false;
};

/// Empty when the `ros2` tool on PATH can record bags (its `bag record` answers `--help`);
/// otherwise what is missing. A ROS 2 installation built from source without rclpy has no `ros2`
/// tool, and one without ros2bag has no `bag` command. Asked once per test binary.
inline std::string ros2BagRecordMissing()
{
  static const std::string missing = []() -> std::string {
      const int status = std::system("timeout 60 ros2 bag record --help >/dev/null 2>&1");
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return "";
      }
      if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        return "no `ros2` tool on PATH";
      }
      return "the `ros2` tool on PATH cannot record bags (`ros2 bag record --help` failed: "
             "ros2bag is not installed)";
    }();
  return missing;
}

/// Initialises rclcpp once for a test binary and shuts it down at the end.
class RosEnvironment : public ::testing::Environment
{
public:
  void SetUp() override {rclcpp::init(0, nullptr);}
  void TearDown() override {rclcpp::shutdown();}
};

inline ::testing::Environment * const kRosEnvironment =
  ::testing::AddGlobalTestEnvironment(new RosEnvironment);

/// True once `pid` has ended (an ended process not yet reaped by its parent counts as ended).
inline bool processGone(pid_t pid, std::chrono::milliseconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    const bool exists = kill(pid, 0) == 0 && std::getline(stat, text);
    const auto close = text.rfind(')');
    if (!exists || (close != std::string::npos && close + 2 < text.size() &&
      text[close + 2] == 'Z'))
    {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

/// Environment for a child whose log should show every note and line on standard output.
inline std::map<std::string, std::string> defaultLogEnv()
{
  return {{"SPDLOG_STDOUT", ""}, {"SPDLOG_SYSTEMD", ""}, {"SPDLOG_LEVEL", ""}};
}

/// For a node object built in the test process: its tool table is found through the package
/// index, which must name the install tree of this build first.
inline void useThisInstallTree()
{
  const std::string prefix = env("VELMARIN_INSTALL_PREFIX") + ":" + env("AMENT_PREFIX_PATH");
  setenv("AMENT_PREFIX_PATH", prefix.c_str(), 1);
}

inline std::string configFile(const std::string & name)
{
  return env("VELMARIN_CONFIG_DIR") + "/" + name;
}

/// True once `topic` has a subscriber in the graph `node` sees.
/// Spins `node` on a thread of its own from construction to destruction.
class BackgroundSpinner
{
public:
  explicit BackgroundSpinner(const rclcpp::Node::SharedPtr & node)
  {
    executor_.add_node(node);
    thread_ = std::thread([this]() {executor_.spin();});
  }
  ~BackgroundSpinner()
  {
    executor_.cancel();
    thread_.join();
  }
  BackgroundSpinner(const BackgroundSpinner &) = delete;
  BackgroundSpinner & operator=(const BackgroundSpinner &) = delete;

private:
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread thread_;
};

inline bool waitForSubscriber(rclcpp::Node & node, const std::string & topic, std::chrono::seconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (node.count_subscribers(topic) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    // Graph discovery has no event to wait on here; poll it with a bound.
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace test_support

#endif  // PROCESS_SUPPORT_HPP_
