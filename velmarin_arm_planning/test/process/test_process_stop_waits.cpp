// A stop ends every wait of a task, end to end: for each fixed pause or polling wait that a
// request can lead the node into, SIGTERM while the node waits there ends the process with 0
// within 5 s, the task ends before ROS shuts down under it, the wait does not run out after the
// stop, and no motion reaches the arm after it. The waits are made far longer than the stop's
// bound, so that a wait that ignores the stop cannot pass.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <std_msgs/msg/int32.hpp>
#include <velmarin_protocol/srv/arm_grab.hpp>
#include <velmarin_protocol/srv/arm_move_joints.hpp>

#include "grab_requests.hpp"
#include "process/task_fixture.hpp"

using namespace std::chrono_literals;
using test_support::DriverRequest;
using test_support::countOf;
using test_support::describe;
using test_support::isGoal;
using test_support::isJointMove;
using ArmGrab = velmarin_protocol::srv::ArmGrab;
using ArmMoveJoints = velmarin_protocol::srv::ArmMoveJoints;

namespace
{
const char kStopLine[] = "stop requested, the running task ends before its next stage";
const char kStopGaveUp[] = "the running task did not end in time";

class StopWaits : public test_support::TaskFixture
{
protected:
  /// One wait: the node's configuration, the request that leads into it, a line the node logs
  /// on its way into it, and the line it logs when the wait runs out (nullptr: none of its own).
  struct WaitCase
  {
    const char * name;
    const char * config;
    std::string overlay;
    const char * driver_settings;
    std::function<void()> request;
    const char * inside;
    const char * ran_out;
  };

  /// Sends a request until the node logs `handler`'s banner. A client finds a service as soon as
  /// any server is known, which may be the one of an earlier case's node that is gone; a request
  /// sent before the new node's server is matched is lost. A second request that does arrive
  /// while the first runs is answered busy.
  void sendUntilTaken(const std::string & handler, const std::function<void()> & send_request)
  {
    const std::string banner = "==================" + handler + "==================";
    const int before = rig_->node().count(banner);
    for (int attempt = 0; attempt < 3; ++attempt) {
      send_request();
      if (rig_->node().waitFor(banner, 10s, before + 1)) {
        return;
      }
    }
  }

  void moveJoints()
  {
    ArmMoveJoints::Request request;
    request.cmd = 0;
    request.target_joints.data = {0.3, 0.2, 0.3, 0.0, 0.4, 0.0};
    move_client_ = client<ArmMoveJoints>("/arm_move_joints");
    sendUntilTaken("armMoveJointsCmdSrvCallback", [&] {
        pending_move_ = send<ArmMoveJoints>(move_client_, request);
      });
  }

  void pointToPointMove()
  {
    point_client_ = client<FirstPoint>("/point_to_point_service");
    sendUntilTaken("FirstPointCallback", [&] {
        pending_point_ =
        send<FirstPoint>(point_client_, pointToPoint({0.3, 0.2, 0.3, 0.0, 0.4, 0.0}));
      });
  }

  void grabOutOfReach()
  {
    grab_client_ = client<ArmGrab>("/arm_grab");
    // On the floor two metres away: no grasp is found.
    sendUntilTaken("armGrabCmdSrvCallback", [&] {
        pending_grab_ = send<ArmGrab>(grab_client_, *test_support::topGrasp(2.0, 0.0, 0.0, 0.03));
      });
  }

  /// A fixed trajectory streamed to the driver, 1000 poses 1 mrad apart: about 5 s of stream.
  void jointStream()
  {
    std::vector<Joints> path;
    for (int k = 0; k < 1000; ++k) {
      path.push_back({0.2 + 0.001 * k, 0.3, 0.9, 0.0, 0.6, 0.0});
    }
    FixTrajectory::Request request;
    request.transformation = test_support::kIdentityPose;
    request.task_config = "trajectory_file: " + poseFile(path) + "\nforce_flag: false\n";
    request.canfd_flag = true;
    request.complete_orientation_flag = true;
    request.vel_scale = 1.0;
    request.acc_scale = 1.0;
    trajectory_client_ = client<FixTrajectory>("/fix_trajectory_service");
    sendUntilTaken("fixedTrajectorycmdCallback", [&] {
        pending_trajectory_ = send<FixTrajectory>(trajectory_client_, request);
      });
  }

