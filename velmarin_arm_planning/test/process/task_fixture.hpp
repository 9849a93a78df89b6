#ifndef PROCESS__TASK_FIXTURE_HPP_
#define PROCESS__TASK_FIXTURE_HPP_

// The node in simulation mode (or real-robot mode) against the simulated arm driver, for tests of
// tasks and of the node's stop: requests from a client node of the test, bounded waits, and the
// driver's request log as the witness of what reached the arm.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <Eigen/Geometry>
#include <rclcpp_action/rclcpp_action.hpp>
#include <velmarin_protocol/action/arm_toilet_planning.hpp>
#include <velmarin_protocol/srv/first_point.hpp>
#include <velmarin_protocol/srv/fix_trajectory.hpp>

#include "process/trajectory_rig.hpp"

namespace test_support
{
using namespace std::chrono_literals;

inline const std::vector<double> kStart(6, 0.0);
inline const std::vector<double> kIdentityPose = {0, 0, 0, 1, 0, 0, 0};
inline constexpr char kForceTask[] =
  "force_flag: true\nforce_size: 4.5\nforce_frame: 0\nforce_direction: 3\nerror_length: 0.02\n";
inline constexpr char kTrajectoryAction[] = "/rm_65/follow_joint_trajectory";
inline constexpr char kForceSwitch[] = "/robot/force_position_enable_service";
inline constexpr char kDriverJointMove[] = "/robot/movj_service";

inline std::vector<double> poseArray(const Eigen::Matrix4d & m)
{
  const Eigen::Quaterniond q(Eigen::Matrix3d(m.topLeftCorner<3, 3>()));
  return {m(0, 3), m(1, 3), m(2, 3), q.w(), q.x(), q.y(), q.z()};
}

inline bool isGoal(const DriverRequest & r)
{
  return r.interface == kTrajectoryAction && r.kind == "action_goal";
}
/// A joint move the driver makes on its own, with no planned trajectory.
inline bool isJointMove(const DriverRequest & r)
{
  return r.interface == kDriverJointMove;
}
inline bool isCancel(const DriverRequest & r)
{
  return r.interface == kTrajectoryAction && r.kind == "action_cancel";
}
inline bool isSwitch(const DriverRequest & r, bool on)
{
  return r.interface == kForceSwitch && r.summary == (on ? "data=true" : "data=false");
}

class TaskFixture : public ::testing::Test
{
protected:
  using Joints = std::vector<double>;
  using FixTrajectory = velmarin_protocol::srv::FixTrajectory;
  using FirstPoint = velmarin_protocol::srv::FirstPoint;

  void SetUp() override
  {
    scene_ = test_support::sampleScene();
    ASSERT_EQ(6, scene_->getDof());
    client_ = std::make_shared<rclcpp::Node>("tasks_and_stop_client");
    executor_.add_node(client_);
  }

  void TearDown() override
  {
    for (const auto & p : files_) {
      std::filesystem::remove(p);
    }
  }

  /// Starts the driver and the node (see TrajectoryRig), after the rig of an earlier start has
  /// gone.
  void start(
    const std::vector<std::string> & overlays = {},
    const std::map<std::string, std::string> & node_env = {},
    const std::string & config = "sim_robot.yaml", const std::string & driver_settings = {})
  {
    rig_.reset();
    rig_ = std::make_unique<TrajectoryRig>(
      test_support::configFile(config), kStart, overlays, node_env, driver_settings);
    std::string why;
    ASSERT_TRUE(rig_->ready(why)) << why;
    rig_->newRequests();
  }

  Eigen::Matrix4d fk(const Joints & q)
  {
    Eigen::Matrix4d pose;
    EXPECT_EQ(0, scene_->forwardKinematics(q, pose));
    return pose;
  }

  std::string file(const std::string & stem, const std::string & suffix, const std::string & text)
  {
    files_.push_back(test_support::writeFile(stem, suffix, text));
    return files_.back();
  }

  /// A pose file of the flange poses of `path`, one row per posture.
  std::string poseFile(const std::vector<Joints> & path)
  {
    std::ostringstream text;
    text.precision(17);
    for (const auto & q : path) {
      const auto row = poseArray(fk(q));
      for (std::size_t i = 0; i < row.size(); ++i) {
        text << (i ? "," : "") << row[i];
      }
      text << "\n";
    }
    return file("tasks_poses", ".csv", text.str());
  }

  /// A fixed trajectory through the flange poses of a short free-space path.
  FixTrajectory::Request trajectory(bool force, double vel_scale)
  {
    std::vector<Joints> path;
    for (int k = 0; k < 4; ++k) {
      const double s = k;
      path.push_back({0.2 + 0.05 * s, 0.3 + 0.03 * s, 0.9 - 0.03 * s, 0.0, 0.6 + 0.02 * s, 0.0});
    }
    FixTrajectory::Request request;
    request.transformation = kIdentityPose;
    request.task_config = "trajectory_file: " + poseFile(path) + "\n" +
      (force ? kForceTask : "force_flag: false\n");
    request.complete_orientation_flag = true;
    request.vel_scale = vel_scale;
    request.acc_scale = vel_scale;
    return request;
  }

