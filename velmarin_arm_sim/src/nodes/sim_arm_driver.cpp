// Simulated arm driver: the DH-table, joint-move and force-control services, the joint-streaming
// and collision topics, joint states, and a FollowJointTrajectory controller, with failure
// switches for testing the node's error paths.

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <ament_index_cpp/get_package_share_directory.hpp>
#include <control_msgs/action/follow_joint_trajectory.hpp>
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

#include "command_line.hpp"
#include "spin_until_stopped.hpp"
#include "velmarin_arm_sim/dh_kinematics.hpp"
#include "velmarin_arm_sim/request_log.hpp"
#include "velmarin_arm_sim/sim_config.hpp"
#include "velmarin_arm_sim/trajectory_controller.hpp"

namespace velmarin_arm_sim
{
namespace
{

using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
using GoalHandle = rclcpp_action::ServerGoalHandle<FollowJointTrajectory>;
using ArmdhParas = velmarin_protocol::srv::ArmdhParas;
using OneObjectiveJoint = velmarin_protocol::srv::OneObjectiveJoint;
using ForceParas = velmarin_protocol::srv::ArmSingleForcePosCtrlParas;
using SetBool = std_srvs::srv::SetBool;

double seconds(const builtin_interfaces::msg::Duration & d)
{
  return static_cast<double>(d.sec) + static_cast<double>(d.nanosec) * 1e-9;
}

double seconds(const builtin_interfaces::msg::Time & t)
{
  return static_cast<double>(t.sec) + static_cast<double>(t.nanosec) * 1e-9;
}

JointTrajectory fromMessage(const trajectory_msgs::msg::JointTrajectory & msg)
{
  JointTrajectory t;
  t.start_time = seconds(msg.header.stamp);
  t.joint_names = msg.joint_names;
  for (const auto & p : msg.points) {
    TrajectoryPoint q;
    q.positions = p.positions;
    q.velocities = p.velocities;
    q.accelerations = p.accelerations;
    q.time_from_start = seconds(p.time_from_start);
    t.points.push_back(std::move(q));
  }
  return t;
}

std::string joinNames(const std::vector<std::string> & names)
{
  std::string s = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    s += (i ? ", " : "") + names[i];
  }
  return s + "]";
}

DhTable loadSampleDhTable(const std::string & configured)
{
  std::string path = configured;
  if (path.empty()) {
    path = ament_index_cpp::get_package_share_directory("rm_description") +
      "/config/dh_table.yaml";
  }
  return loadDhTable(path);
}

}  // namespace

