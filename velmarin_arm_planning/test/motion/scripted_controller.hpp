#ifndef MOTION__SCRIPTED_CONTROLLER_HPP_
#define MOTION__SCRIPTED_CONTROLLER_HPP_

// The arm's trajectory controller as the motion tests play it: a FollowJointTrajectory server
// whose answer to each goal is scripted, spun on its own thread in the test process.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <control_msgs/action/follow_joint_trajectory.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_action/rclcpp_action.hpp>

namespace test_support
{

using namespace std::chrono_literals;

using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
using ServerGoalHandle = rclcpp_action::ServerGoalHandle<FollowJointTrajectory>;

/// SILENT answers only a cancellation; HOLD answers nothing until release(), then ends the goal
/// (cancelled when a cancellation was asked for meanwhile, else succeeded).
enum class Behaviour { SUCCEED, REJECT, ABORT, SILENT, HOLD };

/// The arm's trajectory controller, with a scripted answer per goal.
class ScriptedController
{
public:
  ScriptedController()
  {
    node_ = std::make_shared<rclcpp::Node>("scripted_controller");
    server_ = rclcpp_action::create_server<FollowJointTrajectory>(
      node_, "/rm_65/follow_joint_trajectory",
      [this](const rclcpp_action::GoalUUID &, std::shared_ptr<const FollowJointTrajectory::Goal> goal) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++goals_;
        points_ = goal->trajectory.points.size();
        duration_ = goal->trajectory.points.empty() ? 0.0 :
        rclcpp::Duration(goal->trajectory.points.back().time_from_start).seconds();
        trajectory_.clear();
        for (const auto & point : goal->trajectory.points) {
          trajectory_.push_back(point.positions);
        }
        return behaviour_ == Behaviour::REJECT ? rclcpp_action::GoalResponse::REJECT :
        rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
      },
      [this](const std::shared_ptr<ServerGoalHandle>) {
        ++cancels_;
        return rclcpp_action::CancelResponse::ACCEPT;
      },
      [this](const std::shared_ptr<ServerGoalHandle> handle) {
        // Answer off the executor thread, as a controller runs the trajectory elsewhere.
        std::lock_guard<std::mutex> lock(workers_mutex_);
        workers_.emplace_back([this, handle]() {execute(handle);});
      });
    executor_.add_node(node_);
    spinner_ = std::thread([this]() {executor_.spin();});
  }

  ~ScriptedController()
  {
    stop_ = true;
    executor_.cancel();
    spinner_.join();
    // No new execution can start now that the executor has stopped.
    std::lock_guard<std::mutex> lock(workers_mutex_);
    for (auto & worker : workers_) {
      worker.join();
    }
  }

  void setBehaviour(Behaviour behaviour)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = behaviour;
  }

  int goals() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return goals_;
  }
  std::size_t lastPoints() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return points_;
  }
  /// time_from_start of the last goal's last point, seconds.
  double lastDuration() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return duration_;
  }
  /// Joint positions of every point of the last goal.
  std::vector<std::vector<double>> lastTrajectory() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return trajectory_;
  }
  int cancels() const {return cancels_;}
  /// Lets every held goal end now.
  void release() {released_ = true;}

private:
  void execute(const std::shared_ptr<ServerGoalHandle> & handle)
  {
    Behaviour behaviour;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      behaviour = behaviour_;
    }
    auto result = std::make_shared<FollowJointTrajectory::Result>();
    switch (behaviour) {
      case Behaviour::SUCCEED:
        result->error_code = FollowJointTrajectory::Result::SUCCESSFUL;
        handle->succeed(result);
        return;
      case Behaviour::ABORT:
        result->error_code = FollowJointTrajectory::Result::PATH_TOLERANCE_VIOLATED;
        handle->abort(result);
        return;
      case Behaviour::HOLD:
        {
          const auto until = std::chrono::steady_clock::now() + 60s;
          while (!stop_ && !released_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
          }
          result->error_code = FollowJointTrajectory::Result::SUCCESSFUL;
          if (handle->is_canceling()) {
            handle->canceled(result);
          } else {
            handle->succeed(result);
          }
          return;
        }
      default:
        break;
    }
    // Silent: no answer until the goal is cancelled (bounded, so the thread always ends).
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      if (handle->is_canceling()) {
        result->error_code = FollowJointTrajectory::Result::SUCCESSFUL;
        handle->canceled(result);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  rclcpp::Node::SharedPtr node_;
  rclcpp_action::Server<FollowJointTrajectory>::SharedPtr server_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread spinner_;
  mutable std::mutex mutex_;
  Behaviour behaviour_ = Behaviour::SUCCEED;
  int goals_ = 0;
  std::size_t points_ = 0;
  double duration_ = 0.0;
  std::vector<std::vector<double>> trajectory_;
  std::atomic<int> cancels_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::mutex workers_mutex_;
  std::vector<std::thread> workers_;
};

}  // namespace test_support

#endif  // MOTION__SCRIPTED_CONTROLLER_HPP_
