#ifndef PICK_PLACE__PICK_PLACE_FIXTURE_HPP_
#define PICK_PLACE__PICK_PLACE_FIXTURE_HPP_

// The node object built in the test process against the simulated arm driver (a child process):
// the test thread plays the node's main thread and calls the pick-and-place handlers directly,
// while the node's sensor and trajectory-client executors run on threads of their own. The state
// a grab leaves behind is set through RosTwoWrapperTestAccess, so the release, place and return
// services can be run from any arm pose.

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ament_index_cpp/get_package_prefix.hpp>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <gtest/gtest.h>
#include <std_msgs/msg/string.hpp>

#include "process_support.hpp"
#include "velmarin_arm_planning/data_saver.hpp"
#include "velmarin_arm_planning/grab_manager_types.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/pipe_line.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"

/// What a grab leaves for the release, place and return services.
struct GrabState
{
  double obb_size[3] = {0.06, 0.06, 0.06};
  Eigen::Matrix4d tcp_to_obb = Eigen::Matrix4d::Identity();
  int trash_type = static_cast<int>(TrashType::TRASH_TYPE_3);
  int env_type = static_cast<int>(EnvType::PUBLIC_GROUND);
  std::vector<double> grab_goal_joints;
  std::vector<double> grab_transition_joints;
};

