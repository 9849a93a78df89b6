#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ros2cli/bag_writer.hpp"

namespace fs = std::filesystem;

namespace ros2cli
{
namespace
{

class BagWriterTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    root_ = fs::temp_directory_path() /
      ("ros2cli_bag_" + std::to_string(::getpid()) + "_" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override {fs::remove_all(root_);}

  struct Row
  {
    int64_t topic_id;
    int64_t timestamp;
    std::vector<uint8_t> data;
  };

  // Reads the database the way a separate reader would, read-only.
  static std::vector<Row> read_messages(const std::string & db_path)
  {
    sqlite3 * db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt * st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
      "SELECT topic_id, timestamp, data FROM messages ORDER BY id", -1, &st, nullptr), SQLITE_OK);
    std::vector<Row> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto * p = static_cast<const uint8_t *>(sqlite3_column_blob(st, 2));
      rows.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1),
          std::vector<uint8_t>(p, p + sqlite3_column_bytes(st, 2))});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  static std::vector<std::string> read_topics(const std::string & db_path)
  {
    sqlite3 * db = nullptr;
    sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt * st = nullptr;
    sqlite3_prepare_v2(db,
      "SELECT id, name, type, serialization_format, offered_qos_profiles FROM topics ORDER BY id",
      -1, &st, nullptr);
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      out.push_back(std::to_string(sqlite3_column_int64(st, 0)) + " " +
        reinterpret_cast<const char *>(sqlite3_column_text(st, 1)) + " " +
        reinterpret_cast<const char *>(sqlite3_column_text(st, 2)) + " " +
        reinterpret_cast<const char *>(sqlite3_column_text(st, 3)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  fs::path root_;
};

TEST_F(BagWriterTest, WritesEveryMessageInOrderWithMatchingMetadata)
{
  const std::string uri = (root_ / "stamp" / "step1").string();
  std::string db_path;
  {
    SqliteBagWriter writer(uri);
    db_path = writer.database_path();
    const int64_t a = writer.add_topic({"/a", "std_msgs/msg/String", "cdr",
        offered_qos_profiles_yaml({{1, 2}})});
    const int64_t b = writer.add_topic({"/b", "sensor_msgs/msg/JointState", "cdr",
        offered_qos_profiles_yaml({{2, 2}, {1, 1}})});
    for (int i = 0; i < 300; ++i) {
      const uint8_t payload[] = {0, 1, 0, 0, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
      writer.write(i % 3 == 0 ? b : a, 1000000000LL + i * 1000, payload, sizeof(payload));
      if (i == 150) {
        writer.flush();
      }
    }
    writer.close();
  }
  EXPECT_EQ(db_path, (fs::path(uri) / "step1_0.db3").string());

  const auto rows = read_messages(db_path);
  ASSERT_EQ(rows.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].topic_id, i % 3 == 0 ? 2 : 1);
    EXPECT_EQ(rows[i].timestamp, 1000000000LL + i * 1000);
    ASSERT_EQ(rows[i].data.size(), 6u);
    EXPECT_EQ(rows[i].data[4] | (rows[i].data[5] << 8), i);
  }
  EXPECT_EQ(read_topics(db_path), (std::vector<std::string>{
    "1 /a std_msgs/msg/String cdr", "2 /b sensor_msgs/msg/JointState cdr"}));

  const BagMetadata m = read_metadata(uri);
  EXPECT_EQ(m.version, 5);
  EXPECT_EQ(m.storage_identifier, "sqlite3");
  EXPECT_EQ(m.message_count, 300u);
  EXPECT_EQ(m.starting_time_ns, 1000000000LL);
  EXPECT_EQ(m.duration_ns, 299 * 1000);
  ASSERT_EQ(m.topics.size(), 2u);
  EXPECT_EQ(m.topics[0].message_count, 200u);
  EXPECT_EQ(m.topics[1].message_count, 100u);
  EXPECT_EQ(m.topics[1].topic.offered_qos_profiles, offered_qos_profiles_yaml({{2, 2}, {1, 1}}));
  EXPECT_EQ(m.relative_file_paths, std::vector<std::string>{"step1_0.db3"});

  const std::string info = format_bag_info(uri);
  EXPECT_NE(info.find("Files:             step1_0.db3\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Storage id:        sqlite3\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Messages:          300\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Topic information: Topic: /a | Type: std_msgs/msg/String | Count: 200 | "
    "Serialization Format: cdr\n                   Topic: /b |"), std::string::npos) << info;
}

TEST_F(BagWriterTest, FlushLeavesADatabaseAndMetadataThatAgree)
{
  const std::string uri = (root_ / "bag").string();
  SqliteBagWriter writer(uri);
  // A fresh bag is already readable: metadata exists before the first message.
  EXPECT_EQ(read_metadata(uri).message_count, 0u);
  const int64_t id = writer.add_topic({"/a", "std_msgs/msg/Empty", "cdr", ""});
  const uint8_t payload[] = {0, 1, 0, 0, 0};
  for (int i = 0; i < 10; ++i) {
    writer.write(id, i, payload, sizeof(payload));
  }
  writer.flush();
  writer.write(id, 10, payload, sizeof(payload));
  // As a process killed right now would leave it: committed rows and metadata say 10.
  EXPECT_EQ(read_messages(writer.database_path()).size(), 10u);
  EXPECT_EQ(read_metadata(uri).message_count, 10u);
  EXPECT_EQ(read_metadata(uri).topics.at(0).message_count, 10u);
  writer.close();
  EXPECT_EQ(read_messages(writer.database_path()).size(), 11u);
  EXPECT_EQ(read_metadata(uri).message_count, 11u);
  EXPECT_NO_THROW(writer.close());
  EXPECT_THROW(writer.write(id, 11, payload, sizeof(payload)), BagError);
  EXPECT_FALSE(fs::exists(fs::path(uri) / ".metadata.yaml.tmp"));
}

TEST_F(BagWriterTest, FullDiskLeavesADatabaseAndMetadataThatAgree)
{
  const std::string uri = (root_ / "full").string();
  // A child process whose files may not grow past 64 KiB stands in for a full disk.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int rc = 3;  // the limit was never reached
    try {
      SqliteBagWriter writer(uri);
      const int64_t id = writer.add_topic({"/a", "std_msgs/msg/UInt8MultiArray", "cdr", ""});
      const std::vector<uint8_t> payload(1000, 7);
      for (int i = 0; i < 1000; ++i) {
        writer.write(id, i, payload.data(), payload.size());
        if (i % 10 == 9) {
          writer.flush();
        }
      }
    } catch (const BagError &) {
      rc = 0;
    }
    ::_exit(rc);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the size limit did not stop the writer";

  const std::string db_path = (fs::path(uri) / "full_0.db3").string();
  const auto rows = read_messages(db_path);
  EXPECT_GT(rows.size(), 0u);
  EXPECT_EQ(read_metadata(uri).message_count, rows.size());
  sqlite3 * db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt * st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST_F(BagWriterTest, RefusesAnExistingDirectoryAndUnknownTopics)
{
  const std::string uri = (root_ / "exists").string();
  fs::create_directories(uri);
  try {
    SqliteBagWriter writer(uri);
    ADD_FAILURE() << "no error";
  } catch (const BagError & e) {
    EXPECT_EQ(std::string(e.what()), "Output folder '" + uri + "' already exists.");
  }
  EXPECT_TRUE(fs::is_empty(uri));

  SqliteBagWriter writer((root_ / "other").string());
  const uint8_t payload[] = {0, 1, 0, 0};
  EXPECT_THROW(writer.write(1, 0, payload, sizeof(payload)), BagError);
  try {
    SqliteBagWriter second((root_ / "other").string());
    ADD_FAILURE() << "a second writer opened the same bag";
  } catch (const BagError &) {
  }
}

TEST_F(BagWriterTest, MetadataFileHasHumblesLayout)
{
  BagMetadata m;
  m.relative_file_paths = {"bag_0.db3"};
  m.starting_time_ns = 5;
  m.duration_ns = 7;
  m.message_count = 2;
  m.topics.push_back({{"/chatter", "std_msgs/msg/String", "cdr", offered_qos_profiles_yaml({{1, 2}})},
      2});
  const std::string expected =
    "rosbag2_bagfile_information:\n"
    "  version: 5\n"
    "  storage_identifier: sqlite3\n"
    "  duration:\n    nanoseconds: 7\n"
    "  starting_time:\n    nanoseconds_since_epoch: 5\n"
    "  message_count: 2\n"
    "  topics_with_message_count:\n"
    "    - topic_metadata:\n"
    "        name: /chatter\n"
    "        type: std_msgs/msg/String\n"
    "        serialization_format: cdr\n"
    "        offered_qos_profiles: \"- history: 3\\n  depth: 0\\n  reliability: 1\\n"
    "  durability: 2\\n  deadline:\\n    sec: 2147483647\\n    nsec: 4294967295\\n"
    "  lifespan:\\n    sec: 2147483647\\n    nsec: 4294967295\\n  liveliness: 1\\n"
    "  liveliness_lease_duration:\\n    sec: 2147483647\\n    nsec: 4294967295\\n"
    "  avoid_ros_namespace_conventions: false\"\n"
    "      message_count: 2\n"
    "  compression_format: \"\"\n"
    "  compression_mode: \"\"\n"
    "  relative_file_paths:\n    - bag_0.db3\n"
    "  files:\n"
    "    - path: bag_0.db3\n"
    "      starting_time:\n        nanoseconds_since_epoch: 5\n"
    "      duration:\n        nanoseconds: 7\n"
    "      message_count: 2\n";
  EXPECT_EQ(metadata_to_yaml(m), expected);

  fs::create_directories(root_ / "bag");
  std::ofstream(root_ / "bag" / "metadata.yaml") << expected;
  const BagMetadata back = read_metadata((root_ / "bag").string());
  EXPECT_EQ(back.topics.at(0).topic.offered_qos_profiles, m.topics[0].topic.offered_qos_profiles);
  EXPECT_EQ(back.duration_ns, 7);
  EXPECT_THROW(read_metadata((root_ / "missing").string()), BagError);
}

}  // namespace
}  // namespace ros2cli
