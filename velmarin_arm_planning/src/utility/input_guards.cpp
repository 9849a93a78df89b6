#include "velmarin_arm_planning/input_guards.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace
{
/// Bytes read to find a PCD header; real headers are a few hundred bytes.
constexpr std::size_t kPcdHeadBytes = 64 * 1024;
constexpr double kMinQuaternionNorm = 1e-6;

/// A file descriptor closed on every path.
class Fd
{
public:
  explicit Fd(int fd)
  : fd_(fd) {}
  ~Fd()
  {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd &) = delete;
  Fd & operator=(const Fd &) = delete;
  int get() const {return fd_;}

private:
  int fd_;
};

/// Opens without blocking (a FIFO without writer, a terminal) and checks the kind and size.
std::string openRegular(
  const std::string & path, std::uint64_t max_bytes, int & fd_out, std::uint64_t & size)
{
  fd_out = -1;
  if (path.empty()) {
    return "no file named";
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return std::string("cannot open: ") + std::strerror(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string reason = std::string("cannot examine: ") + std::strerror(errno);
    ::close(fd);
    return reason;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? "is a directory, not a regular file" :
           "is not a regular file (a pipe, socket or device)";
  }
  size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) {
    ::close(fd);
    return "holds " + std::to_string(size) + " bytes, more than the limit of " +
           std::to_string(max_bytes);
  }
  fd_out = fd;
  return {};
}

/// Reads up to `count` bytes at `offset`; fewer only at the end of the file.
bool readAt(int fd, std::uint64_t offset, std::size_t count, std::string & out)
{
  out.resize(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(
      fd, &out[done], count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return true;
}

std::vector<std::string> words(std::string_view line)
{
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  std::string word;
  while (in >> word) {
    out.push_back(word);
  }
  return out;
}

/// A whole unsigned decimal number, nothing else.
bool parseCount(const std::string & text, std::uint64_t & value)
{
  if (text.empty() || text.size() > 19 ||
    !std::all_of(text.begin(), text.end(), [](char c) {return c >= '0' && c <= '9';}))
  {
    return false;
  }
  value = std::stoull(text);
  return true;
}

bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t & out)
{
  return !__builtin_mul_overflow(a, b, &out);
}
}  // namespace

std::uint64_t megabytesToBytes(double megabytes, std::uint64_t fallback)
{
  constexpr double kMiB = 1024.0 * 1024.0;
  // Beyond 2^53 bytes a double no longer counts bytes exactly; no file of the node is that big.
  if (!std::isfinite(megabytes) || megabytes <= 0.0 || megabytes * kMiB > 9.0e15) {
    return fallback;
  }
  return static_cast<std::uint64_t>(megabytes * kMiB);
}

std::string checkTopicName(const std::string & topic)
{
  if (topic.empty()) {
    return "topic name is empty";
  }
  const std::size_t first = topic[0] == '/' ? 1 : 0;
  if (first == topic.size()) {
    return "topic name has no token";
  }
  std::size_t token_start = first;
  for (std::size_t i = first; i <= topic.size(); ++i) {
    if (i == topic.size() || topic[i] == '/') {
      if (i == token_start) {
        return "topic name has an empty token";
      }
      if (topic[token_start] >= '0' && topic[token_start] <= '9') {
        return "topic name has a token starting with a digit";
      }
      token_start = i + 1;
      continue;
    }
    const char c = topic[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
      c == '_'))
    {
      return "topic name holds a character other than letters, digits, '_' and '/'";
    }
  }
  return {};
}

std::string quoteClientText(std::string_view text)
{
  std::string out(text.substr(0, kQuotedTextLength));
  for (char & c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      c = '?';
    }
  }
  return out;
}

std::string checkRegularFile(
  const std::string & path, std::uint64_t max_bytes, std::uint64_t * size)
{
  int fd = -1;
  std::uint64_t bytes = 0;
  const std::string reason = openRegular(path, max_bytes, fd, bytes);
  Fd closer(fd);
  if (reason.empty() && size != nullptr) {
    *size = bytes;
  }
  return reason;
}

std::string readRegularFile(
  const std::string & path, std::uint64_t max_bytes, std::string & text)
{
  int fd = -1;
  std::uint64_t bytes = 0;
  const std::string reason = openRegular(path, max_bytes, fd, bytes);
  Fd closer(fd);
  if (!reason.empty()) {
    return reason;
  }
  std::string content;
  if (!readAt(fd, 0, static_cast<std::size_t>(bytes), content)) {
    return std::string("cannot read: ") + std::strerror(errno);
  }
  text = std::move(content);
  return {};
}

std::string checkLineLengths(std::string_view text, std::size_t max_line)
{
  std::size_t line = 1;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end - start > max_line) {
      return "line " + std::to_string(line) + " is longer than " + std::to_string(max_line) +
             " characters";
    }
    if (end == text.size()) {
      break;
    }
    start = end + 1;
    ++line;
  }
  return {};
}