struct RosTwoWrapperTestAccess
{
  static void startSpinning(RosTwoWrapper & n, std::thread & sensors, std::thread & client)
  {
    sensors = std::thread([&n]() {n.executor1_.spin();});
    client = std::thread([&n]() {n.executor2_.spin();});
  }
  static void stopSpinning(RosTwoWrapper & n)
  {
    n.executor1_.cancel();
    n.executor2_.cancel();
  }
  static void setRealRobot(RosTwoWrapper & n, bool real) {n.real_robot_flag_ = real;}
  static void setGrab(RosTwoWrapper & n, const GrabState & g, bool updated)
  {
    for (int i = 0; i < 3; ++i) {
      n.obb_size_[i] = g.obb_size[i];
    }
    n.tcp_to_obb_matrix_ = g.tcp_to_obb;
    n.trash_type_ = g.trash_type;
    n.env_type_ = g.env_type;
    n.grab_goal_joints_ = g.grab_goal_joints;
    n.grab_transition_joints_ = g.grab_transition_joints;
    n.grab_goal_updated_flag_ = updated;
    // A grab leaves the clouds frozen until the release or the return.
    n.not_update_obstacle_info_flag_ = true;
  }
  /// Command logs go below `root` (which ends with "/") from now on.
  static void setDataRoot(RosTwoWrapper & n, const std::string & root)
  {
    n.data_saver_ = std::make_unique<DataSaver>(root);
  }
  /// Recording on or off; on, a new stamp directory below `home` as a grab's first step makes
  /// it. Returns that directory (the grab's bag directory).
  static std::string setRecording(
    RosTwoWrapper & n, bool enable, const std::string & home,
    const std::vector<std::string> & topics)
  {
    n.enable_record_bag_ = enable;
    n.bag_files_home_ = home;
    n.topics_ = topics;
    n.take_picture_flag_ = false;
    const std::string step1 = n.makeTimeStampedBagPath(true, "step1");
    return step1.substr(0, step1.size() - std::string("step1").size());
  }
  static bool pictureRequested(RosTwoWrapper & n) {return n.take_picture_flag_;}
  static void setPlaceArea(RosTwoWrapper & n, const std::vector<double> & area)
  {
    n.place_area_thmin_thmax_rmin_rmax_ = area;
  }
  static void setPlaceToolEnd(RosTwoWrapper & n, const Eigen::Matrix4d & m)
  {
    n.place_tool_end_matrix_ = m;
  }
  static Eigen::Matrix4d placeToolEnd(RosTwoWrapper & n) {return n.place_tool_end_matrix_;}
  static bool grabFlag(RosTwoWrapper & n) {return n.grab_goal_updated_flag_;}
  static Eigen::Vector3d obbSize(RosTwoWrapper & n)
  {
    return Eigen::Vector3d(n.obb_size_[0], n.obb_size_[1], n.obb_size_[2]);
  }
  static bool cloudsFrozen(RosTwoWrapper & n) {return n.not_update_obstacle_info_flag_;}
  static std::vector<std::string> attached(RosTwoWrapper & n)
  {
    return n.plan_scene_->getAttachedObjectNames();
  }
  static void attach(RosTwoWrapper & n, const std::string & name)
  {
    const double size[3] = {0.05, 0.05, 0.05};
    n.plan_scene_->addAttachedCollisionObjectToLink(
      name, "base_link", {"base_link"}, Eigen::Matrix4d::Identity(), size, 1.0, 0.0);
  }
  static void detach(RosTwoWrapper & n, const std::string & name)
  {
    n.plan_scene_->removeAttachedCollisionObjectFromLink(name);
  }
  static std::vector<double> joints(RosTwoWrapper & n) {return n.currentJoints();}
  /// Replaces the obstacle cloud the last request built (base frame).
  static void setObstacleCloud(RosTwoWrapper & n, const std::vector<Eigen::Vector3f> & points)
  {
    replaceCloud(n, *n.octomap_pc_robot_filter_, points);
  }
  /// No obstacles: neither in the camera cloud, nor in the shared cloud, nor in the planning
  /// scene's octree.
  static void clearObstacles(RosTwoWrapper & n)
  {
    setCameraCloud(n, {});
    setObstacleCloud(n, {});
    n.updateOctomap(std::make_shared<RosTwoWrapper::PointCloudXYZ>());
  }
  /// Replaces the fixed cameras' cloud, which the requests rebuild their obstacles from (base
  /// frame).
  static void setCameraCloud(RosTwoWrapper & n, const std::vector<Eigen::Vector3f> & points)
  {
    replaceCloud(n, *n.pc_robot_filter_, points);
  }
  /// `cloud`, one of the node's clouds, holds `points` and nothing else.
  static void replaceCloud(
    RosTwoWrapper & n, RosTwoWrapper::PointCloudXYZ & cloud,
    const std::vector<Eigen::Vector3f> & points)
  {
    std::lock_guard<std::mutex> lock(n.point_cloud_mutex_);
    cloud.clear();
    for (const auto & p : points) {
      cloud.push_back(pcl::PointXYZ(p.x(), p.y(), p.z()));
    }
  }
  /// Obstacles everywhere in the arm's reach, in the shared cloud and in the octree: from now on
  /// no configuration is free and no motion can be planned.
  static void fillWorkspace(RosTwoWrapper & n)
  {
    std::vector<Eigen::Vector3f> points;
    for (float x = -0.9F; x <= 0.9F; x += 0.05F) {
      for (float y = -0.9F; y <= 0.9F; y += 0.05F) {
        for (float z = -0.3F; z <= 1.0F; z += 0.05F) {
          points.emplace_back(x, y, z);
        }
      }
    }
    setObstacleCloud(n, points);
    auto cloud = std::make_shared<RosTwoWrapper::PointCloudXYZ>();
    {
      std::lock_guard<std::mutex> lock(n.point_cloud_mutex_);
      *cloud = *n.octomap_pc_robot_filter_;
    }
    n.updateOctomap(cloud);
  }
  static std::size_t obstacleCloudSize(RosTwoWrapper & n)
  {
    std::lock_guard<std::mutex> lock(n.point_cloud_mutex_);
    return n.octomap_pc_robot_filter_->size();
  }
  static bool markerMatched(RosTwoWrapper & n)
  {
    return n.visualization_marker_pub_->get_subscription_count() > 0;
  }
  /// True once the marker and the obstacle-cloud publishers both see a subscriber.
  static bool markerAndCloudMatched(RosTwoWrapper & n)
  {
    return n.visualization_marker_pub_->get_subscription_count() > 0 &&
           n.obstacle_pointcloud_pub_->get_subscription_count() > 0;
  }
  static Eigen::Matrix4d toolMatrix(RosTwoWrapper & n) {return n.toolMatrix();}
  /// A change of tool as the end-effector service makes it, without mounting the tool's mesh; `m`
  /// is a rigid transform, so it is the matrix as written and the one computed with.
  static void setToolMatrix(RosTwoWrapper & n, const Eigen::Matrix4d & m)
  {
    n.replaceToolMatrix(m, m);
  }
  static void setBaseLinkName(RosTwoWrapper & n, const std::string & name)
  {
    n.robot_base_link_name_ = name;
  }
  static std::string baseLinkName(RosTwoWrapper & n) {return n.robot_base_link_name_;}
  /// Whether the arm at `joints`, with what is attached to it now, touches an obstacle of 2 mm at
  /// `point` (base frame), that obstacle being the only one. The scene holds no obstacles
  /// afterwards.
  static bool touches(
    RosTwoWrapper & n, const std::vector<double> & joints, const Eigen::Vector3d & point)
  {
    RosTwoWrapper::PointCloudXYZ cloud;
    cloud.push_back(pcl::PointXYZ(
        static_cast<float>(point.x()), static_cast<float>(point.y()),
        static_cast<float>(point.z())));
    n.plan_scene_->updateWorldOctomap(PointcloudsDeal::buildOctree(cloud, 0.002));
    const bool touched = !n.plan_scene_->isValid(joints);
    n.plan_scene_->updateWorldOctomap(nullptr);
    return touched;
  }
  static Eigen::Matrix4d toolEnd(RosTwoWrapper & n, const std::vector<double> & joints)
  {
    Eigen::MatrixXd flange;
    n.plan_scene_->forwardKinematics(joints, flange);
    return Eigen::Matrix4d(flange) * n.toolMatrix();
  }
  static int moveTo(RosTwoWrapper & n, const std::vector<double> & goal)
  {
    std::vector<std::vector<double>> path;
    return n.moveToGoalNotUpdateObstacle(goal, PipeLine::RESTORE_ROBOT_PADDING, path);
  }
  template<typename Request, typename Response>
  static void release(RosTwoWrapper & n, Request req, Response res)
  {
    n.armReleaseCmdSrvCallback(req, res);
  }
  template<typename Request, typename Response>
  static void place(RosTwoWrapper & n, Request req, Response res)
  {
    n.armPlaceCmdSrvCallback(req, res);
  }
  template<typename Request, typename Response>
  static void returnArm(RosTwoWrapper & n, Request req, Response res)
  {
    n.armReturnCmdSrvCallback(req, res);
  }
  template<typename Request, typename Response>
  static void grab(RosTwoWrapper & n, Request req, Response res)
  {
    n.armGrabCmdSrvCallback(req, res);
  }
  template<typename Request, typename Response>
  static void moveJoints(RosTwoWrapper & n, Request req, Response res)
  {
    n.armMoveJointsCmdSrvCallback(req, res);
  }

