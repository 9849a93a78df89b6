// `ros2 bag record` started and stopped exactly as the node does it: through /bin/sh as a
// background job whose pid the shell echoes into a pipe, then SIGINT to that pid.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.hpp"
#include "rclcpp/detail/dds.hpp"
#include "ros2cli/bag_writer.hpp"
#include "ros2cli/message_yaml.hpp"
#include "ros2cli/type_support.hpp"
#include "std_msgs/msg/int32.hpp"
#include "std_msgs/msg/string.hpp"

namespace fs = std::filesystem;
namespace dds = rclcpp::detail::dds;

namespace
{

using namespace std::chrono_literals;

// The node's command, built the same way: no blank between the last topic and "&".
pid_t start_recorder_like_the_node(const std::string & dir, const std::vector<std::string> & topics)
{
  std::string cmd = "{ ros2 bag record -o " + dir;
  for (const auto & t : topics) {
    cmd += " " + t;
  }
  cmd += "& echo $!; } ";
  FILE * pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) {
    return -1;
  }
  char line[1035];
  pid_t pid = -1;
  if (std::fgets(line, sizeof(line), pipe)) {
    pid = static_cast<pid_t>(std::stoi(line));
  }
  ::pclose(pipe);
  return pid;
}

// True once `pid` runs the tool and has a handler for `sig` (the kernel's SigCgt mask in /proc),
// false at the deadline. Before that moment a SIGINT is lost: the shell starts background jobs
// with it ignored. Until the exec, the pid is a copy of the shell with the shell's handlers.
bool wait_for_handler(pid_t pid, int sig, std::chrono::milliseconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  const fs::path tool = fs::canonical(ROS2_EXECUTABLE);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != tool) {
      std::this_thread::yield();
      continue;
    }
    FILE * f = std::fopen(path.c_str(), "r");
    if (!f) {
      return false;
    }
    char line[256];
    unsigned long long mask = 0;
    while (std::fgets(line, sizeof(line), f)) {
      if (std::sscanf(line, "SigCgt: %llx", &mask) == 1) {
        break;
      }
    }
    std::fclose(f);
    if (mask & (1ull << (sig - 1))) {
      return true;
    }
    std::this_thread::yield();
  }
  return false;
}

