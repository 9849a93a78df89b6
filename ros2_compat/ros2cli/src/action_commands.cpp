#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>

#include "commands.hpp"
#include "ros_session.hpp"
#include "ros2cli/arguments.hpp"
#include "ros2cli/message_yaml.hpp"
#include "ros2cli/shutdown.hpp"

namespace ros2cli
{

namespace
{

constexpr auto kForever = std::chrono::hours(24 * 365);
using Uuid = std::array<uint8_t, 16>;

// Address of a named field of an introspected message.
void * field(const MessageMembers * members, void * message, const char * name)
{
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    if (std::strcmp(members->members_[i].name_, name) == 0) {
      return static_cast<char *>(message) + members->members_[i].offset_;
    }
  }
  throw TypeError(std::string("field '") + name + "' missing in " + type_name_of(members));
}

// unique_identifier_msgs/UUID holds one uint8[16] field; the array's bytes are contiguous.
Uuid read_uuid(const void * uuid_msg)
{
  Uuid out;
  std::memcpy(out.data(), uuid_msg, out.size());
  return out;
}

void write_uuid(void * uuid_msg, const Uuid & id)
{
  std::memcpy(uuid_msg, id.data(), id.size());
}

std::string hex(const Uuid & id)
{
  static const char * digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : id) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

const char * status_name(int8_t status)
{
  switch (status) {
    case 1: return "ACCEPTED";
    case 2: return "EXECUTING";
    case 3: return "CANCELING";
    case 4: return "SUCCEEDED";
    case 5: return "CANCELED";
    case 6: return "ABORTED";
    default: return "UNKNOWN";
  }
}

int action_list(const Args & args)
{
  ArgumentSpec spec;
  spec.flag("--show-types", {"-t"}).flag("--count-actions", {"-c"}).option("--spin-time", {"-s"})
  .flag("--no-daemon").flag("--use-sim-time");
  const ParsedArguments p = parse_arguments(args, spec);
  RosSession session("_ros2cli_" + std::to_string(::getpid()));
  session.wait_for_discovery(spin_time_option(p));
  const auto actions = session.actions();
  if (p.has("--count-actions")) {
    std::printf("%zu\n", actions.size());
    return 0;
  }
  for (const auto & kv : actions) {
    std::string types;
    for (const auto & t : kv.second) {
      types += (types.empty() ? "" : ", ") + t;
    }
    if (p.has("--show-types")) {
      std::printf("%s [%s]\n", kv.first.c_str(), types.c_str());
    } else {
      std::printf("%s\n", kv.first.c_str());
    }
  }
  return 0;
}

// YAML of a message with Humble's layout for goal, feedback and result blocks: the first line
// follows the heading's indent, the rest start at the margin.
void print_block(const char * heading, const char * indent, const MessageMembers * members,
  const void * message)
{
  std::printf("%s\n%s%s\n", heading, indent, message_to_yaml(members, message).c_str());
  std::fflush(stdout);
}

int action_send_goal(const Args & args)
{
  ArgumentSpec spec;
  spec.flag("--feedback", {"-f"}).flag("--use-sim-time").flag("--no-daemon");
  const ParsedArguments p = parse_arguments(args, spec);
  if (p.positional.size() != 3) {
    throw UsageError("the following arguments are required: action_name, action_type, goal");
  }
  const std::string action = absolute_name(p.positional[0]);
  ActionType type;
  ServiceType cancel_type;
  try {
    type = load_action_type(p.positional[1]);
    cancel_type = load_service_type("action_msgs/srv/CancelGoal");
  } catch (const TypeError & e) {
    return failure(std::string("The passed action type is invalid: ") + e.what());
  }
  const MessageMembers * send_req_m = type.send_goal.request.members;
  DynamicMessage send_req(send_req_m);
  void * goal = field(send_req_m, send_req.data(), "goal");
  try {
    fill_message_from_yaml(type.goal.members, goal, p.positional[2]);
  } catch (const ConversionError & e) {
    return failure(std::string("Failed to populate field: ") + e.what());
  }
  Uuid goal_id;
  {
    std::random_device rd;
    for (auto & b : goal_id) {
      b = static_cast<uint8_t>(rd());
    }
  }
  write_uuid(field(send_req_m, send_req.data(), "goal_id"), goal_id);

  RosSession session("_ros2cli_send_goal_" + std::to_string(::getpid()));
  GenericClient send_goal(session, action + "/_action/send_goal", type.send_goal);
  GenericClient get_result(session, action + "/_action/get_result", type.get_result);
  GenericClient cancel(session, action + "/_action/cancel_goal", cancel_type);

  const bool show_feedback = p.has("--feedback");
  std::mutex mutex;
  std::deque<dds::MessageHandle> feedback;
  const MessageMembers * fb_m = type.feedback_message.members;
  dds::Reader feedback_reader(session.domain(),
    dds::topic_to_dds(action + "/_action/feedback"),
    rclcpp::detail::cdr::dds_type_name(fb_m), fb_m, dds::MessageFactory::from_members(fb_m),
    qos_default(),
    [&](dds::ReceivedSample && s) {
      // Feedback of other goals on the same action is not ours to show.
      if (!show_feedback || read_uuid(field(fb_m, s.message.get(), "goal_id")) != goal_id) {
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        feedback.push_back(std::move(s.message));
      }
      session.notify();
    });
  const auto status_type = load_message_type("action_msgs/msg/GoalStatusArray");
  dds::Reader status_reader(session.domain(), dds::topic_to_dds(action + "/_action/status"),
    rclcpp::detail::cdr::dds_type_name(status_type.members), status_type.members,
    dds::MessageFactory::from_members(status_type.members), qos_action_status(),
    [](dds::ReceivedSample &&) {});
  session.announce(feedback_reader.gid(), true);
  session.announce(status_reader.gid(), true);

  auto server_ready = [&]() {
      return send_goal.server_ready() && get_result.server_ready() && cancel.server_ready() &&
             feedback_reader.matched_count() > 0 && status_reader.matched_count() > 0;
    };
  std::printf("Waiting for an action server to become available...\n");
  std::fflush(stdout);
  if (!session.wait_until(server_ready, kForever)) {
    return 1;
  }
  print_block("Sending goal:", "     ", type.goal.members, goal);

  std::string error;
  dds::MessageHandle accepted_reply = send_goal.call(send_req.data(), kForever, error);
  if (!accepted_reply) {
    return shutdown_requested() ? 1 : failure(error);
  }
  const MessageMembers * send_rep_m = type.send_goal.response.members;
  if (!*static_cast<const bool *>(field(send_rep_m, accepted_reply.get(), "accepted"))) {
    // Humble's words; the exit code tells a script that nothing was done.
    std::printf("Goal was rejected.\n");
    return 1;
  }
  std::printf("Goal accepted with ID: %s\n\n", hex(goal_id).c_str());
  std::fflush(stdout);

  const MessageMembers * get_req_m = type.get_result.request.members;
  DynamicMessage get_req(get_req_m);
  write_uuid(field(get_req_m, get_req.data(), "goal_id"), goal_id);
  const int64_t result_seq = get_result.send(get_req.data(), error);
  if (result_seq < 0) {
    return failure(error);
  }
  dds::MessageHandle result(nullptr, [](void *) {});
  while (!result) {
    std::deque<dds::MessageHandle> batch;
    session.wait_until([&]() {
        result = get_result.take_reply(result_seq);
        std::lock_guard<std::mutex> lock(mutex);
        return result != nullptr || !feedback.empty();
      }, kForever);
    {
      std::lock_guard<std::mutex> lock(mutex);
      batch.swap(feedback);
    }
    for (auto & f : batch) {
      print_block("Feedback:", "    ", type.feedback.members, field(fb_m, f.get(), "feedback"));
    }
    if (!result && shutdown_requested()) {
      // As Humble's tool does on Ctrl+C: ask the server to cancel the goal before leaving.
      std::printf("Canceling goal...\n");
      std::fflush(stdout);
      DynamicMessage cancel_req(cancel_type.request.members);
      void * info = field(cancel_type.request.members, cancel_req.data(), "goal_info");
      const auto info_m = nested_members(cancel_type.request.members->members_[0]);
      write_uuid(field(info_m, info, "goal_id"), goal_id);
      dds::MessageHandle reply = cancel.call(
        cancel_req.data(), std::chrono::seconds(5), error, false);
      if (!reply) {
        return failure("Failed to cancel goal: " + error);
      }
      const int8_t code = *static_cast<const int8_t *>(
        field(cancel_type.response.members, reply.get(), "return_code"));
      std::printf(code == 0 ? "Goal canceled.\n" : "Failed to cancel goal\n");
      return 1;
    }
  }
  const MessageMembers * get_rep_m = type.get_result.response.members;
  print_block("Result:", "    ", type.result.members, field(get_rep_m, result.get(), "result"));
  const int8_t status = *static_cast<const int8_t *>(field(get_rep_m, result.get(), "status"));
  std::printf("Goal finished with status: %s\n", status_name(status));
  // Only a goal that succeeded is a success for the caller.
  return status == 4 ? 0 : 1;
}

}  // namespace

int run_action(const Args & args)
{
  if (args.empty()) {
    throw UsageError("the following arguments are required: Call `ros2 action <command> -h` "
            "for more detailed usage.");
  }
  const Args rest(args.begin() + 1, args.end());
  if (args[0] == "list") {
    return action_list(rest);
  }
  if (args[0] == "send_goal") {
    return action_send_goal(rest);
  }
  throw UsageError("argument Call `ros2 action <command> -h` for more detailed usage.: invalid "
          "choice: '" + args[0] + "' (choose from 'list', 'send_goal')");
}

}  // namespace ros2cli