  /// A toilet-lid or clean-paper run on the calling thread, without its action server: the
  /// result its goal would end with.
  static RosTwoWrapper::ActionRunOutcome lidRun(
    RosTwoWrapper & n, const velmarin_protocol::action::ArmToiletPlanning::Goal & goal)
  {
    return n.runToiletLidTask(goal);
  }
  static RosTwoWrapper::ActionRunOutcome paperRun(
    RosTwoWrapper & n, const velmarin_protocol::action::ArmCleanPaperOnToilet::Goal & goal)
  {
    return n.runCleanPaperTask(goal);
  }
  /// The toilet-lid settings: offsets of the suction and suck-ready points (goal frame), the
  /// withdrawal (base frame), the tool-point shift of the lift arc and the wait after gripping.
  struct LidSettings
  {
    Eigen::Vector3d suck = Eigen::Vector3d::Zero();
    Eigen::Vector3d suck_ready = Eigen::Vector3d::Zero();
    Eigen::Vector3d release_suck = Eigen::Vector3d::Zero();
    Eigen::Vector3d release_suck_ready = Eigen::Vector3d::Zero();
    Eigen::Vector3d quit = Eigen::Vector3d::Zero();
    Eigen::Vector3d tcp = Eigen::Vector3d::Zero();
    int suck_sleep_ms = 0;
  };
  static void setLidSettings(RosTwoWrapper & n, const LidSettings & s)
  {
    n.suck_pose_translation_ = s.suck;
    n.suck_ready_pose_translation_ = s.suck_ready;
    n.release_suck_pose_translation_ = s.release_suck;
    n.release_suck_ready_pose_translation_ = s.release_suck_ready;
    n.release_quit_transition_ = s.quit;
    n.tcp_translation_ = s.tcp;
    n.suck_sleep_ms_ = s.suck_sleep_ms;
  }
};

