// A listener at the lowest CPU priority calls a service and follows a topic while servers come and
// go under bursts of CPU load; once the load is over it must hear the next server. Peers are
// separate processes on an isolated domain.
//
// The load can be made heavier than the default for longer runs (environment):
// RCLCPP_STARVATION_GENERATIONS (servers started and stopped under load, default 4),
// RCLCPP_STARVATION_HOGS (busy loops, default four per CPU), RCLCPP_STARVATION_HOG_NICE (their
// niceness, default 10: above the other tests on the machine, far below the listener's 19).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"

using namespace std::chrono_literals;

namespace
{

int env_int(const char * name, int fallback)
{
  const char * v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

/// Busy loops in child processes, run in bursts (1.5 s on, 1.5 s off) until stopped.
class Load
{
public:
  Load(int count, int niceness)
  {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpriority(PRIO_PROCESS, 0, niceness);
        for (volatile uint64_t n = 0;; n = n + 1) {
        }
      }
      if (pid > 0) {
        pids_.push_back(pid);
      }
    }
    pulse_ = std::thread([this]() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (bool on = true; !cv_.wait_for(lock, 1500ms, [this]() {return stop_;}); on = !on) {
          for (pid_t pid : pids_) {
            kill(pid, on ? SIGSTOP : SIGCONT);
          }
        }
      });
  }

  ~Load()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    pulse_.join();
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
    }
    for (pid_t pid : pids_) {
      waitpid(pid, nullptr, 0);
    }
  }

  size_t size() const {return pids_.size();}

private:
  std::vector<pid_t> pids_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread pulse_;
};

/// The Fast DDS shared-memory files a process maps, a line each (a port replaced since is
/// "(deleted)").
std::string shared_memory_maps(pid_t pid)
{
  std::string out;
  for (const auto & f : mapped_fastdds_files(pid)) {
    out += "  " + f + "\n";
  }
  return out;
}

TEST(StarvedListener, HearsTheServerThatStartsAfterTheLoad)
{
  const int generations = env_int("RCLCPP_STARVATION_GENERATIONS", 4);
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  const int hogs = env_int("RCLCPP_STARVATION_HOGS", static_cast<int>(4 * cpus));
  const int hog_nice = env_int("RCLCPP_STARVATION_HOG_NICE", 10);

  auto listener = start_peer({"listener", "/gen_srv", "/gen_topic"}, 60s);
  {
    Load load(hogs, hog_nice);
    ASSERT_EQ(load.size(), static_cast<size_t>(hogs));
    for (int g = 1; g <= generations; ++g) {
      auto server = start_peer({"labelled", "/gen_srv", "/gen_topic", "g" + std::to_string(g)}, 60s);
      // Each server lives as long as in the field case this reproduces, heard or not.
      std::this_thread::sleep_for(6s);
      server->signal(SIGTERM);
      EXPECT_EQ(server->wait_exit(60s), 0) << "server " << g;
    }
  }
  auto final_server = start_peer({"labelled", "/gen_srv", "/gen_topic", "final"}, 60s);
  EXPECT_TRUE(listener->wait_for_line("heard final", 60s))
    << "the listener did not hear the server started after the load; it maps:\n"
    << shared_memory_maps(listener->pid());

  // Whom it heard under load is for the record: under load a server may come and go unheard.
  std::string heard;
  for (int g = 1; g <= generations; ++g) {
    heard += listener->saw_line("heard g" + std::to_string(g)) ? "+" : "-";
  }
  RecordProperty("servers_heard_under_load", heard);
  std::cout << "servers heard under load: " << heard << std::endl;
}

}  // namespace
