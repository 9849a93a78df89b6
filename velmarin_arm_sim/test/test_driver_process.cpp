// The simulated arm driver as a separate process, exercised over DDS the way the node uses it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <control_msgs/action/follow_joint_trajectory.hpp>
#include <rcl_interfaces/srv/set_parameters.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/bool.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <std_msgs/msg/string.hpp>
#include <std_srvs/srv/set_bool.hpp>
#include <velmarin_protocol/srv/armdh_paras.hpp>
#include <velmarin_protocol/srv/arm_single_force_pos_ctrl_paras.hpp>
#include <velmarin_protocol/srv/one_objective_joint.hpp>

#include "child_process.hpp"
#include "velmarin_arm_sim/dh_kinematics.hpp"
#include "velmarin_arm_sim/fault_config.hpp"
#include "velmarin_arm_sim/request_log.hpp"

using namespace std::chrono_literals;
using velmarin_arm_sim::test::ChildProcess;
using FJT = control_msgs::action::FollowJointTrajectory;
using GoalHandle = rclcpp_action::ClientGoalHandle<FJT>;

namespace
{

const std::vector<std::string> kJoints = {"joint1", "joint2", "joint3", "joint4", "joint5", "joint6"};
const char kReset[] =
  "{goal_acceptance: accept, trajectory_result: succeed, abort_error_code: -4, "
  "abort_at_fraction: 0.5, result_delay: 0.0, refuse_force: false, movj_error_code: 0, "
  "silent_services: [], late_services: [], refused_services: [], service_delay: 2.0}";

FJT::Goal lineGoal(const std::vector<double> & target, double seconds)
{
  FJT::Goal g;
  g.trajectory.joint_names = kJoints;
  trajectory_msgs::msg::JointTrajectoryPoint p;
  p.positions = target;
  p.time_from_start.sec = static_cast<std::int32_t>(seconds);
  p.time_from_start.nanosec = static_cast<std::uint32_t>((seconds - static_cast<int>(seconds)) * 1e9);
  g.trajectory.points.push_back(p);
  return g;
}

// One driver process and one client node for the whole suite; each test resets the switches.
class DriverProcess : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    const std::string dir = ::testing::TempDir() + "sim_driver_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0755);
    log_path_ = dir + "/requests.jsonl";
    const std::string sim = dir + "/sim.yaml";
    velmarin_arm_sim::test::writeFile(sim,
      "arm_driver: {joint_state_rate: 100.0, max_joint_speed: 2.0, request_log: '" + log_path_ +
      "', dh_table_file: '" SAMPLE_DH_TABLE "'}\n");
    driver_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{SIM_ARM_DRIVER, "--sim-config", sim}, dir + "/driver.out");
    ASSERT_TRUE(driver_->started());

    rclcpp::init(0, nullptr);
    node_ = std::make_shared<rclcpp::Node>("driver_process_test");
    executor_ = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
    executor_->add_node(node_);
    spinner_ = std::thread([] {executor_->spin();});
  }

  static void TearDownTestSuite()
  {
    executor_->cancel();
    spinner_.join();
    executor_.reset();
    node_.reset();
    rclcpp::shutdown();
    int status = driver_->stop(10s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << driver_->output();
    driver_.reset();
  }

  void SetUp() override
  {
    action_ = rclcpp_action::create_client<FJT>(node_, "/rm_65/follow_joint_trajectory");
    ASSERT_TRUE(action_->wait_for_action_server(20s)) << driver_->output();
    joint_sub_ = node_->create_subscription<sensor_msgs::msg::JointState>(
      "/joint_states", rclcpp::QoS(10).reliable(),
      [this](const sensor_msgs::msg::JointState::SharedPtr m) {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.push_back(*m);
        cv_.notify_all();
      });
    faults_sub_ = node_->create_subscription<std_msgs::msg::String>(
      "/sim_arm_driver/faults", rclcpp::QoS(1).reliable().transient_local(),
      [this](const std_msgs::msg::String::SharedPtr m) {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_echo_ = m->data;
        ++faults_reports_;
        cv_.notify_all();
      });
    faults_pub_ = node_->create_publisher<std_msgs::msg::String>(
      "/sim_arm_driver/set_faults", rclcpp::QoS(10).reliable());
    setFaults("{}");
    ASSERT_TRUE(waitUntil([this] {return !states_.empty();}, 10s));
  }

  bool waitUntil(const std::function<bool()> & pred, std::chrono::milliseconds timeout)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, pred);
  }

  /// Resets every switch, applies `yaml` and waits until the driver reports it in force.
  void setFaults(const std::string & yaml)
  {
    using velmarin_arm_sim::applyFaultYaml;
    const std::string expect = velmarin_arm_sim::describe(
      applyFaultYaml(applyFaultYaml(velmarin_arm_sim::FaultConfig(), kReset), yaml));
    // Wait for the subscription to match before publishing, so neither message is lost.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (faults_pub_->get_subscription_count() == 0 && std::chrono::steady_clock::now() < deadline) {
      waitUntil([] {return false;}, 50ms);
    }
    // The latched report of the switches in force comes first; only a report after it answers
    // this change (the switches may already read as wanted before the driver has applied it).
    ASSERT_TRUE(waitUntil([this] {return faults_reports_ > 0;}, 10s)) << "no latched report";
    std::size_t before = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      before = faults_reports_;
    }
    for (const std::string & text : {std::string(kReset), yaml}) {
      std_msgs::msg::String m;
      m.data = text;
      faults_pub_->publish(m);
    }
    ASSERT_TRUE(waitUntil([&] {return faults_reports_ > before && faults_echo_ == expect;}, 10s))
      << faults_echo_;
  }

  std::vector<double> currentJoints()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_.back().position;
  }

  /// Sends a goal; returns the handle (null when rejected), failing the test on a time-out.
  GoalHandle::SharedPtr send(const FJT::Goal & goal)
  {
    auto future = action_->async_send_goal(goal);
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no send-goal answer";
      return nullptr;
    }
    return future.get();
  }

  template<typename ServiceT>
  typename ServiceT::Response::SharedPtr call(
    const std::string & name, typename ServiceT::Request::SharedPtr req,
    std::chrono::milliseconds timeout)
  {
    auto client = node_->create_client<ServiceT>(name);
    if (!client->wait_for_service(10s)) {
      ADD_FAILURE() << name << " not available";
      return nullptr;
    }
    auto future = client->async_send_request(req);
    if (future.wait_for(timeout) != std::future_status::ready) {
      return nullptr;
    }
    return future.get();
  }

  static inline std::unique_ptr<ChildProcess> driver_;
  static inline std::string log_path_;
  static inline rclcpp::Node::SharedPtr node_;
  static inline std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  static inline std::thread spinner_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<sensor_msgs::msg::JointState> states_;  // guarded by mutex_
  std::string faults_echo_;                            // guarded by mutex_
  std::size_t faults_reports_ = 0;                     // guarded by mutex_
  rclcpp_action::Client<FJT>::SharedPtr action_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joint_sub_;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr faults_sub_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr faults_pub_;
};

}  // namespace

