#include "ros2cli/bag_writer.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ros2cli
{

namespace fs = std::filesystem;

namespace
{

// Humble reports unknown history and depth for remote publishers and infinite durations in the
// form its DDS layer hands them over.
constexpr const char * kInfiniteDuration = "    sec: 2147483647\n    nsec: 4294967295\n";

std::string quoted(const std::string & s)
{
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string plain_or_quoted(const std::string & s)
{
  if (s.empty()) {
    return "\"\"";
  }
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '.' ||
      c == '-'))
    {
      return quoted(s);
    }
  }
  if (s[0] == '-' || s[0] == '.') {
    return quoted(s);
  }
  return s;
}

std::string base_name(const std::string & uri)
{
  fs::path p(uri);
  while (!p.empty() && p.filename().empty()) {
    p = p.parent_path();
  }
  return p.filename().string();
}

std::string format_size(uintmax_t bytes)
{
  const char * units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024.0 && u < 4) {
    v /= 1024.0;
    ++u;
  }
  char buf[64];
  if (u == 0) {
    std::snprintf(buf, sizeof(buf), "%ju B", bytes);
  } else {
    std::snprintf(buf, sizeof(buf), "%.1f %s", v, units[u]);
  }
  return buf;
}

std::string format_time(int64_t ns)
{
  const time_t secs = static_cast<time_t>(ns / 1000000000);
  const int64_t ms = (ns % 1000000000) / 1000000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char date[64];
  std::strftime(date, sizeof(date), "%b %d %Y %H:%M:%S", &tm);
  char buf[128];
  std::snprintf(buf, sizeof(buf), "%s.%03lld (%lld.%03lld)", date, static_cast<long long>(ms),
    static_cast<long long>(secs), static_cast<long long>(ms));
  return buf;
}

}  // namespace

std::string offered_qos_profiles_yaml(const std::vector<OfferedQos> & publishers)
{
  std::string out;
  for (const OfferedQos & q : publishers) {
    out += "- history: 3\n  depth: 0\n";
    out += "  reliability: " + std::to_string(q.reliability) + "\n";
    out += "  durability: " + std::to_string(q.durability) + "\n";
    out += std::string("  deadline:\n") + kInfiniteDuration;
    out += std::string("  lifespan:\n") + kInfiniteDuration;
    out += "  liveliness: 1\n";
    out += std::string("  liveliness_lease_duration:\n") + kInfiniteDuration;
    out += "  avoid_ros_namespace_conventions: false\n";
  }
  if (!out.empty()) {
    out.pop_back();
  }
  return out;
}

std::string metadata_to_yaml(const BagMetadata & m)
{
  std::ostringstream o;
  o << "rosbag2_bagfile_information:\n";
  o << "  version: " << m.version << "\n";
  o << "  storage_identifier: " << m.storage_identifier << "\n";
  o << "  duration:\n    nanoseconds: " << m.duration_ns << "\n";
  o << "  starting_time:\n    nanoseconds_since_epoch: " << m.starting_time_ns << "\n";
  o << "  message_count: " << m.message_count << "\n";
  if (m.topics.empty()) {
    o << "  topics_with_message_count: []\n";
  } else {
    o << "  topics_with_message_count:\n";
    for (const TopicWithCount & t : m.topics) {
      o << "    - topic_metadata:\n";
      o << "        name: " << plain_or_quoted(t.topic.name) << "\n";
      o << "        type: " << plain_or_quoted(t.topic.type) << "\n";
      o << "        serialization_format: " << plain_or_quoted(t.topic.serialization_format) << "\n";
      o << "        offered_qos_profiles: " << quoted(t.topic.offered_qos_profiles) << "\n";
      o << "      message_count: " << t.message_count << "\n";
    }
  }
  o << "  compression_format: \"\"\n";
  o << "  compression_mode: \"\"\n";
  if (m.relative_file_paths.empty()) {
    o << "  relative_file_paths: []\n  files: []\n";
  } else {
    o << "  relative_file_paths:\n";
    for (const std::string & f : m.relative_file_paths) {
      o << "    - " << plain_or_quoted(f) << "\n";
    }
    // One database per bag: its figures are the bag's.
    o << "  files:\n";
    for (const std::string & f : m.relative_file_paths) {
      o << "    - path: " << plain_or_quoted(f) << "\n";
      o << "      starting_time:\n        nanoseconds_since_epoch: " << m.starting_time_ns << "\n";
      o << "      duration:\n        nanoseconds: " << m.duration_ns << "\n";
      o << "      message_count: " << m.message_count << "\n";
    }
  }
  return o.str();
}