  /// The test hook's base move: value 0 on "/test_function" (real-robot mode), sent again only
  /// while the node has not begun the move, so that it runs once.
  void testHookBaseMove()
  {
    hook_pub_ = client_->create_publisher<std_msgs::msg::Int32>(
      "/test_function", rclcpp::QoS(1).reliable());
    ASSERT_TRUE(test_support::waitForSubscriber(*client_, "/test_function", 20s));
    std_msgs::msg::Int32 msg;
    msg.data = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      hook_pub_->publish(msg);
      if (rig_->node().waitFor("move base send goal", 10s)) {
        return;
      }
    }
  }

  void run(const WaitCase & c)
  {
    std::vector<std::string> overlays;
    if (!c.overlay.empty()) {
      overlays.push_back(file("stop_waits", ".yaml", c.overlay));
    }
    // Each case on its own: an earlier case's failure must not cut this one short.
    ASSERT_NO_FATAL_FAILURE(start(overlays, {}, c.config, c.driver_settings));
    ASSERT_NO_FATAL_FAILURE(c.request());
    ASSERT_TRUE(rig_->node().waitFor(c.inside, 60s)) << rig_->node().output();
    rig_->newRequests();

    rig_->node().signal(SIGTERM);
    const auto code = rig_->node().waitExit(5s);
    ASSERT_TRUE(code.has_value()) << "the node did not end within 5 s\n" << rig_->node().output();
    EXPECT_EQ(0, *code) << rig_->node().output();
    const std::string out = rig_->node().output();
    const auto stop = out.find(kStopLine);
    ASSERT_NE(std::string::npos, stop) << out;
    const std::string after = out.substr(stop);
    EXPECT_EQ(std::string::npos, after.find(kStopGaveUp)) << after;
    if (c.ran_out != nullptr) {
      EXPECT_EQ(std::string::npos, after.find(c.ran_out)) << after;
    }
    std::vector<DriverRequest> later;
    waitForRequest(later, [](const DriverRequest &) {return false;}, 1s);
    // Neither a planned trajectory nor the driver's own joint move.
    const auto motion = [](const DriverRequest & r) {return isGoal(r) || isJointMove(r);};
    EXPECT_EQ(0, countOf(later, motion)) << describe(later);
  }

  rclcpp::Client<ArmMoveJoints>::SharedPtr move_client_;
  rclcpp::Client<ArmMoveJoints>::SharedFuture pending_move_;
  rclcpp::Client<FirstPoint>::SharedPtr point_client_;
  rclcpp::Client<FirstPoint>::SharedFuture pending_point_;
  rclcpp::Client<FixTrajectory>::SharedFuture pending_trajectory_;
  rclcpp::Client<ArmGrab>::SharedPtr grab_client_;
  rclcpp::Client<ArmGrab>::SharedFuture pending_grab_;
  rclcpp::Publisher<std_msgs::msg::Int32>::SharedPtr hook_pub_;
};

TEST_F(StopWaits, EveryWaitOfATaskEndsAtAStop)
{
  const WaitCase cases[] = {
    // The pause after a grab whose goal is not found (10 s).
    {"grab goal not found", "sim_robot.yaml", "", "", [this] {grabOutOfReach();},
      "generateMoveGoal FAILED!", nullptr},
    // The base move's polling for an outcome that never comes (20 s).
    {"base move", "real_robot_sim.yaml", "", "", [this] {testHookBaseMove();},
      "move base send goal", "move base time out!"},
    // The pause after a suction grip of the lid run (here 60 s).
    {"lid suction pause", "sim_robot.yaml", lidSettings(60000), "",
      [this] {ASSERT_TRUE(sendLidLift()) << rig_->node().output();},
      "arrive suck point.", nullptr},
    // The cameras' chance to refresh the clouds before a request reads them (here 60 s).
    {"camera cloud refresh", "sim_robot.yaml", "color_camera3:\n  sleep_time: 60000000\n", "",
      [this] {moveJoints();}, "armMoveJointsCmdSrvCallback start", nullptr},
    // The wait for the trajectory controller's server in simulation (5 s): the node looks for
    // one the driver does not serve.
    {"controller server in simulation", "sim_robot.yaml",
      "robot_avoid_obstacle:\n"
      "  robot_follow_joint_trajectory_topic: /absent_controller/follow_joint_trajectory\n",
      "    action_name: /rm_65/follow_joint_trajectory\n", [this] {pointToPointMove();},
      "runPipeLine success, start move!", "Action server not available after 5s waiting"},
    // The joint stream of a fixed trajectory, and the driver's joint move onto its last pose
    // that follows it.
    {"joint stream", "sim_robot.yaml", "", "", [this] {jointStream();}, "CANFD joint", nullptr},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

}  // namespace