TEST_F(DriverProcess, DhServiceAnswersTheSampleTableInTheDriversFieldOrder)
{
  auto req = std::make_shared<velmarin_protocol::srv::ArmdhParas::Request>();
  req->request_flag = true;
  auto res = call<velmarin_protocol::srv::ArmdhParas>("/robot/get_DH_para_service", req, 5s);
  ASSERT_TRUE(res);
  const auto t = velmarin_arm_sim::loadDhTable(SAMPLE_DH_TABLE);
  EXPECT_EQ(res->dh_paras_1, t.alpha);
  EXPECT_EQ(res->dh_paras_2, t.a);
  EXPECT_EQ(res->dh_paras_3, t.theta_offset);
  EXPECT_EQ(res->dh_paras_4, t.d);
}

TEST_F(DriverProcess, GoalIsFollowedAlongTheLineToItsEnd)
{
  const std::vector<double> start = currentJoints();
  std::vector<double> target = start;
  for (std::size_t j = 0; j < target.size(); ++j) {
    target[j] += 0.1 * static_cast<double>(j + 1);
  }
  std::size_t first = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = states_.size();
  }
  auto handle = send(lineGoal(target, 1.0));
  ASSERT_TRUE(handle);
  auto result = action_->async_get_result(handle);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  const auto r = result.get();
  EXPECT_EQ(r.code, rclcpp_action::ResultCode::SUCCEEDED);
  EXPECT_EQ(r.result->error_code, FJT::Result::SUCCESSFUL);

  // The result and the joint states travel on separate topics, so the final state may still be
  // on its way when the result is in.
  const auto at_target = [&] {
      const auto & q = states_.back().position;
      for (std::size_t j = 0; j < target.size(); ++j) {
        if (std::abs(q[j] - target[j]) > 1e-9) {
          return false;
        }
      }
      return true;
    };
  EXPECT_TRUE(waitUntil(at_target, 5s)) << "joint 1 ends at " << currentJoints()[0];
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(states_.back().name, kJoints);
  // Every joint moves monotonically, and all stay on the straight line from start to goal.
  int moving = 0;
  for (std::size_t k = first + 1; k < states_.size(); ++k) {
    const auto & a = states_[k - 1].position;
    const auto & b = states_[k].position;
    for (std::size_t j = 0; j < b.size(); ++j) {
      EXPECT_GE(b[j], a[j] - 1e-12) << "state " << k << " joint " << j;
      const double s = (b[0] - start[0]) / (target[0] - start[0]);
      EXPECT_NEAR(b[j], start[j] + s * (target[j] - start[j]), 1e-9);
    }
    moving += b[0] > a[0] ? 1 : 0;
  }
  EXPECT_GT(moving, 20);  // about 100 joint states per second over one second of motion
}