class SimArmDriver : public rclcpp::Node
{
public:
  SimArmDriver(const DriverConfig & config, const DhTable & dh)
  : rclcpp::Node("sim_arm_driver"),
    config_(config),
    dh_(dh),
    controller_(config.joint_names, config.initial_positions, config.max_joint_speed),
    log_(config.request_log)
  {
    controller_.setFaults(config.faults);
    if (!config.request_log.empty() && !log_.fileOpen()) {
      RCLCPP_WARN(get_logger(), "cannot open the request log '%s'", config.request_log.c_str());
    }
    // The switches can be changed at run time: as a parameter (ros2 param set) or a message.
    faults_text_ = declare_parameter<std::string>("faults", "");

    const rclcpp::QoS reliable = rclcpp::QoS(10).reliable();
    joint_state_pub_ = create_publisher<sensor_msgs::msg::JointState>(
      config.joint_states_topic, reliable);
    request_pub_ = create_publisher<std_msgs::msg::String>("~/requests", rclcpp::QoS(100).reliable());
    // The switches in force, latched, so a test can wait until a change has been applied.
    faults_pub_ = create_publisher<std_msgs::msg::String>(
      "~/faults", rclcpp::QoS(1).reliable().transient_local());
    publishFaults();
    faults_sub_ = create_subscription<std_msgs::msg::String>(
      "~/set_faults", rclcpp::QoS(10).reliable(),
      [this](const std_msgs::msg::String::SharedPtr msg) {applyFaults(msg->data, "topic");});

    dh_srv_ = create_service<ArmdhParas>("/robot/get_DH_para_service",
        [this](std::shared_ptr<rclcpp::Service<ArmdhParas>> srv,
        std::shared_ptr<rmw_request_id_t> header, std::shared_ptr<ArmdhParas::Request> req) {
          onDh(srv, header, req);
        });
    movj_srv_ = create_service<OneObjectiveJoint>("/robot/movj_service",
        [this](std::shared_ptr<rclcpp::Service<OneObjectiveJoint>> srv,
        std::shared_ptr<rmw_request_id_t> header, std::shared_ptr<OneObjectiveJoint::Request> req) {
          onMovj(srv, header, req);
        });
    force_enable_srv_ = create_service<SetBool>("/robot/force_position_enable_service",
        [this](std::shared_ptr<rclcpp::Service<SetBool>> srv,
        std::shared_ptr<rmw_request_id_t> header, std::shared_ptr<SetBool::Request> req) {
          onForceEnable(srv, header, req);
        });
    force_paras_srv_ = create_service<ForceParas>("/robot/force_position_single_paras_service",
        [this](std::shared_ptr<rclcpp::Service<ForceParas>> srv,
        std::shared_ptr<rmw_request_id_t> header, std::shared_ptr<ForceParas::Request> req) {
          onForceParas(srv, header, req, "/robot/force_position_single_paras_service",
          driver_service::FORCE_PARAS);
        });
    force_p2p_srv_ = create_service<ForceParas>("/robot/force_p2p_service",
        [this](std::shared_ptr<rclcpp::Service<ForceParas>> srv,
        std::shared_ptr<rmw_request_id_t> header, std::shared_ptr<ForceParas::Request> req) {
          onForceParas(srv, header, req, "/robot/force_p2p_service", driver_service::FORCE_P2P);
        });

    canfd_sub_ = create_subscription<std_msgs::msg::Float64MultiArray>(
      "/robot/movj_CANFD_topic", reliable,
      [this](const std_msgs::msg::Float64MultiArray::SharedPtr msg) {
        record("/robot/movj_CANFD_topic", "topic", "data=" + formatList(msg->data));
        if (!controller_.streamTarget(msg->data, nowSeconds())) {
          RCLCPP_WARN(get_logger(), "streamed target of %zu values ignored (the arm has %zu joints)",
          msg->data.size(), controller_.jointNames().size());
        }
      });
    collision_enable_sub_ = create_subscription<std_msgs::msg::Bool>(
      "/robot/collision_enable_topic", reliable,
      [this](const std_msgs::msg::Bool::SharedPtr msg) {
        record("/robot/collision_enable_topic", "topic",
        std::string("data=") + (msg->data ? "true" : "false"));
      });
    collision_sensitivity_sub_ = create_subscription<std_msgs::msg::Float64MultiArray>(
      "/robot/set_collision_sensitivity_topic", reliable,
      [this](const std_msgs::msg::Float64MultiArray::SharedPtr msg) {
        record("/robot/set_collision_sensitivity_topic", "topic", "data=" + formatList(msg->data));
      });

    action_server_ = rclcpp_action::create_server<FollowJointTrajectory>(
      this, config.action_name,
      [this](const rclcpp_action::GoalUUID &, std::shared_ptr<const FollowJointTrajectory::Goal> goal) {
        return onGoal(*goal);
      },
      [this](const std::shared_ptr<GoalHandle> handle) {return onCancel(handle);},
      [this](const std::shared_ptr<GoalHandle> handle) {onAccepted(handle);});

    const auto period = std::chrono::duration<double>(1.0 / config.joint_state_rate);
    timer_ = create_wall_timer(
      std::chrono::duration_cast<std::chrono::nanoseconds>(period), [this]() {tick();});

    RCLCPP_INFO(get_logger(), "arm driver ready: joints %s, action '%s', joint states on '%s'",
      joinNames(config.joint_names).c_str(), config.action_name.c_str(),
      config.joint_states_topic.c_str());
    RCLCPP_INFO(get_logger(), "faults: %s", describe(controller_.faults()).c_str());
  }

private:
  struct DeferredAnswer
  {
    double due = 0.0;
    std::function<void()> send;
  };
  template<typename ServiceT>
  struct PendingMove
  {
    std::shared_ptr<rclcpp::Service<ServiceT>> service;
    std::shared_ptr<rmw_request_id_t> header;
  };

  double nowSeconds() {return now().seconds();}

