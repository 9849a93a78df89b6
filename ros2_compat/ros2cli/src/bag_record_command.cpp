#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commands.hpp"
#include "ros_session.hpp"
#include "ros2cli/arguments.hpp"
#include "ros2cli/bag_writer.hpp"
#include "ros2cli/shutdown.hpp"

namespace ros2cli
{

namespace
{

using namespace std::chrono_literals;

// The recorder never writes to stdout: the shell that starts it in the background hands its
// stdout (a pipe) to whoever reads the job's process id, and a line of ours would come first.
void log_info(const std::string & logger, const std::string & text)
{
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::fprintf(stderr, "[INFO] [%lld.%09lld] [%s]: %s\n", static_cast<long long>(ns / 1000000000),
    static_cast<long long>(ns % 1000000000), logger.c_str(), text.c_str());
}

std::string default_uri()
{
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "rosbag2_%Y_%m_%d-%H_%M_%S", &tm);
  return buf;
}

struct Pending
{
  int64_t topic_id;
  int64_t timestamp;
  std::vector<uint8_t> data;
};

class Recorder
{
public:
  Recorder(RosSession & session, SqliteBagWriter & bag, std::set<std::string> topics, bool all)
  : session_(session), bag_(bag), wanted_(std::move(topics)), all_(all) {}

  // Subscribes to every wanted topic that has a publisher now and is not recorded yet.
  void discover()
  {
    std::map<std::string, std::vector<dds::EndpointInfo>> publishers;
    for (const auto & e : session_.domain()->endpoints()) {
      if (e.is_reader || e.dds_topic.compare(0, 3, "rt/") != 0 ||
        e.dds_topic.find("/_action/") != std::string::npos)
      {
        continue;
      }
      publishers[e.dds_topic.substr(2)].push_back(e);
    }
    for (const auto & kv : publishers) {
      const std::string & topic = kv.first;
      if (readers_.count(topic) || (!all_ && !wanted_.count(topic))) {
        continue;
      }
      subscribe(topic, kv.second);
    }
  }

  // Writes what arrived; true when something was written.
  bool drain()
  {
    std::deque<Pending> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.swap(queue_);
    }
    for (const auto & m : batch) {
      bag_.write(m.topic_id, m.timestamp, m.data.data(), m.data.size());
    }
    return !batch.empty();
  }

  bool has_pending()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return !queue_.empty();
  }

  // Ends every subscription; nothing is queued after this returns.
  void stop()
  {
    readers_.clear();
  }

private:
  void subscribe(const std::string & topic, const std::vector<dds::EndpointInfo> & pubs)
  {
    const std::string ros_type = dds::dds_type_to_ros(pubs.front().dds_type);
    if (ros_type.empty()) {
      return;
    }
    // Match every publisher: reliable only if all of them are, transient local likewise.
    bool all_reliable = true;
    bool all_transient = true;
    std::vector<OfferedQos> offered;
    for (const auto & e : pubs) {
      all_reliable &= e.qos.reliability == RMW_QOS_POLICY_RELIABILITY_RELIABLE;
      all_transient &= e.qos.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
      offered.push_back({static_cast<int>(e.qos.reliability), static_cast<int>(e.qos.durability)});
    }
    rmw_qos_profile_t qos = qos_default();
    qos.depth = 1000;
    qos.reliability = all_reliable ? RMW_QOS_POLICY_RELIABILITY_RELIABLE :
      RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
    qos.durability = all_transient ? RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL :
      RMW_QOS_POLICY_DURABILITY_VOLATILE;

    const int64_t id = bag_.add_topic({topic, ros_type, "cdr", offered_qos_profiles_yaml(offered)});
    auto reader = std::make_unique<dds::Reader>(
      session_.domain(), dds::topic_to_dds(topic), pubs.front().dds_type, nullptr,
      dds::MessageFactory{}, qos,
      [this, id](dds::ReceivedSample && s) {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch()).count();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          queue_.push_back({id, now, std::move(s.serialized)});
        }
        session_.notify();
      });
    session_.announce(reader->gid(), true);
    readers_[topic] = std::move(reader);
    log_info("rosbag2_recorder", "Subscribed to topic '" + topic + "'");
  }

  RosSession & session_;
  SqliteBagWriter & bag_;
  std::set<std::string> wanted_;
  bool all_;
  std::mutex mutex_;
  std::deque<Pending> queue_;
  // Last member: its callbacks use the queue above until the readers are gone.
  std::map<std::string, std::unique_ptr<dds::Reader>> readers_;
};

}  // namespace

