// A small ROS peer for the tool's round-trip tests: a SetBool service, a FollowJointTrajectory
// action server that sends feedback, and a node with parameter services. It speaks the wire
// protocol through rclcpp's DDS layer, prints "ready" once every endpoint exists and runs until
// SIGINT or SIGTERM.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "action_msgs/msg/goal_status_array.hpp"
#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "rcl_interfaces/msg/parameter_type.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rclcpp/detail/dds.hpp"
#include "ros2cli/message_yaml.hpp"
#include "ros2cli/shutdown.hpp"
#include "ros2cli/type_support.hpp"
#include "std_srvs/srv/set_bool.hpp"

namespace dds = rclcpp::detail::dds;
namespace cdr = rclcpp::detail::cdr;
using ros2cli::ServiceType;

namespace
{

const char * kNodeName = "cli_test_peer";

// Woken on every graph change of the peer's participant.
std::mutex g_graph_mutex;
std::condition_variable g_graph_cv;

void graph_changed()
{
  std::lock_guard<std::mutex> lock(g_graph_mutex);
  g_graph_cv.notify_all();
}

// Waits until `ready()` or one second passes. A reply or feedback written before our writer
// matches the client's reader is lost; a Humble service waits the same way before replying.
void wait_graph(const std::function<bool()> & ready)
{
  std::unique_lock<std::mutex> lock(g_graph_mutex);
  g_graph_cv.wait_for(lock, std::chrono::seconds(1), ready);
}

rmw_qos_profile_t qos(size_t depth, bool transient = false)
{
  rmw_qos_profile_t q{};
  q.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  q.depth = depth;
  q.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
  q.durability = transient ? RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL :
    RMW_QOS_POLICY_DURABILITY_VOLATILE;
  return q;
}

struct Request
{
  dds::MessageHandle message;
  dds::SampleIdentity reply_to;
};

// Work queue filled on middleware threads and served by main().
class Inbox
{
public:
  void push(std::function<void()> job)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  // Runs queued jobs; returns at shutdown.
  void serve()
  {
    while (!ros2cli::shutdown_requested()) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Signals do not wake the condition variable: a slice bounds the delay.
        cv_.wait_for(lock, std::chrono::milliseconds(50), [&]() {return !jobs_.empty();});
        if (jobs_.empty()) {
          continue;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

class Server
{
public:
  using Handler = std::function<void(const void * request, void * response)>;

  Server(const std::shared_ptr<dds::Domain> & domain, Inbox & inbox, const std::string & name,
    const ServiceType & type, Handler handler)
  : domain_(domain), reply_topic_(dds::service_reply_to_dds(name)), type_(type),
    handler_(std::move(handler))
  {
    const auto * req = type.request.members;
    const auto * rep = type.response.members;
    writer_ = std::make_unique<dds::Writer>(domain, dds::service_reply_to_dds(name),
        cdr::dds_type_name(rep), rep, qos(10));
    reader_ = std::make_unique<dds::Reader>(domain, dds::service_request_to_dds(name),
        cdr::dds_type_name(req), req, dds::MessageFactory::from_members(req), qos(10),
        [this, &inbox](dds::ReceivedSample && s) {
          auto request = std::make_shared<Request>();
          request->message = std::move(s.message);
          request->reply_to = s.identity;
          if (s.related.known()) {
            request->reply_to.writer_guid = s.related.writer_guid;
          }
          inbox.push([this, request]() {answer(*request);});
        });
    domain->add_node_entity("/", kNodeName, writer_->gid(), false);
    domain->add_node_entity("/", kNodeName, reader_->gid(), true);
  }

  // Replies later (for requests answered when something else happens).
  void reply(const dds::SampleIdentity & to, const void * response)
  {
    // The client's reply reader is the GUID the request named.
    dds::Gid reader{};
    std::copy(to.writer_guid.begin(), to.writer_guid.end(), reader.begin());
    wait_graph([&]() {
        for (const auto & e : domain_->endpoints()) {
          if (e.is_reader && e.dds_topic == reply_topic_ && e.gid == reader) {
            return writer_->matched_count() > 0;
          }
        }
        return false;
      });
    writer_->write(response, &to);
  }

  std::function<void(const Request &)> deferred;

private:
  void answer(const Request & r)
  {
    if (deferred) {
      deferred(r);
      return;
    }
    ros2cli::DynamicMessage response(type_.response.members);
    handler_(r.message.get(), response.data());
    reply(r.reply_to, response.data());
  }

  std::shared_ptr<dds::Domain> domain_;
  std::string reply_topic_;
  ServiceType type_;
  Handler handler_;
  std::unique_ptr<dds::Writer> writer_;
  std::unique_ptr<dds::Reader> reader_;
};

}  // namespace

int main()
{
  ros2cli::install_shutdown_handlers();
  using FJT = control_msgs::action::FollowJointTrajectory;
  using rcl_interfaces::msg::ParameterType;
  using rcl_interfaces::msg::ParameterValue;

  const char * lo = std::getenv("ROS_LOCALHOST_ONLY");
  const char * id = std::getenv("ROS_DOMAIN_ID");
  auto domain = std::make_shared<dds::Domain>(
    id ? std::stoul(id) : 0, lo && std::string(lo) == "1", graph_changed);
  domain->start(domain);
  domain->add_node("/", kNodeName);
  Inbox inbox;

  // --- service: the response echoes the request.
  Server set_bool(domain, inbox, "/cli_test/set_bool",
    ros2cli::load_service_type("std_srvs/srv/SetBool"),
    [](const void * req, void * rep) {
      const auto & in = *static_cast<const std_srvs::srv::SetBool::Request *>(req);
      auto & out = *static_cast<std_srvs::srv::SetBool::Response *>(rep);
      out.success = in.data;
      out.message = in.data ? "switched on" : "switched off";
    });

  // --- parameters
  std::map<std::string, ParameterValue> params;
  {
    ParameterValue v;
    v.type = ParameterType::PARAMETER_DOUBLE;
    v.double_value = 1.5;
    params["speed"] = v;
    v = ParameterValue();
    v.type = ParameterType::PARAMETER_STRING;
    v.string_value = "arm";
    params["name"] = v;
    v = ParameterValue();
    v.type = ParameterType::PARAMETER_INTEGER_ARRAY;
    v.integer_array_value = {1, 2};
    params["ids"] = v;
  }
  const std::string node = std::string("/") + kNodeName;
  Server list(domain, inbox, node + "/list_parameters",
    ros2cli::load_service_type("rcl_interfaces/srv/ListParameters"),
    [&](const void *, void * rep) {
      auto & out = *static_cast<rcl_interfaces::srv::ListParameters::Response *>(rep);
      for (const auto & kv : params) {
        out.result.names.push_back(kv.first);
      }
    });
  Server get(domain, inbox, node + "/get_parameters",
    ros2cli::load_service_type("rcl_interfaces/srv/GetParameters"),
    [&](const void * req, void * rep) {
      const auto & in = *static_cast<const rcl_interfaces::srv::GetParameters::Request *>(req);
      auto & out = *static_cast<rcl_interfaces::srv::GetParameters::Response *>(rep);
      for (const auto & n : in.names) {
        auto it = params.find(n);
        out.values.push_back(it == params.end() ? ParameterValue() : it->second);
      }
    });
  Server set(domain, inbox, node + "/set_parameters",
    ros2cli::load_service_type("rcl_interfaces/srv/SetParameters"),
    [&](const void * req, void * rep) {
      const auto & in = *static_cast<const rcl_interfaces::srv::SetParameters::Request *>(req);
      auto & out = *static_cast<rcl_interfaces::srv::SetParameters::Response *>(rep);
      for (const auto & p : in.parameters) {
        rcl_interfaces::msg::SetParametersResult r;
        auto it = params.find(p.name);
        if (it != params.end() && it->second.type != p.value.type) {
          r.successful = false;
          r.reason = "Wrong parameter type, parameter {" + p.name + "} is of type {" +
            std::to_string(it->second.type) + "}";
        } else {
          params[p.name] = p.value;
          r.successful = true;
        }
        out.results.push_back(r);
      }
    });

  // --- action: accepts, sends two feedback messages, succeeds.
  const std::string action = "/cli_test/follow";
  const ros2cli::ActionType at =
    ros2cli::load_action_type("control_msgs/action/FollowJointTrajectory");
  const auto status_type = ros2cli::load_message_type("action_msgs/msg/GoalStatusArray");
  const auto cancel_type = ros2cli::load_service_type("action_msgs/srv/CancelGoal");
  dds::Writer feedback(domain, dds::topic_to_dds(action + "/_action/feedback"),
    cdr::dds_type_name(at.feedback_message.members), at.feedback_message.members, qos(10));
  dds::Writer status(domain, dds::topic_to_dds(action + "/_action/status"),
    cdr::dds_type_name(status_type.members), status_type.members, qos(1, true));
  Server cancel(domain, inbox, action + "/_action/cancel_goal", cancel_type,
    [](const void *, void *) {});
  std::map<std::array<uint8_t, 16>, FJT::Impl::GetResultService::Response> results;
  std::vector<std::pair<std::array<uint8_t, 16>, dds::SampleIdentity>> waiting;
  Server get_result(domain, inbox, action + "/_action/get_result", at.get_result,
    [](const void *, void *) {});
  get_result.deferred = [&](const Request & r) {
      const auto & in = *static_cast<const FJT::Impl::GetResultService::Request *>(
        r.message.get());
      auto it = results.find(in.goal_id.uuid);
      if (it != results.end()) {
        get_result.reply(r.reply_to, &it->second);
      } else {
        waiting.emplace_back(in.goal_id.uuid, r.reply_to);
      }
    };
  Server send_goal(domain, inbox, action + "/_action/send_goal", at.send_goal,
    [](const void *, void *) {});
  send_goal.deferred = [&](const Request & r) {
      const auto & in = *static_cast<const FJT::Impl::SendGoalService::Request *>(
        r.message.get());
      FJT::Impl::SendGoalService::Response accepted;
      accepted.accepted = true;
      send_goal.reply(r.reply_to, &accepted);
      action_msgs::msg::GoalStatusArray st;
      st.status_list.resize(1);
      st.status_list[0].goal_info.goal_id = in.goal_id;
      st.status_list[0].status = action_msgs::msg::GoalStatus::STATUS_EXECUTING;
      status.write(&st);
      wait_graph([&]() {return feedback.matched_count() > 0;});
      for (int i = 0; i < 2; ++i) {
        FJT::Impl::FeedbackMessage fb;
        fb.goal_id = in.goal_id;
        fb.feedback.joint_names = in.goal.trajectory.joint_names;
        fb.feedback.desired.positions.assign(in.goal.trajectory.joint_names.size(), i + 0.5);
        feedback.write(&fb);
      }
      FJT::Impl::GetResultService::Response res;
      res.status = action_msgs::msg::GoalStatus::STATUS_SUCCEEDED;
      res.result.error_code = 0;
      res.result.error_string =
        "moved " + std::to_string(in.goal.trajectory.joint_names.size()) + " joints";
      results[in.goal_id.uuid] = res;
      st.status_list[0].status = action_msgs::msg::GoalStatus::STATUS_SUCCEEDED;
      status.write(&st);
      for (auto w = waiting.begin(); w != waiting.end(); ) {
        if (w->first == in.goal_id.uuid) {
          get_result.reply(w->second, &res);
          w = waiting.erase(w);
        } else {
          ++w;
        }
      }
    };
  domain->add_node_entity("/", kNodeName, feedback.gid(), false);
  domain->add_node_entity("/", kNodeName, status.gid(), false);

  std::printf("ready\n");
  std::fflush(stdout);
  inbox.serve();
  domain->destroy();
  return 0;
}