  void record(const std::string & interface, const std::string & kind, const std::string & summary)
  {
    RequestRecord r;
    r.stamp = nowSeconds();
    r.wall_time = std::chrono::duration<double>(
      std::chrono::system_clock::now().time_since_epoch()).count();
    r.interface = interface;
    r.kind = kind;
    r.summary = summary;
    std_msgs::msg::String line;
    line.data = log_.add(r);
    request_pub_->publish(line);
    RCLCPP_INFO(get_logger(), "%s %s: %s", kind.c_str(), interface.c_str(), summary.c_str());
  }

  void applyFaults(const std::string & text, const char * source)
  {
    try {
      controller_.setFaults(applyFaultYaml(controller_.faults(), text));
      RCLCPP_INFO(get_logger(), "faults changed by %s: %s", source,
        describe(controller_.faults()).c_str());
      publishFaults();
    } catch (const FaultConfigError & e) {
      RCLCPP_ERROR(get_logger(), "faults from %s refused: %s", source, e.what());
    }
  }

  void publishFaults()
  {
    std_msgs::msg::String msg;
    msg.data = describe(controller_.faults());
    faults_pub_->publish(msg);
  }

  /// True when the force-control service `short_name` is to answer with a refusal.
  bool refusesForce(const char * short_name) const
  {
    const FaultConfig f = controller_.faults();
    return f.refuse_force || f.behaviourOf(short_name) == ServiceBehaviour::Refuse;
  }

  /// Queues or sends an answer according to the service's failure switch.
  void answer(const char * short_name, std::function<void()> send)
  {
    const FaultConfig f = controller_.faults();
    switch (f.behaviourOf(short_name)) {
      case ServiceBehaviour::Silent:
        RCLCPP_WARN(get_logger(), "fault: leaving the %s request unanswered", short_name);
        return;
      case ServiceBehaviour::Late:
        deferred_.push_back({nowSeconds() + f.service_delay, std::move(send)});
        return;
      case ServiceBehaviour::Answer:
      case ServiceBehaviour::Refuse:
        send();
        return;
    }
  }

  void onDh(
    std::shared_ptr<rclcpp::Service<ArmdhParas>> srv, std::shared_ptr<rmw_request_id_t> header,
    std::shared_ptr<ArmdhParas::Request> req)
  {
    record("/robot/get_DH_para_service", "service",
      std::string("request_flag=") + (req->request_flag ? "true" : "false"));
    answer(driver_service::DH, [this, srv, header]() {
        ArmdhParas::Response res;
        // The driver's field order: the third array carries the theta offsets, the fourth d.
        res.dh_paras_1 = dh_.alpha;
        res.dh_paras_2 = dh_.a;
        res.dh_paras_3 = dh_.theta_offset;
        res.dh_paras_4 = dh_.d;
        srv->send_response(*header, res);
      });
  }

  void onMovj(
    std::shared_ptr<rclcpp::Service<OneObjectiveJoint>> srv,
    std::shared_ptr<rmw_request_id_t> header, std::shared_ptr<OneObjectiveJoint::Request> req)
  {
    std::ostringstream s;
    s << "joints=" << formatList(req->joints) << " speed_ratio=" << req->speed_ratio
      << " acc_ratio=" << req->acc_ratio << " dof=" << req->dof;
    record("/robot/movj_service", "service", s.str());
    if (controller_.faults().behaviourOf(driver_service::MOVJ) == ServiceBehaviour::Silent) {
      RCLCPP_WARN(get_logger(), "fault: leaving the movj request unanswered, the arm stays");
      return;
    }
    std::vector<double> target = req->joints;
    // A joint count that disagrees with the array is refused like a wrong-sized target.
    if (req->dof != static_cast<std::int32_t>(req->joints.size())) {
      target.clear();
    }
    const std::uint64_t id = controller_.startJointMove(target, req->speed_ratio, nowSeconds());
    pending_moves_[id] = {srv, header};
  }

  void onForceEnable(
    std::shared_ptr<rclcpp::Service<SetBool>> srv, std::shared_ptr<rmw_request_id_t> header,
    std::shared_ptr<SetBool::Request> req)
  {
    record("/robot/force_position_enable_service", "service",
      std::string("data=") + (req->data ? "true" : "false"));
    const bool refuse = refusesForce(driver_service::FORCE_ENABLE);
    const bool on = req->data;
    answer(driver_service::FORCE_ENABLE, [this, srv, header, refuse, on]() {
        SetBool::Response res;
        res.success = !refuse;
        if (!refuse) {
          force_control_on_ = on;
        }
        res.message = refuse ? "force control switch refused (simulated fault)" :
        (on ? "force control on" : "force control off");
        srv->send_response(*header, res);
      });
  }