TEST_F(DriverProcess, NewGoalPreemptsTheRunningOneAndCancelEndsAGoal)
{
  const std::vector<double> start = currentJoints();
  std::vector<double> far = start;
  far[0] += 1.0;
  auto first = send(lineGoal(far, 3.0));
  ASSERT_TRUE(first);
  auto first_result = action_->async_get_result(first);
  ASSERT_TRUE(waitUntil([&] {return states_.back().position[0] > start[0] + 0.05;}, 5s));
  auto second = send(lineGoal(start, 0.5));
  ASSERT_TRUE(second);
  ASSERT_EQ(first_result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first_result.get().code, rclcpp_action::ResultCode::ABORTED);
  auto second_result = action_->async_get_result(second);
  ASSERT_EQ(second_result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second_result.get().code, rclcpp_action::ResultCode::SUCCEEDED);

  auto third = send(lineGoal(far, 3.0));
  ASSERT_TRUE(third);
  auto third_result = action_->async_get_result(third);
  ASSERT_TRUE(waitUntil([&] {return states_.back().position[0] > start[0] + 0.05;}, 5s));
  auto cancel = action_->async_cancel_goal(third);
  ASSERT_EQ(cancel.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(third_result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(third_result.get().code, rclcpp_action::ResultCode::CANCELED);
  const double held = currentJoints()[0];
  EXPECT_LT(held, far[0] - 0.1);
}

TEST_F(DriverProcess, FaultSwitchesAndBadGoals)
{
  FJT::Goal wrong_names = lineGoal(std::vector<double>(6, 0.0), 0.3);
  wrong_names.trajectory.joint_names[2] = "elbow";
  FJT::Goal no_points = lineGoal(std::vector<double>(6, 0.0), 0.3);
  no_points.trajectory.points.clear();
  const FJT::Goal fine = lineGoal(std::vector<double>(6, 0.0), 0.3);
  struct Case
  {
    const char * faults;
    FJT::Goal goal;
    bool accepted;
    std::optional<rclcpp_action::ResultCode> code;  // none: no result may come
    std::int32_t error_code;
    double min_seconds;  // a result earlier than this after the send is a fault
  };
  const Case cases[] = {
    {"{}", wrong_names, true, rclcpp_action::ResultCode::ABORTED, FJT::Result::INVALID_JOINTS, 0},
    {"{}", no_points, true, rclcpp_action::ResultCode::ABORTED, FJT::Result::INVALID_GOAL, 0},
    {"goal_acceptance: reject_invalid", wrong_names, false, std::nullopt, 0, 0},
    {"goal_acceptance: reject", fine, false, std::nullopt, 0, 0},
    {"{trajectory_result: abort, abort_error_code: -5}", fine, true,
      rclcpp_action::ResultCode::ABORTED, FJT::Result::GOAL_TOLERANCE_VIOLATED, 0.1},
    {"result_delay: 1.0", fine, true, rclcpp_action::ResultCode::SUCCEEDED, 0, 1.25},
    {"trajectory_result: never", fine, true, std::nullopt, 0, 0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.faults);
    setFaults(c.faults);
    const auto sent = std::chrono::steady_clock::now();
    auto handle = send(c.goal);
    ASSERT_EQ(static_cast<bool>(handle), c.accepted);
    if (!handle) {
      continue;
    }
    auto result = action_->async_get_result(handle);
    if (!c.code) {
      // Twice the goal's duration plus a margin: long enough that a result would have come.
      EXPECT_EQ(result.wait_for(1500ms), std::future_status::timeout);
      continue;
    }
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const auto r = result.get();
    EXPECT_EQ(r.code, *c.code);
    EXPECT_EQ(r.result->error_code, c.error_code);
    EXPECT_GE(took, c.min_seconds);
  }
  // A goal left without result under "never" is pre-empted by the next goal like any other.
  setFaults("{}");
  auto next = send(fine);
  ASSERT_TRUE(next);
  auto next_result = action_->async_get_result(next);
  ASSERT_EQ(next_result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(next_result.get().code, rclcpp_action::ResultCode::SUCCEEDED);
}

TEST_F(DriverProcess, JointMoveAndForceServicesWithTheirSwitches)
{
  using velmarin_protocol::srv::OneObjectiveJoint;
  using ForceParas = velmarin_protocol::srv::ArmSingleForcePosCtrlParas;
  using std_srvs::srv::SetBool;

  // Arrives, then answers 0.
  auto movj = std::make_shared<OneObjectiveJoint::Request>();
  movj->joints = {0.2, -0.1, 0.3, 0.0, 0.1, 0.0};
  movj->speed_ratio = 0.5;
  movj->acc_ratio = 0.5;
  movj->dof = 6;
  auto moved = call<OneObjectiveJoint>("/robot/movj_service", movj, 10s);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->success, 0);
  ASSERT_TRUE(waitUntil([&] {return std::abs(states_.back().position[2] - 0.3) < 1e-9;}, 2s));

  setFaults("movj_error_code: 3");
  movj->joints = {0, 0, 0, 0, 0, 0};
  auto failed = call<OneObjectiveJoint>("/robot/movj_service", movj, 5s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->success, 3);
  EXPECT_NEAR(currentJoints()[2], 0.3, 1e-9);

  setFaults("silent_services: [movj]");
  EXPECT_FALSE(call<OneObjectiveJoint>("/robot/movj_service", movj, 1500ms));

  auto force = std::make_shared<ForceParas::Request>();
  force->force_frame = 1;
  force->force_direction = 2;
  force->force_size = 3.0f;
  force->error_length = 0.05f;
  auto on = std::make_shared<SetBool::Request>();
  on->data = true;
  struct ForceCase
  {
    const char * faults;
    bool paras_refused;
    bool switch_refused;
  };
  for (const ForceCase & c : {
      ForceCase{"{}", false, false},
      ForceCase{"refuse_force: true", true, true},
      // The switch alone: the parameters are taken, switching on is refused.
      ForceCase{"refused_services: [force_enable]", false, true}})
  {
    SCOPED_TRACE(c.faults);
    setFaults(c.faults);
    for (const char * name : {"/robot/force_p2p_service", "/robot/force_position_single_paras_service"}) {
      auto r = call<ForceParas>(name, force, 5s);
      ASSERT_TRUE(r) << name;
      EXPECT_EQ(r->success, !c.paras_refused) << name;
    }
    auto r = call<SetBool>("/robot/force_position_enable_service", on, 5s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->success, !c.switch_refused);
  }

  setFaults("{late_services: [force_p2p], service_delay: 1.0}");
  const auto sent = std::chrono::steady_clock::now();
  auto late = call<ForceParas>("/robot/force_p2p_service", force, 5s);
  ASSERT_TRUE(late);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 1s);
}

TEST_F(DriverProcess, TopicsMoveTheArmAndEveryRequestIsLoggedWithItsArrival)
{
  auto canfd = node_->create_publisher<std_msgs::msg::Float64MultiArray>(
    "/robot/movj_CANFD_topic", rclcpp::QoS(10).reliable());
  auto collision = node_->create_publisher<std_msgs::msg::Bool>(
    "/robot/collision_enable_topic", rclcpp::QoS(1).reliable());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((canfd->get_subscription_count() == 0 || collision->get_subscription_count() == 0) &&
    std::chrono::steady_clock::now() < deadline)
  {
    waitUntil([] {return false;}, 50ms);
  }
  std_msgs::msg::Float64MultiArray target;
  target.data = {0.05, 0.1, 0.15, 0.2, 0.25, 0.3};
  canfd->publish(target);
  std_msgs::msg::Bool enable;
  enable.data = true;
  collision->publish(enable);
  ASSERT_TRUE(waitUntil([&] {return std::abs(states_.back().position[5] - 0.3) < 1e-12;}, 5s));

  // The file is written line by line as requests arrive.
  std::vector<velmarin_arm_sim::RequestRecord> records;
  const auto until = std::chrono::steady_clock::now() + 5s;
  bool collision_seen = false;
  while (!collision_seen && std::chrono::steady_clock::now() < until) {
    records.clear();
    std::ifstream in(log_path_);
    std::string line;
    while (std::getline(in, line)) {
      velmarin_arm_sim::RequestRecord r;
      ASSERT_TRUE(velmarin_arm_sim::RequestLog::fromJson(line, r)) << line;
      records.push_back(r);
      collision_seen |= r.interface == "/robot/collision_enable_topic";
    }
    if (!collision_seen) {
      waitUntil([] {return false;}, 50ms);
    }
  }
  ASSERT_TRUE(collision_seen);
  bool canfd_seen = false;
  for (const auto & r : records) {
    if (r.interface == "/robot/movj_CANFD_topic") {
      canfd_seen = true;
      EXPECT_EQ(r.kind, "topic");
      EXPECT_NE(r.summary.find("0.29999999999999999"), std::string::npos) << r.summary;
    }
    EXPECT_GT(r.stamp, 0.0);
    EXPECT_GT(r.wall_time, 1.6e9);
  }
  EXPECT_TRUE(canfd_seen);
  // Arrival times never go backwards in the file.
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_LE(records[i - 1].wall_time, records[i].wall_time);
  }
}