std::string checkPcdHeader(
  std::string_view head, std::uint64_t file_size, std::uint64_t max_bytes, PcdLayout * layout)
{
  std::vector<std::string> fields;
  std::vector<std::string> sizes;
  std::vector<std::string> types;
  std::vector<std::string> counts;
  std::optional<std::uint64_t> width;
  std::optional<std::uint64_t> height;
  std::optional<std::uint64_t> points;
  std::optional<PcdLayout::Data> data;
  std::size_t pos = 0;
  while (!data) {
    const std::size_t end = head.find('\n', pos);
    if (end == std::string_view::npos) {
      return "no complete PCD header (no DATA line)";
    }
    const std::vector<std::string> w = words(head.substr(pos, end - pos));
    pos = end + 1;
    if (w.empty() || w[0][0] == '#') {
      continue;
    }
    const std::string & key = w[0];
    const std::vector<std::string> rest(w.begin() + 1, w.end());
    std::uint64_t number = 0;
    if (key == "FIELDS" || key == "COLUMNS") {
      fields = rest;
    } else if (key == "SIZE") {
      sizes = rest;
    } else if (key == "TYPE") {
      types = rest;
    } else if (key == "COUNT") {
      counts = rest;
    } else if (key == "WIDTH" || key == "HEIGHT" || key == "POINTS") {
      if (rest.size() != 1 || !parseCount(rest[0], number)) {
        return "PCD header " + key + " is not a count";
      }
      (key == "WIDTH" ? width : key == "HEIGHT" ? height : points) = number;
    } else if (key == "DATA") {
      if (rest.size() != 1) {
        return "PCD header DATA names no format";
      }
      if (rest[0] == "ascii") {
        data = PcdLayout::Data::ASCII;
      } else if (rest[0] == "binary") {
        data = PcdLayout::Data::BINARY;
      } else if (rest[0] == "binary_compressed") {
        data = PcdLayout::Data::BINARY_COMPRESSED;
      } else {
        return "PCD header DATA format is unknown";
      }
    } else if (key != "VERSION" && key != "VIEWPOINT") {
      return "PCD header line is unknown";
    }
  }
  for (const char * axis : {"x", "y", "z"}) {
    if (std::find(fields.begin(), fields.end(), axis) == fields.end()) {
      return std::string("PCD header has no ") + axis + " field";
    }
  }
  if (counts.empty()) {
    counts.assign(fields.size(), "1");
  }
  if (sizes.size() != fields.size() || types.size() != fields.size() ||
    counts.size() != fields.size())
  {
    return "PCD header SIZE, TYPE or COUNT does not match FIELDS";
  }
  std::uint64_t point_size = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::uint64_t size = 0;
    std::uint64_t count = 0;
    if (!parseCount(sizes[i], size) || (size != 1 && size != 2 && size != 4 && size != 8)) {
      return "PCD header SIZE is not 1, 2, 4 or 8";
    }
    if (types[i] != "F" && types[i] != "I" && types[i] != "U") {
      return "PCD header TYPE is not F, I or U";
    }
    if (!parseCount(counts[i], count) || count == 0 || count > 1000000) {
      return "PCD header COUNT is not a usable count";
    }
    point_size += size * count;
  }
  if (!width || !height || !points) {
    return "PCD header lacks WIDTH, HEIGHT or POINTS";
  }
  std::uint64_t cells = 0;
  if (!multiply(*width, *height, cells) || cells != *points) {
    return "PCD header WIDTH x HEIGHT differs from POINTS";
  }
  std::uint64_t data_bytes = 0;
  if (!multiply(*points, point_size, data_bytes)) {
    return "PCD header POINTS is too large";
  }
  const std::uint64_t offset = pos;
  const std::uint64_t after_header = file_size >= offset ? file_size - offset : 0;
  if (*data == PcdLayout::Data::BINARY && data_bytes > after_header) {
    return "PCD header POINTS " + std::to_string(*points) + " needs " +
           std::to_string(data_bytes) + " bytes, the file holds " + std::to_string(after_header);
  }
  if (*data == PcdLayout::Data::BINARY_COMPRESSED) {
    if (data_bytes > max_bytes) {
      return "PCD header POINTS " + std::to_string(*points) + " unpacks to more than " +
             std::to_string(max_bytes) + " bytes";
    }
    if (*points > 0) {
      if (head.size() < pos + 8) {
        return "PCD compressed data has no size words";
      }
      std::uint32_t packed = 0;
      std::uint32_t unpacked = 0;
      std::memcpy(&packed, head.data() + pos, sizeof(packed));
      std::memcpy(&unpacked, head.data() + pos + 4, sizeof(unpacked));
      if (unpacked != data_bytes || packed + 8ULL > after_header) {
        return "PCD compressed data sizes do not fit the header or the file";
      }
    }
  }
  if (layout != nullptr) {
    layout->data = *data;
    layout->points = *points;
    layout->point_size = point_size;
    layout->data_offset = offset;
  }
  return {};
}

