#include "velmarin_arm_sim/request_log.hpp"

#include <cstdlib>
#include <iomanip>
#include <sstream>

namespace velmarin_arm_sim
{
namespace
{

std::string escape(const std::string & s)
{
  std::string out;
  out.reserve(s.size() + 2);
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Reads the string value that starts at `pos` (just after the opening quote).
bool readString(const std::string & line, std::size_t & pos, std::string & out)
{
  out.clear();
  while (pos < line.size()) {
    const char c = line[pos++];
    if (c == '"') {
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= line.size()) {
      return false;
    }
    const char e = line[pos++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'u':
        if (pos + 4 > line.size()) {
          return false;
        }
        out += static_cast<char>(std::strtol(line.substr(pos, 4).c_str(), nullptr, 16));
        pos += 4;
        break;
      default: out += e;
    }
  }
  return false;
}

}  // namespace

std::string formatList(const std::vector<double> & values)
{
  std::ostringstream s;
  s << std::setprecision(17) << "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    s << (i ? ", " : "") << values[i];
  }
  s << "]";
  return s.str();
}

RequestLog::RequestLog(const std::string & path)
{
  if (!path.empty()) {
    file_ = std::fopen(path.c_str(), "a");
  }
}

RequestLog::~RequestLog()
{
  if (file_) {
    std::fclose(file_);
  }
}

std::string RequestLog::toJson(const RequestRecord & r)
{
  std::ostringstream s;
  s << std::fixed << std::setprecision(6) << "{\"stamp\": " << r.stamp << ", \"wall_time\": "
    << r.wall_time << ", \"interface\": \"" << escape(r.interface) << "\", \"kind\": \""
    << escape(r.kind) << "\", \"summary\": \"" << escape(r.summary) << "\"}";
  return s.str();
}

bool RequestLog::fromJson(const std::string & line, RequestRecord & r)
{
  auto number = [&line](const char * key, double & out) {
      const std::string k = std::string("\"") + key + "\": ";
      const auto p = line.find(k);
      if (p == std::string::npos) {
        return false;
      }
      char * end = nullptr;
      out = std::strtod(line.c_str() + p + k.size(), &end);
      return end != line.c_str() + p + k.size();
    };
  auto text = [&line](const char * key, std::string & out) {
      const std::string k = std::string("\"") + key + "\": \"";
      const auto p = line.find(k);
      if (p == std::string::npos) {
        return false;
      }
      std::size_t pos = p + k.size();
      return readString(line, pos, out);
    };
  return number("stamp", r.stamp) && number("wall_time", r.wall_time) &&
         text("interface", r.interface) && text("kind", r.kind) && text("summary", r.summary);
}

std::string RequestLog::add(const RequestRecord & record)
{
  const std::string line = toJson(record);
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(record);
  if (file_) {
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }
  return line;
}

std::vector<RequestRecord> RequestLog::records() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

}  // namespace velmarin_arm_sim