namespace pick_place_test
{

using namespace std::chrono_literals;
using Access = RosTwoWrapperTestAccess;

// Poses of the sample arm (radians). At the grab pose the tool points straight down 0.42 m in
// front of the base; the release pose mirrors it behind the base. At the zero pose the tool is
// on the base axis, where no radial transition point exists.
const std::vector<double> kZero(6, 0.0);
const std::vector<double> kGrabPose = {0.0, 0.9, 1.6, 0.0, 0.64, 0.0};
const std::vector<double> kReleasePose = {0.0, -0.9, -1.6, 0.0, -0.64, 0.0};
// Folded into the base: in self-collision, so no plan can end there.
const std::vector<double> kInCollision = {0.0, 2.0, 2.5, 0.0, 0.0, 0.0};
// Outside the first joint's limits.
const std::vector<double> kOutOfLimits = {5.0, 0.0, 0.0, 0.0, 0.0, 0.0};

constexpr double kJointTolerance = 1e-3;
// The driver ends a motion at its last point: a node that holds the arm's final posture holds it
// within this.
constexpr double kHeldTolerance = 1e-6;
// The code the simulated controller answers for an aborted goal.
constexpr int kAbortCode = -4;
constexpr const char * kAbortFaults = "trajectory_result: abort";
// The same, before the arm has moved: quicker where the arm's stop is of no interest.
constexpr const char * kAbortAtOnce = "{trajectory_result: abort, abort_at_fraction: 0.0}";
constexpr const char * kNoFaults = "{goal_acceptance: accept, trajectory_result: succeed}";

/// A grab that held a small box 5 cm in front of the tool point.
inline GrabState smallBoxGrab()
{
  GrabState g;
  g.tcp_to_obb(2, 3) = 0.05;
  g.grab_goal_joints = kGrabPose;
  g.grab_transition_joints = kGrabPose;
  return g;
}

inline bool near(const std::vector<double> & a, const std::vector<double> & b, double tolerance)
{
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::abs(a[i] - b[i]) > tolerance) {
      return false;
    }
  }
  return true;
}