std::string checkPcdFile(const std::string & path, std::uint64_t max_bytes)
{
  int fd = -1;
  std::uint64_t size = 0;
  std::string reason = openRegular(path, max_bytes, fd, size);
  Fd closer(fd);
  if (!reason.empty()) {
    return reason;
  }
  std::string head;
  if (!readAt(fd, 0, kPcdHeadBytes, head)) {
    return std::string("cannot read: ") + std::strerror(errno);
  }
  PcdLayout layout;
  reason = checkPcdHeader(head, size, max_bytes, &layout);
  if (!reason.empty() || layout.data != PcdLayout::Data::ASCII || layout.points == 0) {
    return reason;
  }
  // Ascii: one line per point; lines without any non-blank character are not points.
  std::uint64_t lines = 0;
  bool blank = true;
  std::string chunk;
  for (std::uint64_t offset = layout.data_offset; offset < size && lines < layout.points; ) {
    if (!readAt(fd, offset, kPcdHeadBytes, chunk)) {
      return std::string("cannot read: ") + std::strerror(errno);
    }
    if (chunk.empty()) {
      break;
    }
    for (const char c : chunk) {
      if (c == '\n') {
        lines += blank ? 0 : 1;
        blank = true;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        blank = false;
      }
    }
    offset += chunk.size();
  }
  lines += blank ? 0 : 1;
  if (lines < layout.points) {
    return "PCD header POINTS " + std::to_string(layout.points) + " but the file holds " +
           std::to_string(lines) + " data lines";
  }
  return {};
}

std::optional<Eigen::Quaterniond> unitQuaternion(double w, double x, double y, double z)
{
  if (!std::isfinite(w) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
    return std::nullopt;
  }
  // Scaled first, so that values near the double range do not overflow the squares.
  const double scale = std::max({std::abs(w), std::abs(x), std::abs(y), std::abs(z)});
  if (scale == 0.0) {
    return std::nullopt;
  }
  Eigen::Quaterniond q(w / scale, x / scale, y / scale, z / scale);
  const double scaled_norm = q.norm();
  if (scaled_norm * scale < kMinQuaternionNorm) {
    return std::nullopt;
  }
  q.coeffs() /= scaled_norm;
  return q;
}

std::string checkPoseArray(const std::vector<double> & pose, const std::string & what)
{
  if (pose.size() < 7) {
    return what + " holds fewer than 7 numbers";
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!std::isfinite(pose[i])) {
      return what + " position is not finite";
    }
  }
  if (!unitQuaternion(pose[3], pose[4], pose[5], pose[6])) {
    return what + " quaternion is not finite or has no length";
  }
  return {};
}

std::string firstReason(std::initializer_list<std::string> reasons)
{
  for (const std::string & reason : reasons) {
    if (!reason.empty()) {
      return reason;
    }
  }
  return {};
}

std::string checkSpeedScale(double scale, const std::string & what)
{
  if (std::isfinite(scale) && scale > 0.0 && scale <= 1.0) {
    return {};
  }
  std::ostringstream text;
  text << what << " " << scale << " outside (0, 1]";
  return text.str();
}

std::string checkFloatValue(double value, const std::string & what)
{
  if (std::isfinite(value) && std::abs(value) <= std::numeric_limits<float>::max()) {
    return {};
  }
  std::ostringstream text;
  text << what << " " << value << " is not a finite float value";
  return text.str();
}

JointTargetRefusal checkJointTargets(
  const std::vector<double> & from, std::vector<std::vector<double>> & targets,
  const JointTargetLimits & limits, double step_seconds)
{
  const std::size_t joints = limits.position.size();
  const bool speed = step_seconds > 0.0 && limits.velocity.size() >= joints;
  const std::vector<double> * previous = &from;
  for (std::size_t row = 0; row < targets.size(); ++row) {
    std::vector<double> & target = targets[row];
    const auto refuse = [row](std::string reason) {
        return JointTargetRefusal{static_cast<int>(row), std::move(reason)};
      };
    if (target.size() != joints) {
      return refuse("holds " + std::to_string(target.size()) + " joints for " +
               std::to_string(joints));
    }
    for (std::size_t j = 0; j < joints; ++j) {
      double & q = target[j];
      if (!std::isfinite(q)) {
        return refuse("joint " + std::to_string(j + 1) + " is not finite");
      }
      if (!clampIntoJointLimit(q, limits.position[j].first, limits.position[j].second)) {
        return refuse("joint " + std::to_string(j + 1) + " outside its limits");
      }
      if (speed && previous->size() == joints &&
        !(std::abs(q - (*previous)[j]) <= limits.velocity[j] * step_seconds))
      {
        return refuse("joint " + std::to_string(j + 1) + " moves faster than its speed limit");
      }
    }
    previous = &target;
  }
  return {};
}