class BagRecord : public ::testing::Test
{
protected:
  void SetUp() override
  {
    root_ = fs::temp_directory_path() / ("ros2cli_record_" + std::to_string(::getpid()) + "_" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The shell finds `ros2` on PATH, as the node's does.
    const std::string exe_dir = fs::path(ROS2_EXECUTABLE).parent_path().string();
    const char * path = std::getenv("PATH");
    ::setenv("PATH", (exe_dir + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  void TearDown() override {fs::remove_all(root_);}

  // Waits, without polling, until metadata.yaml in `dir` reports at least `count` messages.
  static bool wait_for_metadata_count(const fs::path & dir, uint64_t count,
    std::chrono::milliseconds timeout)
  {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const int wd = ::inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ok = false;
    while (wd >= 0) {
      try {
        if (ros2cli::read_metadata(dir.string()).message_count >= count) {
          ok = true;
          break;
        }
      } catch (const ros2cli::BagError &) {
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        break;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) > 0) {
        char buf[4096];
        while (::read(fd, buf, sizeof(buf)) > 0) {
        }
      }
    }
    ::close(fd);
    return ok;
  }

  fs::path root_;
};

struct Row
{
  int64_t topic_id;
  std::vector<uint8_t> data;
};

std::vector<Row> read_rows(const std::string & db_path)
{
  sqlite3 * db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt * st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT topic_id, data FROM messages ORDER BY timestamp, id",
    -1, &st, nullptr), SQLITE_OK);
  std::vector<Row> rows;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    const auto * p = static_cast<const uint8_t *>(sqlite3_column_blob(st, 1));
    rows.push_back({sqlite3_column_int64(st, 0),
        std::vector<uint8_t>(p, p + sqlite3_column_bytes(st, 1))});
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

TEST_F(BagRecord, RecordsEveryMessageOfTwoTopicsInOrderAndStopsOnSigint)
{
  constexpr int kCount = 300;
  const fs::path bag = root_ / "20240101_120000" / "step1";
  const pid_t pid = start_recorder_like_the_node(bag.string(), {"/rec/count", "/rec/text"});
  ASSERT_GT(pid, 0);

  std::mutex mutex;
  std::condition_variable cv;
  const char * id = std::getenv("ROS_DOMAIN_ID");
  auto domain = std::make_shared<dds::Domain>(id ? std::stoul(id) : 0, true,
      [&]() {cv.notify_all();});
  domain->start(domain);
  const auto int_type = ros2cli::load_message_type("std_msgs/msg/Int32");
  const auto str_type = ros2cli::load_message_type("std_msgs/msg/String");
  rmw_qos_profile_t qos{};
  qos.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  qos.depth = 2 * kCount;  // nothing is dropped before the recorder acknowledges it
  qos.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
  qos.durability = RMW_QOS_POLICY_DURABILITY_VOLATILE;
  dds::Writer counts(domain, "rt/rec/count", rclcpp::detail::cdr::dds_type_name(int_type.members),
    int_type.members, qos);
  dds::Writer texts(domain, "rt/rec/text", rclcpp::detail::cdr::dds_type_name(str_type.members),
    str_type.members, qos);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&]() {
        return counts.matched_count() > 0 && texts.matched_count() > 0;
      })) << "the recorder did not subscribe";
  }
  for (int i = 0; i < kCount; ++i) {
    std_msgs::msg::Int32 n;
    n.data = i;
    std_msgs::msg::String s;
    s.data = "text " + std::to_string(i);
    ASSERT_TRUE(counts.write(&n));
    ASSERT_TRUE(texts.write(&s));
  }
  ASSERT_TRUE(wait_for_metadata_count(bag, 2 * kCount, 30s)) << "not every message arrived";

  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_TRUE(ros2cli_test::wait_for_exit(pid, 30s)) << "the recorder ignored SIGINT";
  domain->destroy();

  const ros2cli::BagMetadata m = ros2cli::read_metadata(bag.string());
  EXPECT_EQ(m.message_count, 2u * kCount);
  ASSERT_EQ(m.topics.size(), 2u);
  const std::string count_topic = "/rec/count";
  const int count_index = m.topics[0].topic.name == count_topic ? 0 : 1;
  EXPECT_EQ(m.topics[count_index].topic.type, "std_msgs/msg/Int32");
  EXPECT_EQ(m.topics[1 - count_index].topic.type, "std_msgs/msg/String");
  EXPECT_EQ(m.topics[0].message_count, static_cast<uint64_t>(kCount));
  EXPECT_EQ(m.topics[1].message_count, static_cast<uint64_t>(kCount));
  EXPECT_EQ(m.relative_file_paths, std::vector<std::string>{"step1_0.db3"});

  // Every message, each topic in publication order, decodable as its type.
  const auto rows = read_rows((bag / "step1_0.db3").string());
  ASSERT_EQ(rows.size(), 2u * kCount);
  int next_count = 0;
  int next_text = 0;
  for (const Row & r : rows) {
    const bool is_count = r.topic_id == count_index + 1;
    const auto & type = is_count ? int_type : str_type;
    ros2cli::DynamicMessage msg(type.members);
    ASSERT_TRUE(rclcpp::detail::cdr::deserialize(type.members, r.data.data(), r.data.size(),
      msg.data()));
    if (is_count) {
      EXPECT_EQ(static_cast<std_msgs::msg::Int32 *>(msg.data())->data, next_count++);
    } else {
      EXPECT_EQ(static_cast<std_msgs::msg::String *>(msg.data())->data,
        "text " + std::to_string(next_text++));
    }
  }
  EXPECT_EQ(next_count, kCount);
  EXPECT_EQ(next_text, kCount);
}