TEST_F(DriverProcess, FaultsParameterSwitchesTooAndBadTextIsRefused)
{
  using rcl_interfaces::srv::SetParameters;
  auto set = [this](const std::string & text) {
      auto req = std::make_shared<SetParameters::Request>();
      rcl_interfaces::msg::Parameter p;
      p.name = "faults";
      p.value.type = rcl_interfaces::msg::ParameterType::PARAMETER_STRING;
      p.value.string_value = text;
      req->parameters.push_back(p);
      auto res = call<SetParameters>("/sim_arm_driver/set_parameters", req, 5s);
      return res && res->results.size() == 1 && res->results[0].successful;
    };
  ASSERT_TRUE(set("{movj_error_code: 5, refuse_force: true}"));
  const std::string expect = velmarin_arm_sim::describe(velmarin_arm_sim::applyFaultYaml(
      velmarin_arm_sim::FaultConfig(), "{movj_error_code: 5, refuse_force: true}"));
  ASSERT_TRUE(waitUntil([&] {return faults_echo_ == expect;}, 10s)) << faults_echo_;

  // Text the driver cannot apply leaves the switches as they were.
  ASSERT_TRUE(set("{movj_error_code: not_a_number}"));
  auto req = std::make_shared<velmarin_protocol::srv::ArmSingleForcePosCtrlParas::Request>();
  auto res = call<velmarin_protocol::srv::ArmSingleForcePosCtrlParas>(
    "/robot/force_p2p_service", req, 5s);
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->success);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(faults_echo_, expect);
}