  void onForceParas(
    std::shared_ptr<rclcpp::Service<ForceParas>> srv, std::shared_ptr<rmw_request_id_t> header,
    std::shared_ptr<ForceParas::Request> req, const char * name, const char * short_name)
  {
    std::ostringstream s;
    s << "force_frame=" << req->force_frame << " force_direction=" << req->force_direction
      << " force_size=" << req->force_size << " error_length=" << req->error_length;
    record(name, "service", s.str());
    const bool refuse = refusesForce(short_name);
    answer(short_name, [srv, header, refuse]() {
        ForceParas::Response res;
        res.success = !refuse;
        srv->send_response(*header, res);
      });
  }

  rclcpp_action::GoalResponse onGoal(const FollowJointTrajectory::Goal & goal)
  {
    const JointTrajectory t = fromMessage(goal.trajectory);
    std::ostringstream s;
    s << "joint_names=" << joinNames(t.joint_names) << " points=" << t.points.size();
    if (!t.points.empty()) {
      s << " duration=" << t.points.back().time_from_start
        << " last=" << formatList(t.points.back().positions);
    }
    record(config_.action_name, "action_goal", s.str());
    const bool accept = controller_.acceptGoal(t, nowSeconds());
    if (!accept) {
      RCLCPP_WARN(get_logger(), "goal rejected");
    }
    return accept ? rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE :
           rclcpp_action::GoalResponse::REJECT;
  }

  rclcpp_action::CancelResponse onCancel(const std::shared_ptr<GoalHandle> handle)
  {
    record(config_.action_name, "action_cancel", "");
    for (const auto & kv : goals_) {
      if (kv.second == handle) {
        // The outcome is sent from the next tick, once the goal is in its canceling state.
        return controller_.cancelGoal(kv.first, nowSeconds()) ?
               rclcpp_action::CancelResponse::ACCEPT : rclcpp_action::CancelResponse::REJECT;
      }
    }
    return rclcpp_action::CancelResponse::REJECT;
  }

  void onAccepted(const std::shared_ptr<GoalHandle> handle)
  {
    const std::uint64_t id = next_goal_id_++;
    goals_[id] = handle;
    controller_.startGoal(id, fromMessage(handle->get_goal()->trajectory), nowSeconds());
  }

  void finishGoal(const GoalOutcome & o)
  {
    const auto it = goals_.find(o.goal_id);
    if (it == goals_.end()) {
      return;
    }
    const std::shared_ptr<GoalHandle> handle = it->second;
    goals_.erase(it);
    if (!handle->is_active()) {
      return;
    }
    auto result = std::make_shared<FollowJointTrajectory::Result>();
    result->error_code = o.error_code;
    result->error_string = o.error_string;
    const char * how = "succeeded";
    if (o.end == GoalEnd::Canceled && handle->is_canceling()) {
      handle->canceled(result);
      how = "canceled";
    } else if (o.end == GoalEnd::Succeeded) {
      handle->succeed(result);
    } else {
      handle->abort(result);
      how = "aborted";
    }
    RCLCPP_INFO(get_logger(), "goal %llu %s, error_code %d %s",
      static_cast<unsigned long long>(o.goal_id), how, o.error_code, o.error_string.c_str());
  }