/// The error file of the one command log directory below `root`: its text, "<none>" when no
/// log directory was made, "<several>" when more than one was.
inline std::string commandLogError(
  const std::filesystem::path & root, const std::string & file = "releasecmd_log_error.txt")
{
  std::vector<std::filesystem::path> logs;
  for (const auto & entry : std::filesystem::directory_iterator(root)) {
    logs.push_back(entry.path());
  }
  if (logs.empty()) {
    return "<none>";
  }
  if (logs.size() > 1) {
    return "<several>";
  }
  std::ifstream in(logs.front() / file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A fresh, empty command-log root for one test, removed with the object.
class TemporaryDataRoot
{
public:
  explicit TemporaryDataRoot(const std::string & name)
  : path_(std::filesystem::temp_directory_path() /
      ("pick_place_logs_" + std::to_string(::getpid()) + "_" + name))
  {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TemporaryDataRoot() {std::filesystem::remove_all(path_);}
  const std::filesystem::path & path() const {return path_;}
  /// As the log writer takes it: a plain prefix.
  std::string prefix() const {return path_.string() + "/";}

private:
  std::filesystem::path path_;
};

/// gtest's name of a table row: its `name` with every character that is no letter or digit
/// replaced.
template<typename Case>
std::string caseName(const ::testing::TestParamInfo<Case> & info)
{
  std::string name = info.param.name;
  for (char & ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      ch = '_';
    }
  }
  return name;
}

/// Runs `action` on the logging thread, once, when a line holding `trigger` is logged: the line's
/// writer waits until the action is done. A hook between two steps of a handler that does not
/// depend on how long either step takes. The action is given the line's message.
class LogTap : public spdlog::sinks::base_sink<spdlog::details::null_mutex>
{
public:
  LogTap(std::string trigger, std::function<void(const std::string &)> action)
  : trigger_(std::move(trigger)), action_(std::move(action)) {}

  bool fired() const {return fired_;}

protected:
  // No lock of its own: the action may log (the lines it writes pass through here again), and
  // the one-shot flag alone decides which line runs it.
  void sink_it_(const spdlog::details::log_msg & msg) override
  {
    if (fired_) {
      return;
    }
    const std::string text(msg.payload.data(), msg.payload.size());
    bool expected = false;
    if (text.find(trigger_) != std::string::npos && fired_.compare_exchange_strong(expected, true)) {
      action_(text);
    }
  }
  void flush_() override {}

private:
  std::string trigger_;
  std::function<void(const std::string &)> action_;
  std::atomic<bool> fired_{false};
};

/// Adds a LogTap to the node's logger for the lifetime of this object.
class ScopedLogTap
{
public:
  ScopedLogTap(const std::string & trigger, std::function<void(const std::string &)> action)
  : tap_(std::make_shared<LogTap>(trigger, std::move(action)))
  {
    velmarin::Logger::Instance().GetLogger()->sinks().push_back(tap_);
  }
  ScopedLogTap(const std::string & trigger, std::function<void()> action)
  : ScopedLogTap(trigger, [action = std::move(action)](const std::string &) {action();}) {}
  ~ScopedLogTap()
  {
    auto & sinks = velmarin::Logger::Instance().GetLogger()->sinks();
    for (auto it = sinks.begin(); it != sinks.end(); ++it) {
      if (*it == tap_) {
        sinks.erase(it);
        break;
      }
    }
  }
  bool fired() const {return tap_->fired();}

private:
  std::shared_ptr<LogTap> tap_;
};

/// The simulated arm driver as a child process and one node object for the whole binary: both
/// are started by the first test that needs them and stopped when the binary ends (a node
/// object owns the process's rclcpp nodes, so a second one cannot follow the first).
class SimulatedArm : public ::testing::Test
{
public:
  static void startWorld()
  {
    started_ = true;
    std::string prefix;
    try {
      prefix = ament_index_cpp::get_package_prefix("velmarin_arm_sim");
    } catch (const std::exception & e) {
      skip_reason_ = std::string("the simulated arm driver is not installed: ") + e.what();
      return;
    }
    // The node's tool table is found through the package index of the install tree.
    const std::string path = test_support::env("VELMARIN_INSTALL_PREFIX") + ":" +
      test_support::env("AMENT_PREFIX_PATH");
    setenv("AMENT_PREFIX_PATH", path.c_str(), 1);
    // Real-robot mode (collision topics, command logs, controller codes); the simulation rows
    // switch the flag off. No cameras run: the obstacle map stays empty.
    const std::string config = test_support::configFile("real_robot_sim.yaml");
    driver_ = new test_support::NodeProcess(
      test_support::NodeProcess::Executable{prefix + "/lib/velmarin_arm_sim/sim_arm_driver"},
      {"--robot-para-file", config});
    if (!driver_->waitFor("arm driver ready", 60s)) {
      start_error_ = "the simulated arm driver did not start:\n" + driver_->output();
      return;
    }
    node_ = new RosTwoWrapper({config});
    Access::startSpinning(*node_, sensors_, client_);
    probe_ = std::make_shared<rclcpp::Node>("pick_place_probe");
    faults_pub_ = probe_->create_publisher<std_msgs::msg::String>(
      "/sim_arm_driver/set_faults", rclcpp::QoS(10).reliable());
  }

  static void stopWorld()
  {
    if (node_ != nullptr) {
      Access::stopSpinning(*node_);
      sensors_.join();
      client_.join();
    }
    faults_pub_.reset();
    probe_.reset();
    delete node_;
    delete driver_;
    node_ = nullptr;
    driver_ = nullptr;
  }

protected:
  void SetUp() override
  {
    if (!started_) {
      startWorld();
    }
    if (!skip_reason_.empty()) {
      GTEST_SKIP() << skip_reason_;
    }
    if (!start_error_.empty()) {
      FAIL() << start_error_;
    }
    // Whatever an earlier test left in the obstacle map must not block this one's motions.
    Access::clearObstacles(*node_);
  }

  /// Applies fault switches of the driver and waits until it reports them.
  static bool setFaults(const std::string & yaml)
  {
    const int before = driver_->count("faults changed by");
    std_msgs::msg::String msg;
    msg.data = yaml;
    // A message sent before the driver's subscription matched is lost: send until seen.
    for (int attempt = 0; attempt < 20; ++attempt) {
      faults_pub_->publish(msg);
      if (driver_->waitFor("faults changed by", 1s, before + 1)) {
        return true;
      }
    }
    return false;
  }

  /// Waits until the node's joint state is `joints` within `tolerance` (the driver publishes at
  /// 50 Hz).
  static bool waitForJoints(
    const std::vector<double> & joints, std::chrono::seconds timeout,
    double tolerance = kJointTolerance)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!near(Access::joints(*node_), joints, tolerance)) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  /// Brings the arm to `joints` with every fault switched off, in real-robot mode.
  static void moveArmTo(const std::vector<double> & joints)
  {
    ASSERT_TRUE(setFaults(kNoFaults)) << driver_->output();
    Access::setRealRobot(*node_, true);
    if (near(Access::joints(*node_), joints, kJointTolerance)) {
      return;
    }
    ASSERT_EQ(0, Access::moveTo(*node_, joints));
    ASSERT_TRUE(waitForJoints(joints, 10s)) << "arm not at the start pose";
  }

  /// FollowJointTrajectory goals the driver has received so far.
  static int goalsSent() {return driver_->count("action_goal ");}

  /// Once the node logs a line holding `trigger`, before it goes on: the driver's faults become
  /// `faults`, or, when `faults` is null, obstacles fill the arm's workspace. Null when `trigger`
  /// is null.
  static std::unique_ptr<ScopedLogTap> interruptAt(const char * trigger, const char * faults)
  {
    if (trigger == nullptr) {
      return nullptr;
    }
    if (faults == nullptr) {
      return std::make_unique<ScopedLogTap>(trigger, []() {Access::fillWorkspace(*node_);});
    }
    const std::string yaml = faults;
    return std::make_unique<ScopedLogTap>(trigger, [yaml]() {setFaults(yaml);});
  }

  static bool started_;
  static std::string skip_reason_;
  static std::string start_error_;
  static test_support::NodeProcess * driver_;
  static RosTwoWrapper * node_;
  static std::thread sensors_;
  static std::thread client_;
  static rclcpp::Node::SharedPtr probe_;
  static rclcpp::Publisher<std_msgs::msg::String>::SharedPtr faults_pub_;
};

inline bool SimulatedArm::started_ = false;
inline std::string SimulatedArm::skip_reason_;
inline std::string SimulatedArm::start_error_;
inline test_support::NodeProcess * SimulatedArm::driver_ = nullptr;
inline RosTwoWrapper * SimulatedArm::node_ = nullptr;
inline std::thread SimulatedArm::sensors_;
inline std::thread SimulatedArm::client_;
inline rclcpp::Node::SharedPtr SimulatedArm::probe_;
inline rclcpp::Publisher<std_msgs::msg::String>::SharedPtr SimulatedArm::faults_pub_;

/// Stops the simulated arm and the node before rclcpp shuts down (environments are torn down in
/// the reverse order of their registration, and rclcpp's was registered first).
class SimulatedArmEnvironment : public ::testing::Environment
{
public:
  void TearDown() override {SimulatedArm::stopWorld();}
};

inline ::testing::Environment * const kSimulatedArmEnvironment =
  ::testing::AddGlobalTestEnvironment(new SimulatedArmEnvironment);

}  // namespace pick_place_test

#endif  // PICK_PLACE__PICK_PLACE_FIXTURE_HPP_