BagMetadata read_metadata(const std::string & bag_dir)
{
  const std::string path = (fs::path(bag_dir) / "metadata.yaml").string();
  BagMetadata m;
  try {
    YAML::Node root = YAML::LoadFile(path);
    YAML::Node info = root["rosbag2_bagfile_information"];
    if (!info) {
      throw BagError("'" + path + "' is not a bag's metadata file");
    }
    m.version = info["version"].as<int>();
    m.storage_identifier = info["storage_identifier"].as<std::string>();
    m.duration_ns = info["duration"]["nanoseconds"].as<int64_t>();
    m.starting_time_ns = info["starting_time"]["nanoseconds_since_epoch"].as<int64_t>();
    m.message_count = info["message_count"].as<uint64_t>();
    for (const auto & t : info["topics_with_message_count"]) {
      TopicWithCount tc;
      tc.topic.name = t["topic_metadata"]["name"].as<std::string>();
      tc.topic.type = t["topic_metadata"]["type"].as<std::string>();
      tc.topic.serialization_format =
        t["topic_metadata"]["serialization_format"].as<std::string>();
      if (t["topic_metadata"]["offered_qos_profiles"]) {
        tc.topic.offered_qos_profiles =
          t["topic_metadata"]["offered_qos_profiles"].as<std::string>();
      }
      tc.message_count = t["message_count"].as<uint64_t>();
      m.topics.push_back(tc);
    }
    for (const auto & f : info["relative_file_paths"]) {
      m.relative_file_paths.push_back(f.as<std::string>());
    }
  } catch (const YAML::BadFile &) {
    throw BagError("Could not read metadata for " + bag_dir + ": no file '" + path + "'");
  } catch (const YAML::Exception & e) {
    throw BagError("Could not read metadata for " + bag_dir + ": " + e.what());
  }
  return m;
}

std::string format_bag_info(const std::string & bag_dir)
{
  const BagMetadata m = read_metadata(bag_dir);
  const std::string pad(19, ' ');
  std::ostringstream o;
  o << "\nFiles:             ";
  uintmax_t size = 0;
  for (size_t i = 0; i < m.relative_file_paths.size(); ++i) {
    o << (i ? "\n" + pad : "") << m.relative_file_paths[i];
    std::error_code ec;
    const auto s = fs::file_size(fs::path(bag_dir) / m.relative_file_paths[i], ec);
    if (!ec) {
      size += s;
    }
  }
  o << "\nBag size:          " << format_size(size) << "\n";
  o << "Storage id:        " << m.storage_identifier << "\n";
  char dur[64];
  std::snprintf(dur, sizeof(dur), "%.3fs", static_cast<double>(m.duration_ns) * 1e-9);
  o << "Duration:          " << dur << "\n";
  o << "Start:             " << format_time(m.starting_time_ns) << "\n";
  o << "End:               " << format_time(m.starting_time_ns + m.duration_ns) << "\n";
  o << "Messages:          " << m.message_count << "\n";
  o << "Topic information: ";
  for (size_t i = 0; i < m.topics.size(); ++i) {
    const auto & t = m.topics[i];
    o << (i ? pad : "") << "Topic: " << t.topic.name << " | Type: " << t.topic.type
      << " | Count: " << t.message_count << " | Serialization Format: "
      << t.topic.serialization_format << "\n";
  }
  if (m.topics.empty()) {
    o << "\n";
  }
  return o.str();
}

// ---------------------------------------------------------------- writer