TEST_F(BagRecord, MatchesEachPublishersQos)
{
  std::mutex mutex;
  std::condition_variable cv;
  const char * id = std::getenv("ROS_DOMAIN_ID");
  auto domain = std::make_shared<dds::Domain>(id ? std::stoul(id) : 0, true,
      [&]() {cv.notify_all();});
  domain->start(domain);
  const auto str_type = ros2cli::load_message_type("std_msgs/msg/String");
  const std::string dds_type = rclcpp::detail::cdr::dds_type_name(str_type.members);
  // A latched topic, written before the recorder exists (as /tf_static is), and a best-effort
  // sensor stream, which a reliable reader would never match.
  rmw_qos_profile_t latched_qos{};
  latched_qos.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  latched_qos.depth = 1;
  latched_qos.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
  latched_qos.durability = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
  rmw_qos_profile_t sensor_qos = latched_qos;
  sensor_qos.depth = 5;
  sensor_qos.reliability = RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
  sensor_qos.durability = RMW_QOS_POLICY_DURABILITY_VOLATILE;
  dds::Writer latched(domain, "rt/rec/latched", dds_type, str_type.members, latched_qos);
  dds::Writer sensor(domain, "rt/rec/sensor", dds_type, str_type.members, sensor_qos);
  std_msgs::msg::String msg;
  msg.data = "latched";
  ASSERT_TRUE(latched.write(&msg));

  const fs::path bag = root_ / "qos";
  const pid_t pid = start_recorder_like_the_node(bag.string(), {"/rec/latched", "/rec/sensor"});
  ASSERT_GT(pid, 0);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&]() {
        return latched.matched_count() > 0 && sensor.matched_count() > 0;
      })) << "the recorder did not match both publishers";
  }
  // Best effort may drop a sample: publish until one is in the bag.
  msg.data = "sample";
  bool recorded = false;
  for (int i = 0; i < 100 && !recorded; ++i) {
    ASSERT_TRUE(sensor.write(&msg));
    recorded = wait_for_metadata_count(bag, 2, 300ms);
  }
  ASSERT_TRUE(recorded);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_TRUE(ros2cli_test::wait_for_exit(pid, 30s));
  domain->destroy();

  const ros2cli::BagMetadata m = ros2cli::read_metadata(bag.string());
  ASSERT_EQ(m.topics.size(), 2u);
  for (const auto & t : m.topics) {
    SCOPED_TRACE(t.topic.name);
    if (t.topic.name == "/rec/latched") {
      EXPECT_EQ(t.message_count, 1u);
      EXPECT_NE(t.topic.offered_qos_profiles.find("reliability: 1\n  durability: 1\n"),
        std::string::npos) << t.topic.offered_qos_profiles;
    } else {
      EXPECT_EQ(t.topic.name, "/rec/sensor");
      EXPECT_GE(t.message_count, 1u);
      EXPECT_NE(t.topic.offered_qos_profiles.find("reliability: 2\n  durability: 2\n"),
        std::string::npos) << t.topic.offered_qos_profiles;
    }
  }
}

// As Humble's tool: -h or --help prints the usage on stdout, exits 0 and records nothing (tests
// ask the tool so whether it can record).
TEST_F(BagRecord, HelpPrintsTheUsageAndRecordsNothing)
{
  for (const char * help : {"-h", "--help"}) {
    SCOPED_TRACE(help);
    const fs::path bag = root_ / "help";
    const auto r = ros2cli_test::run(ROS2_EXECUTABLE, {"bag", "record", "-o", bag.string(), help});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("usage: ros2 bag record [-h]", 0), 0u) << r.out;
    EXPECT_FALSE(fs::exists(bag));
  }
}

TEST_F(BagRecord, SignalRightAfterStartLeavesACompleteEmptyBag)
{
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    const fs::path bag = root_ / ("early_" + std::to_string(sig));
    const pid_t pid = start_recorder_like_the_node(bag.string(), {"/rec/none"});
    ASSERT_GT(pid, 0);
    // The handlers come first, before the middleware and the bag: signal right then.
    ASSERT_TRUE(wait_for_handler(pid, sig, 30s));
    ASSERT_EQ(::kill(pid, sig), 0);
    ASSERT_TRUE(ros2cli_test::wait_for_exit(pid, 30s)) << "the recorder missed the signal";
    const ros2cli::BagMetadata m = ros2cli::read_metadata(bag.string());
    EXPECT_EQ(m.message_count, 0u);
    EXPECT_TRUE(read_rows((bag / (bag.filename().string() + "_0.db3")).string()).empty());
  }
}

}  // namespace