  /// Sets the driver's `faults`, sends a force-controlled fixed trajectory and collects the
  /// driver's requests into `seen` until force control was switched on. An invalid future when
  /// it was not.
  rclcpp::Client<FixTrajectory>::SharedFuture forceTrajectoryUntilSwitchedOn(
    const std::string & faults, std::vector<DriverRequest> & seen)
  {
    if (!rig_->setFaults(faults)) {
      ADD_FAILURE() << "the driver did not take " << faults;
      return {};
    }
    trajectory_client_ = client<FixTrajectory>("/fix_trajectory_service");
    auto pending = send<FixTrajectory>(trajectory_client_, trajectory(true, 1.0));
    if (!waitForRequest(seen, [](const DriverRequest & r) {return isSwitch(r, true);}, 60s)) {
      ADD_FAILURE() << "force control was not switched on\n" << rig_->node().output();
      return {};
    }
    return pending;
  }

  /// Configuration of lid runs on the lid of sendLidLift, with a pause of `suck_sleep_ms` after
  /// each grip.
  static std::string lidSettings(int suck_sleep_ms)
  {
    return "arm_toilet_lid_action:\n"
           "  suck_sleep_ms: " + std::to_string(suck_sleep_ms) + "\n"
           "  suck_ready_pose_translation: [0.0, 0.0, 0.06]\n"
           "  release_suck_ready_pose_translation: [-0.06, 0.0, 0.0]\n"
           "  release_quit_transition: [-0.08, 0.0, 0.05]\n";
  }

  /// Sends a goal to lift the lid of the toilet-action tests (hinge along y at x = 0.55, 0.2 m
  /// high, closed); true once the node has accepted it.
  bool sendLidLift()
  {
    using LidAction = velmarin_protocol::action::ArmToiletPlanning;
    lid_client_ = rclcpp_action::create_client<LidAction>(
      client_, "arm_planning/lift_or_release_toilet_lid");
    if (!lid_client_->wait_for_action_server(20s)) {
      return false;
    }
    LidAction::Goal goal;
    goal.cmd = 0;
    goal.hinge_point_1.x = 0.55;
    goal.hinge_point_1.y = 0.12;
    goal.hinge_point_1.z = 0.2;
    goal.hinge_point_2.x = 0.55;
    goal.hinge_point_2.y = -0.12;
    goal.hinge_point_2.z = 0.2;
    goal.close_top_point.x = 0.38;
    goal.close_top_point.z = 0.2;
    goal.open_top_point.x = 0.55 - 0.17 * std::cos(100.0 * M_PI / 180.0);
    goal.open_top_point.z = 0.2 + 0.17 * std::sin(100.0 * M_PI / 180.0);
    goal.base_pose.orientation.w = 1.0;
    auto sent = lid_client_->async_send_goal(goal);
    return executor_.spin_until_future_complete(sent, 20s) == rclcpp::FutureReturnCode::SUCCESS &&
           sent.get() != nullptr;
  }

  FirstPoint::Request pointToPoint(const Joints & q)
  {
    FirstPoint::Request request;
    request.transformation = kIdentityPose;
    request.objective = poseArray(fk(q));
    return request;
  }

  template<typename Srv>
  typename rclcpp::Client<Srv>::SharedPtr client(const std::string & name)
  {
    auto c = client_->create_client<Srv>(name);
    EXPECT_TRUE(c->wait_for_service(20s)) << name;
    return c;
  }

  template<typename Srv>
  typename rclcpp::Client<Srv>::SharedFuture send(
    const typename rclcpp::Client<Srv>::SharedPtr & c, const typename Srv::Request & request)
  {
    return c->async_send_request(std::make_shared<typename Srv::Request>(request)).share();
  }

  /// The answer within `timeout`, or null.
  template<typename FutureT>
  auto answer(FutureT & future, std::chrono::milliseconds timeout)
  -> std::decay_t<decltype(future.get())>
  {
    if (executor_.spin_until_future_complete(future, timeout) !=
      rclcpp::FutureReturnCode::SUCCESS)
    {
      return nullptr;
    }
    return future.get();
  }

  /// Collects the driver's requests into `seen` until a new one for which `wanted` is true has
  /// come; false after `timeout`.
  bool waitForRequest(
    std::vector<DriverRequest> & seen, const std::function<bool(const DriverRequest &)> & wanted,
    std::chrono::seconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t checked = seen.size();
    while (std::chrono::steady_clock::now() < deadline) {
      const auto fresh = rig_->newRequests();
      seen.insert(seen.end(), fresh.begin(), fresh.end());
      for (; checked < seen.size(); ++checked) {
        if (wanted(seen[checked])) {
          return true;
        }
      }
      executor_.spin_some(20ms);
    }
    return false;
  }

  std::unique_ptr<ManipulatorPlanScene> scene_;
  std::vector<std::string> files_;
  rclcpp::Node::SharedPtr client_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::unique_ptr<TrajectoryRig> rig_;
  rclcpp::Client<FixTrajectory>::SharedPtr trajectory_client_;
  rclcpp_action::Client<velmarin_protocol::action::ArmToiletPlanning>::SharedPtr lid_client_;
};

inline std::string describe(const std::vector<DriverRequest> & requests)
{
  std::string s;
  for (const auto & r : requests) {
    s += r.interface + " " + r.kind + " " + r.summary + "\n";
  }
  return s;
}

inline int countOf(
  const std::vector<DriverRequest> & requests, const std::function<bool(const DriverRequest &)> & f)
{
  int n = 0;
  for (const auto & r : requests) {
    n += f(r) ? 1 : 0;
  }
  return n;
}

}  // namespace test_support

#endif  // PROCESS__TASK_FIXTURE_HPP_
