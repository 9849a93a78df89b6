// One task at a time on the task thread, and the node's stop.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

void RosTwoWrapper::startTask(
  TaskHold hold, std::function<void(TaskHold &)> work, const std::string & name)
{
  std::lock_guard<std::mutex> lock(task_thread_mutex_);
  // The previous task released the lock (we hold it now), so its thread is at its very end.
  if (task_thread_.joinable()) {
    task_thread_.join();
  }
  task_thread_ = std::thread(
    [this, hold = std::move(hold), work = std::move(work), name]() mutable {
      try {
        work(hold);
      } catch (const std::exception & e) {
        velmarinLogError("{} stopped by an error: {}", name, e.what());
      } catch (...) {
        velmarinLogError("{} stopped by an error: unknown exception", name);
      }
      hold.release();
    });
}

void RosTwoWrapper::joinTaskThread()
{
  std::lock_guard<std::mutex> lock(task_thread_mutex_);
  if (task_thread_.joinable()) {
    task_thread_.join();
  }
}

void RosTwoWrapper::moveToGoalTopicCallback(const std_msgs::msg::Float64MultiArray & msg)
{
  // A goal no plan can reach is refused here, before it takes the task lock and rebuilds the
  // obstacle map; a client that floods the topic costs a line a second of each kind.
  const auto now = std::chrono::steady_clock::now();
  const auto & goal = msg.data;
  if (n_dof_ <= 0 || goal.size() != static_cast<std::size_t>(n_dof_)) {
    if (const std::uint64_t refused = move_to_goal_size_refusals_.drop(now)) {
      velmarinLogInfo(
        "Error, recieve goal size is not right!!! ({} since the last report)", refused);
    }
    return;
  }
  const std::string refusal = jointGoalValueRefusal(goal);
  if (!refusal.empty()) {
    if (const std::uint64_t refused = move_to_goal_value_refusals_.drop(now)) {
      velmarinLogError(
        "/move_to_goal: goal refused, {} ({} since the last report)", refusal, refused);
    }
    return;
  }
  TaskHold hold(task_lock_);
  if (!hold.owns()) {
    if (const std::uint64_t dropped = move_to_goal_busy_drops_.drop(now)) {
      velmarinLogError(
        "/move_to_goal: arm is busy with another task, goal dropped ({} since the last report)",
        dropped);
    }
    return;
  }
  startTask(
    std::move(hold), [this, msg](TaskHold &) {moveToGoalCallback(msg);}, "moveToGoalCallback");
}

void RosTwoWrapper::requestStop()
{
  // Logged first, so that the lines of the task's ending follow it.
  velmarinLogInfo("stop requested, the running task ends before its next stage");
  {
    // Set under the mutex, so that a pause that has just found no stop is already waiting when
    // the notification comes.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_requested_.store(true);
  }
  stop_condition_.notify_all();
}

bool RosTwoWrapper::pauseUnlessStopped(std::chrono::steady_clock::duration duration)
{
  std::unique_lock<std::mutex> lock(stop_mutex_);
  return !stop_condition_.wait_for(lock, duration, [this]() {return stop_requested_.load();});
}

bool RosTwoWrapper::waitForTaskEnd(std::chrono::milliseconds timeout) const
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (task_lock_.held()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void RosTwoWrapper::holdStart(const char * point, const std::function<bool()> & released)
{
#ifdef VELMARIN_FAULT_SEAMS
  const char * hold = std::getenv("VELMARIN_START_HOLD");
  if (hold == nullptr || std::string(hold) != point) {
    return;
  }
  velmarinLogInfo("start held at {}", point);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!released() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
#else
  (void)point;
  (void)released;
#endif
}

void RosTwoWrapper::faultSeam(const char * name)
{
#ifdef VELMARIN_FAULT_SEAMS
  std::lock_guard<std::mutex> lock(fault_seams_mutex_);
  static bool read = false;
  if (!read) {
    read = true;
    const char * seams = std::getenv("VELMARIN_FAULT_SEAMS");
    fault_seams_ = seams != nullptr ? std::string(",") + seams + "," : std::string();
  }
  const std::string key = std::string(",") + name + ",";
  const auto at = fault_seams_.find(key);
  if (at == std::string::npos) {
    return;
  }
  // Each seam fires once, so that the node can show that it goes on afterwards.
  fault_seams_.erase(at, key.size() - 1);
  throw std::runtime_error(std::string("fault seam ") + name);
#else
  (void)name;
#endif
}