int run_bag_record(const Args & args)
{
  // Whatever a library might print goes where our log goes, never into the pipe that carried
  // the job's pid (see log_info).
  if (::fcntl(2, F_GETFD) != -1) {
    std::fflush(stdout);
    ::dup2(2, 1);
  }
  ArgumentSpec spec;
  spec.option("--output", {"-o"}).flag("--all", {"-a"}).option("--storage", {"-s"})
  .flag("--include-hidden-topics").flag("--no-discovery").option("--polling-interval", {"-p"})
  .option("--max-cache-size").flag("--use-sim-time");
  const ParsedArguments p = parse_arguments(args, spec);
  const bool all = p.has("--all");
  if (all && !p.positional.empty()) {
    return failure("[ERROR] [ros2bag]: Must specify only one option out of topics, --regex or "
             "--all");
  }
  if (!all && p.positional.empty()) {
    return failure("[ERROR] [ros2bag]: Invalid choice: Must specify topic(s), --regex or --all");
  }
  if (auto s = p.value("--storage"); s && *s != "sqlite3") {
    return failure("[ERROR] [ros2bag]: Unsupported storage id '" + *s + "' (only sqlite3)");
  }
  const auto polling = std::chrono::milliseconds(p.integer("--polling-interval", 100));
  std::set<std::string> topics;
  for (const auto & t : p.positional) {
    topics.insert(absolute_name(t));
  }
  const std::string uri = p.value("--output").value_or(default_uri());

  std::unique_ptr<SqliteBagWriter> bag;
  try {
    bag = std::make_unique<SqliteBagWriter>(uri);
  } catch (const BagError & e) {
    return failure(std::string("[ERROR] [ros2bag]: ") + e.what());
  }
  log_info("rosbag2_storage", "Opened database '" + bag->database_path() + "' for READ_WRITE.");

  int rc = 0;
  try {
    // A stop request that came during start-up still ends in a complete, empty bag.
    if (!shutdown_requested()) {
      RosSession session("rosbag2_recorder");
      Recorder recorder(session, *bag, topics, all);
      log_info("rosbag2_recorder", "Listening for topics...");
      // Commits at most every flush period, and also once the topics fall silent, so that the
      // directory on disk always catches up with what was received.
      constexpr auto kFlushPeriod = 250ms;
      auto last_flush = std::chrono::steady_clock::now();
      auto next_discovery = last_flush;
      bool dirty = false;
      while (!shutdown_requested()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= next_discovery) {
          recorder.discover();
          next_discovery = now + polling;
        }
        dirty |= recorder.drain();
        now = std::chrono::steady_clock::now();
        if (dirty && now - last_flush >= kFlushPeriod) {
          bag->flush();
          last_flush = now;
          dirty = false;
        }
        auto wake = next_discovery;
        if (dirty) {
          wake = std::min(wake, last_flush + kFlushPeriod);
        }
        session.wait_until([&]() {return recorder.has_pending();},
          std::max(wake - std::chrono::steady_clock::now(),
          std::chrono::steady_clock::duration(1ms)));
      }
      recorder.stop();
      recorder.drain();
    }
    bag->close();
  } catch (const std::exception & e) {
    std::fprintf(stderr, "[ERROR] [ros2bag]: %s\n", e.what());
    rc = 1;
    try {
      bag->close();
    } catch (const std::exception & e2) {
      std::fprintf(stderr, "[ERROR] [ros2bag]: %s\n", e2.what());
    }
  }
  const BagMetadata m = bag->metadata();
  log_info("rosbag2_recorder", "Recording stopped: " + std::to_string(m.message_count) +
    " messages in '" + uri + "'");
  return rc;
}

}  // namespace ros2cli
