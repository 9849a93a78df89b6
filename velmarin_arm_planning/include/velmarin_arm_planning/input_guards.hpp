#ifndef VELMARIN_ARM_PLANNING__INPUT_GUARDS_HPP_
#define VELMARIN_ARM_PLANNING__INPUT_GUARDS_HPP_

// Checks of what clients hand the node: files named in requests and task texts, quaternions,
// speed scales and joint targets bound for the arm driver. Every function answers with a reason
// (empty when the input is usable) so that a service can refuse before anything moves or is
// stored. Pure functions without ROS; safe on any thread.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "velmarin_arm_planning/joint_limit_slack.hpp"

/// Longest part of a client's text quoted in a log line.
inline constexpr std::size_t kQuotedTextLength = 80;

/// Default size caps of files a request names: point-cloud files, and pose/task files.
inline constexpr std::uint64_t kDefaultPcdFileMaxBytes = 512ULL * 1024 * 1024;
inline constexpr std::uint64_t kDefaultTaskFileMaxBytes = 64ULL * 1024 * 1024;
/// Longest line of a pose file: a pose row is a few hundred characters at most.
inline constexpr std::size_t kMaxPoseFileLineLength = 4096;

/// A configured size cap in MiB as bytes; `fallback` when the value is not finite or not
/// positive.
std::uint64_t megabytesToBytes(double megabytes, std::uint64_t fallback);

/// Empty when `topic` is a usable topic name (absolute or relative: tokens of letters, digits and
/// underscores, not starting with a digit, separated by single slashes); else the reason.
std::string checkTopicName(const std::string & topic);

/// The first kQuotedTextLength characters of `text`, control characters shown as '?', so that a
/// log line never carries a whole file or terminal escapes of a client.
std::string quoteClientText(std::string_view text);

/// Checks that `path` names a regular file of at most `max_bytes` bytes. The file is opened
/// without blocking, so a FIFO or a device never holds the caller. Empty when usable.
std::string checkRegularFile(
  const std::string & path, std::uint64_t max_bytes, std::uint64_t * size = nullptr);

/// Reads a regular file of at most `max_bytes` into `text` (checkRegularFile first). Empty when
/// read; otherwise the reason and `text` untouched.
std::string readRegularFile(
  const std::string & path, std::uint64_t max_bytes, std::string & text);

/// Empty when no line of `text` is longer than `max_line` characters; else names the line.
std::string checkLineLengths(std::string_view text, std::size_t max_line);

/// What a PCD header says about the data that follows it.
struct PcdLayout
{
  enum class Data { ASCII, BINARY, BINARY_COMPRESSED };
  Data data = Data::ASCII;
  std::uint64_t points = 0;
  /// Bytes of one point (sum of SIZE x COUNT over the fields).
  std::uint64_t point_size = 0;
  /// Offset of the first data byte (just after the DATA line).
  std::uint64_t data_offset = 0;
};

/// Checks the header at the start of `head` (the first bytes of a file of `file_size` bytes):
/// FIELDS with x, y and z; SIZE, TYPE and COUNT matching FIELDS; WIDTH x HEIGHT = POINTS; DATA
/// ascii, binary or binary_compressed; binary data of POINTS points fits in the file, and the
/// data a compressed file unpacks to stays within `max_bytes`. Empty when usable.
std::string checkPcdHeader(
  std::string_view head, std::uint64_t file_size, std::uint64_t max_bytes,
  PcdLayout * layout = nullptr);

/// The whole check of a PCD file before the point-cloud reader sees it: a regular file of at
/// most `max_bytes`, a usable header, and for ascii data enough lines for POINTS points. The
/// reader itself crashes on a file without fields and reads a FIFO or device without end.
std::string checkPcdFile(const std::string & path, std::uint64_t max_bytes);

/// The unit quaternion of (w, x, y, z); empty when a value is not finite or the length is below
/// 1e-6 (no rotation can be read from it). Very large values are scaled before measuring.
std::optional<Eigen::Quaterniond> unitQuaternion(double w, double x, double y, double z);

/// Empty when `pose` (seven numbers x, y, z, qw, qx, qy, qz, at least seven given) is finite and
/// its quaternion usable; else the reason, naming the pose as `what`.
std::string checkPoseArray(const std::vector<double> & pose, const std::string & what);

/// The first non-empty reason of `reasons` (the checks of one request, in order), or empty.
std::string firstReason(std::initializer_list<std::string> reasons);

/// Empty when `scale` is finite and in (0, 1]; else the reason, naming it as `what`.
std::string checkSpeedScale(double scale, const std::string & what);

/// Empty when `value` is finite and within the range of float (it is narrowed to float for the
/// arm driver); else the reason, naming it as `what`.
std::string checkFloatValue(double value, const std::string & what);

/// Position and speed limits of the joints, one entry per joint.
struct JointTargetLimits
{
  std::vector<std::pair<double, double>> position;  ///< (lower, upper), rad
  std::vector<double> velocity;                     ///< rad/s; empty: no speed check
};

/// A refused list of joint targets: the first offending row and why.
struct JointTargetRefusal
{
  int row = -1;
  std::string reason;
};

/// Checks joint targets sent to the arm driver in order, starting from `from` (the joints the
/// arm holds before the first target): every target holds one finite value per limited joint
/// inside its position limits, and, when `step_seconds` > 0, no joint moves between two
/// consecutive targets (and from `from` to the first) by more than its velocity limit times
/// `step_seconds`. A value at most kJointLimitSlack beyond a limit is inside: it is replaced by
/// the limit in `targets`, and the speed is checked on the replaced values. Row -1 when every
/// target is usable; after a refusal the rows before the refused one may have been clamped.
JointTargetRefusal checkJointTargets(
  const std::vector<double> & from, std::vector<std::vector<double>> & targets,
  const JointTargetLimits & limits, double step_seconds);

#endif  // VELMARIN_ARM_PLANNING__INPUT_GUARDS_HPP_
