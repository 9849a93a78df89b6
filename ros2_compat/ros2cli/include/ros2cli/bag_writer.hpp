#ifndef ROS2CLI__BAG_WRITER_HPP_
#define ROS2CLI__BAG_WRITER_HPP_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ros2cli
{

/// Thrown when a bag cannot be created, written or read.
class BagError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// The QoS one publisher offers, with the rmw enum values a bag stores.
struct OfferedQos
{
  int reliability = 1;  ///< 1 RELIABLE, 2 BEST_EFFORT
  int durability = 2;   ///< 1 TRANSIENT_LOCAL, 2 VOLATILE
};

/// The "offered_qos_profiles" text of a topic: one YAML list entry per publisher, history and depth
/// unknown and the other policies at their defaults, as a recorder learns them from the graph.
std::string offered_qos_profiles_yaml(const std::vector<OfferedQos> & publishers);

struct TopicMetadata
{
  std::string name;
  std::string type;
  std::string serialization_format = "cdr";
  std::string offered_qos_profiles;
};

struct TopicWithCount
{
  TopicMetadata topic;
  uint64_t message_count = 0;
};

/// What metadata.yaml of a single-file sqlite3 bag says.
struct BagMetadata
{
  int version = 5;
  std::string storage_identifier = "sqlite3";
  std::vector<std::string> relative_file_paths;
  int64_t starting_time_ns = 0;
  int64_t duration_ns = 0;
  uint64_t message_count = 0;
  std::vector<TopicWithCount> topics;
};

/// metadata.yaml text for `metadata`.
std::string metadata_to_yaml(const BagMetadata & metadata);

/// Reads `<bag_dir>/metadata.yaml`; throws BagError.
BagMetadata read_metadata(const std::string & bag_dir);

/// The report `ros2 bag info` prints for a bag directory; throws BagError.
std::string format_bag_info(const std::string & bag_dir);

/// Writes one bag directory in the default storage format: `<dir>/<dir name>_0.db3` (sqlite3 with
/// the tables topics and messages) and `<dir>/metadata.yaml`.
///
/// Messages are written in transactions that flush() commits; metadata.yaml is rewritten (through
/// a temporary file and a rename) on every flush and on close, so the directory always holds a
/// database and metadata that agree with each other, even if the process dies between flushes.
/// Thread safe: topics and messages may come from several threads.
class SqliteBagWriter
{
public:
  /// Creates `uri` and any missing parents. Refuses a directory that already exists with
  /// "Output folder '<uri>' already exists." and other failures with a reason (BagError).
  explicit SqliteBagWriter(const std::string & uri);
  /// Closes the bag if close() was not called.
  ~SqliteBagWriter();

  SqliteBagWriter(const SqliteBagWriter &) = delete;
  SqliteBagWriter & operator=(const SqliteBagWriter &) = delete;

  /// Adds a topic and returns its id (its row id in the topics table). Commits what was written.
  int64_t add_topic(const TopicMetadata & topic);
  /// Appends one serialised message of a topic added before; `timestamp_ns` is the receive time.
  void write(int64_t topic_id, int64_t timestamp_ns, const uint8_t * data, size_t size);
  /// Commits the written messages and refreshes metadata.yaml.
  void flush();
  /// Commits, writes the final metadata.yaml and closes the database. Idempotent.
  void close();

  /// What the database holds as of the last commit.
  BagMetadata metadata() const;
  const std::string & database_path() const {return db_path_;}

private:
  void exec(const char * sql);
  void write_metadata_locked();
  void commit_locked();

  mutable std::mutex mutex_;
  std::string uri_;
  std::string db_path_;
  sqlite3 * db_ = nullptr;
  sqlite3_stmt * insert_message_ = nullptr;
  sqlite3_stmt * insert_topic_ = nullptr;
  bool in_transaction_ = false;
  /// Committed state: what metadata.yaml says. A failed commit never reaches it.
  BagMetadata metadata_;
  /// Committed state plus the open transaction's messages.
  BagMetadata pending_;
};

}  // namespace ros2cli

#endif  // ROS2CLI__BAG_WRITER_HPP_