SqliteBagWriter::SqliteBagWriter(const std::string & uri)
: uri_(uri)
{
  std::error_code ec;
  if (fs::exists(uri, ec)) {
    throw BagError("Output folder '" + uri + "' already exists.");
  }
  const fs::path dir(uri);
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) {
      throw BagError("Cannot create directory '" + dir.parent_path().string() + "': " +
              ec.message());
    }
  }
  // mkdir fails on a directory that appeared meanwhile: two recorders never share one bag.
  if (::mkdir(uri.c_str(), 0775) != 0) {
    if (errno == EEXIST) {
      throw BagError("Output folder '" + uri + "' already exists.");
    }
    throw BagError("Cannot create directory '" + uri + "': " + std::strerror(errno));
  }
  const std::string file = base_name(uri) + "_0.db3";
  db_path_ = (dir / file).string();
  metadata_.relative_file_paths.push_back(file);
  pending_ = metadata_;

  if (sqlite3_open_v2(db_path_.c_str(), &db_,
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
  {
    const std::string err = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw BagError("Failed to open database '" + db_path_ + "': " + err);
  }
  try {
    // A rollback journal (not WAL) keeps the bag a single self-contained file that readers can
    // open read-only; each commit is atomic, so a bag cut off between flushes is still sound.
    exec("PRAGMA journal_mode=DELETE;");
    exec("PRAGMA synchronous=NORMAL;");
    exec(
      "CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, "
      "serialization_format TEXT NOT NULL, offered_qos_profiles TEXT NOT NULL);");
    exec(
      "CREATE TABLE messages(id INTEGER PRIMARY KEY, topic_id INTEGER NOT NULL, "
      "timestamp INTEGER NOT NULL, data BLOB NOT NULL);");
    exec("CREATE INDEX timestamp_idx ON messages (timestamp ASC);");
    if (sqlite3_prepare_v2(db_,
      "INSERT INTO messages (timestamp, topic_id, data) VALUES (?, ?, ?);", -1,
      &insert_message_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db_,
      "INSERT INTO topics (name, type, serialization_format, offered_qos_profiles) "
      "VALUES (?, ?, ?, ?);", -1, &insert_topic_, nullptr) != SQLITE_OK)
    {
      throw BagError(std::string("Failed to prepare statements: ") + sqlite3_errmsg(db_));
    }
    write_metadata_locked();
  } catch (...) {
    sqlite3_finalize(insert_message_);
    sqlite3_finalize(insert_topic_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

SqliteBagWriter::~SqliteBagWriter()
{
  try {
    close();
  } catch (const std::exception & e) {
    std::fprintf(stderr, "[ERROR] [ros2bag]: %s\n", e.what());
  }
}

void SqliteBagWriter::exec(const char * sql)
{
  char * err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw BagError(std::string("SQL error on '") + sql + "': " + msg);
  }
}

int64_t SqliteBagWriter::add_topic(const TopicMetadata & topic)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) {
    throw BagError("bag is closed");
  }
  // The topic row commits on its own, so the committed and pending states stay one apart only
  // by messages.
  commit_locked();
  sqlite3_reset(insert_topic_);
  sqlite3_bind_text(insert_topic_, 1, topic.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert_topic_, 2, topic.type.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert_topic_, 3, topic.serialization_format.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert_topic_, 4, topic.offered_qos_profiles.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(insert_topic_) != SQLITE_DONE) {
    throw BagError(std::string("Failed to add topic '") + topic.name + "': " +
            sqlite3_errmsg(db_));
  }
  metadata_.topics.push_back({topic, 0});
  pending_ = metadata_;
  // Topic ids are the rows' ids, 1, 2, ... in the order the topics were added.
  return static_cast<int64_t>(metadata_.topics.size());
}

void SqliteBagWriter::write(int64_t topic_id, int64_t timestamp_ns, const uint8_t * data,
  size_t size)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) {
    throw BagError("bag is closed");
  }
  if (topic_id < 1 || static_cast<size_t>(topic_id) > pending_.topics.size()) {
    throw BagError("unknown topic id " + std::to_string(topic_id));
  }
  if (!in_transaction_) {
    exec("BEGIN TRANSACTION;");
    in_transaction_ = true;
  }
  sqlite3_reset(insert_message_);
  sqlite3_bind_int64(insert_message_, 1, timestamp_ns);
  sqlite3_bind_int64(insert_message_, 2, topic_id);
  sqlite3_bind_blob64(insert_message_, 3, data, size, SQLITE_STATIC);
  const int rc = sqlite3_step(insert_message_);
  sqlite3_clear_bindings(insert_message_);
  if (rc != SQLITE_DONE) {
    throw BagError(std::string("Failed to write a message: ") + sqlite3_errmsg(db_));
  }
  BagMetadata & m = pending_;
  const int64_t first = m.message_count == 0 ? timestamp_ns :
    std::min(m.starting_time_ns, timestamp_ns);
  const int64_t last = m.message_count == 0 ? timestamp_ns :
    std::max(m.starting_time_ns + m.duration_ns, timestamp_ns);
  m.starting_time_ns = first;
  m.duration_ns = last - first;
  ++m.message_count;
  ++m.topics[static_cast<size_t>(topic_id - 1)].message_count;
}

void SqliteBagWriter::commit_locked()
{
  if (!in_transaction_) {
    return;
  }
  in_transaction_ = false;
  try {
    exec("COMMIT;");
  } catch (const BagError &) {
    // A commit that fails (a full disk) leaves the transaction open: drop it, and its messages
    // from the counts, so that the database and metadata.yaml keep agreeing.
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    pending_ = metadata_;
    throw;
  }
  metadata_ = pending_;
}

void SqliteBagWriter::flush()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) {
    return;
  }
  commit_locked();
  write_metadata_locked();
}

void SqliteBagWriter::close()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) {
    return;
  }
  std::string error;
  try {
    commit_locked();
  } catch (const std::exception & e) {
    error = e.what();
  }
  sqlite3_finalize(insert_message_);
  sqlite3_finalize(insert_topic_);
  insert_message_ = nullptr;
  insert_topic_ = nullptr;
  if (sqlite3_close(db_) != SQLITE_OK && error.empty()) {
    error = std::string("Failed to close database: ") + sqlite3_errmsg(db_);
  }
  db_ = nullptr;
  // The metadata describes what was committed; a failed last commit is reported, not hidden.
  write_metadata_locked();
  if (!error.empty()) {
    throw BagError(error);
  }
}

BagMetadata SqliteBagWriter::metadata() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return metadata_;
}

void SqliteBagWriter::write_metadata_locked()
{
  // Called only right after a commit, so the counts match what the database holds.
  const fs::path final_path = fs::path(uri_) / "metadata.yaml";
  const fs::path tmp_path = fs::path(uri_) / ".metadata.yaml.tmp";
  {
    std::ofstream out(tmp_path, std::ios::trunc);
    out << metadata_to_yaml(metadata_);
    out.flush();
    if (!out) {
      throw BagError("Failed to write '" + tmp_path.string() + "'");
    }
  }
  std::error_code ec;
  fs::rename(tmp_path, final_path, ec);
  if (ec) {
    throw BagError("Failed to write '" + final_path.string() + "': " + ec.message());
  }
}

}  // namespace ros2cli
