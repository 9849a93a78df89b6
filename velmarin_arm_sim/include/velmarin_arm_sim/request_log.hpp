#ifndef VELMARIN_ARM_SIM__REQUEST_LOG_HPP_
#define VELMARIN_ARM_SIM__REQUEST_LOG_HPP_

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace velmarin_arm_sim
{

/// One request that reached the simulated driver.
struct RequestRecord
{
  double stamp = 0.0;         ///< arrival, seconds of the driver's ROS clock
  double wall_time = 0.0;     ///< arrival, seconds since the Unix epoch
  std::string interface;      ///< ROS name, e.g. "/robot/movj_service"
  std::string kind;           ///< "service", "topic", "action_goal" or "action_cancel"
  std::string summary;        ///< the request's fields, "key=value" separated by blanks
};

/// Append-only log of the driver's requests, one JSON object per line, flushed line by line so
/// that a test can read it while the driver runs. Thread-safe.
class RequestLog
{
public:
  /// An empty path keeps the records in memory only.
  explicit RequestLog(const std::string & path = "");
  ~RequestLog();
  RequestLog(const RequestLog &) = delete;
  RequestLog & operator=(const RequestLog &) = delete;

  /// Stores the record and returns its JSON line (without the line end).
  std::string add(const RequestRecord & record);
  std::vector<RequestRecord> records() const;
  bool fileOpen() const {return file_ != nullptr;}

  static std::string toJson(const RequestRecord & record);
  /// Reads a record back from a line written by add(); false for a line it cannot read.
  static bool fromJson(const std::string & line, RequestRecord & record);

private:
  mutable std::mutex mutex_;
  std::FILE * file_ = nullptr;             // guarded by mutex_
  std::vector<RequestRecord> records_;     // guarded by mutex_
};

/// "[a, b, c]" with enough digits to read the doubles back exactly.
std::string formatList(const std::vector<double> & values);

}  // namespace velmarin_arm_sim

#endif  // VELMARIN_ARM_SIM__REQUEST_LOG_HPP_