  void tick()
  {
    const double now_s = nowSeconds();
    std::string text;
    if (get_parameter("faults", text) && text != faults_text_) {
      faults_text_ = text;
      applyFaults(text, "parameter");
    }

    const TrajectoryController::Events events = controller_.update(now_s);
    // The state a motion ended in goes out before its result or answer, as a real driver's
    // state stream would show it, so a client reading the states on a result sees the end pose.
    const ArmSnapshot arm = controller_.snapshot();
    sensor_msgs::msg::JointState js;
    js.header.stamp = now();
    js.name = controller_.jointNames();
    js.position = arm.positions;
    js.velocity = arm.velocities;
    joint_state_pub_->publish(js);

    for (const auto & o : events.outcomes) {
      finishGoal(o);
    }
    for (const auto & m : events.joint_moves) {
      const auto it = pending_moves_.find(m.move_id);
      if (it == pending_moves_.end()) {
        continue;
      }
      auto pending = it->second;
      pending_moves_.erase(it);
      const JointMoveAnswer a = m;
      auto send = [pending, a]() {
          OneObjectiveJoint::Response res;
          res.success = a.success;
          res.message = a.message;
          pending.service->send_response(*pending.header, res);
        };
      answer(driver_service::MOVJ, send);
    }
    for (auto it = deferred_.begin(); it != deferred_.end(); ) {
      if (it->due <= now_s) {
        it->send();
        it = deferred_.erase(it);
      } else {
        ++it;
      }
    }

    if (arm.active_goal) {
      const auto it = goals_.find(*arm.active_goal);
      if (it != goals_.end() && it->second->is_executing()) {
        auto fb = std::make_shared<FollowJointTrajectory::Feedback>();
        fb->header.stamp = js.header.stamp;
        fb->joint_names = js.name;
        fb->desired.positions = arm.desired_positions;
        fb->desired.velocities = arm.desired_velocities;
        fb->actual.positions = arm.positions;
        fb->actual.velocities = arm.velocities;
        fb->error.positions.resize(arm.positions.size());
        fb->error.velocities.resize(arm.positions.size());
        for (std::size_t j = 0; j < arm.positions.size(); ++j) {
          fb->error.positions[j] = arm.desired_positions[j] - arm.positions[j];
          fb->error.velocities[j] = arm.desired_velocities[j] - arm.velocities[j];
        }
        it->second->publish_feedback(fb);
      }
    }
  }

  const DriverConfig config_;
  const DhTable dh_;
  TrajectoryController controller_;
  RequestLog log_;
  std::string faults_text_;
  bool force_control_on_ = false;

  // Touched only by callbacks of this node's single-threaded executor.
  std::map<std::uint64_t, std::shared_ptr<GoalHandle>> goals_;
  std::uint64_t next_goal_id_ = 1;
  std::map<std::uint64_t, PendingMove<OneObjectiveJoint>> pending_moves_;
  std::vector<DeferredAnswer> deferred_;

  rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr joint_state_pub_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr request_pub_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr faults_pub_;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr faults_sub_;
  rclcpp::Service<ArmdhParas>::SharedPtr dh_srv_;
  rclcpp::Service<OneObjectiveJoint>::SharedPtr movj_srv_;
  rclcpp::Service<SetBool>::SharedPtr force_enable_srv_;
  rclcpp::Service<ForceParas>::SharedPtr force_paras_srv_;
  rclcpp::Service<ForceParas>::SharedPtr force_p2p_srv_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr canfd_sub_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr collision_enable_sub_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr collision_sensitivity_sub_;
  rclcpp_action::Server<FollowJointTrajectory>::SharedPtr action_server_;
  rclcpp::TimerBase::SharedPtr timer_;
};

}  // namespace velmarin_arm_sim

int main(int argc, char ** argv)
{
  using namespace velmarin_arm_sim;
  const SimCommandLine cl = parseSimCommandLine(argc, argv, "--faults");
  if (!cl.error.empty()) {
    std::fprintf(stderr, "sim_arm_driver: %s\n", cl.error.c_str());
    return 2;
  }
  DriverConfig config;
  DhTable dh;
  try {
    config = loadDriverConfig(cl.node_config_files, cl.sim_config_file);
    if (!cl.extra.empty()) {
      config.faults = applyFaultYaml(config.faults, cl.extra);
    }
    dh = loadSampleDhTable(config.dh_table_file);
    if (dh.joints() != config.joint_names.size()) {
      throw std::runtime_error("the DH table has " + std::to_string(dh.joints()) +
              " joints, the driver " + std::to_string(config.joint_names.size()));
    }
  } catch (const std::exception & e) {
    std::fprintf(stderr, "sim_arm_driver: %s\n", e.what());
    return 2;
  }
  std::vector<const char *> args;
  for (const auto & a : cl.ros_args) {
    args.push_back(a.c_str());
  }
  rclcpp::init(static_cast<int>(args.size()), args.data());
  return spinUntilStopped("sim_arm_driver", [&]() {
             return std::make_shared<SimArmDriver>(config, dh);
           });
}
