#ifndef VELMARIN_ARM_PLANNING__LOGGER_HPP_
#define VELMARIN_ARM_PLANNING__LOGGER_HPP_

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/systemd_sink.h>

namespace velmarin
{

/// The process-wide logger. Every line of the node goes through it, numbered by a running
/// counter shared by all levels. Sinks and level are chosen from the environment when the first
/// line is logged ("SPDLOG_STDOUT", "SPDLOG_SYSTEMD", "SPDLOG_LEVEL", read in that order) and
/// never change afterwards.
///
/// Thread safe: the sinks are the locking variants and the counter is atomic. Numbering and
/// writing are separate steps, so two lines written at the same moment may appear in the
/// opposite order of their numbers.
class Logger
{
public:
  static Logger & Instance()
  {
    // The first caller builds it; C++ guarantees that concurrent first callers wait.
    static Logger instance("spdlog");
    return instance;
  }

  Logger(const Logger &) = delete;
  Logger & operator=(const Logger &) = delete;

  std::shared_ptr<spdlog::logger> GetLogger() const {return logger_;}

  /// Counts a line at `level` when it passes the threshold and returns its number as shown:
  /// the 8-bit counter with bit 7 cleared, so the numbers run 1 ... 127, 0, 1 ... A line below
  /// the threshold is not counted and receives the current number.
  unsigned char GetCount(spdlog::level::level_enum && level)
  {
    std::uint8_t value;
    if (level >= log_level_) {
      value = static_cast<std::uint8_t>(count_.fetch_add(1) + 1);
    } else {
      value = count_.load();
    }
    return static_cast<unsigned char>(value & 0x7F);
  }

  spdlog::level::level_enum ReadLogLevelFromEnv()
  {
    static const std::map<std::string, spdlog::level::level_enum> kLevels = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info}, {"warning", spdlog::level::warn},
      {"error", spdlog::level::err}, {"critical", spdlog::level::critical}};
    const char * value = std::getenv("SPDLOG_LEVEL");
    if (value == nullptr) {
      std::cout << "environment variable SPDLOG_LEVEL is not set, and set default level\n";
      return spdlog::level::info;
    }
    const auto it = kLevels.find(value);
    if (it == kLevels.end()) {
      std::cout << "environment variable SPDLOG_LEVEL is invalid, and set default level\n";
      return spdlog::level::info;
    }
    return it->second;
  }

  bool IsEnableStdOut() {return readSwitch("SPDLOG_STDOUT", true);}

  bool IsEnableSystemd() {return readSwitch("SPDLOG_SYSTEMD", false);}

private:
  explicit Logger(std::string && name)
  {
    std::vector<spdlog::sink_ptr> sinks;
    try {
      if (IsEnableStdOut()) {
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
      }
      if (IsEnableSystemd()) {
        sinks.push_back(std::make_shared<spdlog::sinks::systemd_sink_mt>());
      }
      logger_ = std::make_shared<spdlog::logger>(std::move(name), sinks.begin(), sinks.end());
      log_level_ = ReadLogLevelFromEnv();
      logger_->set_level(log_level_);
      logger_->set_pattern("%v", spdlog::pattern_time_type::local);
    } catch (const spdlog::spdlog_ex &) {
      // A logger that cannot be set up completely still takes lines with what it has.
    }
  }

  ~Logger() = default;

  // A switch is on or off only for the exact words "true" and "false"; anything else, or no
  // value at all, keeps the default and says so on standard output.
  static bool readSwitch(const char * variable, bool default_value)
  {
    const char * value = std::getenv(variable);
    const char * default_text = default_value ? "true" : "false";
    if (value == nullptr) {
      std::cout << "environment variable " << variable << " is not set, and set " << default_text
                << "\n";
      return default_value;
    }
    const std::string_view text(value);
    if (text == "true") {
      return true;
    }
    if (text == "false") {
      return false;
    }
    std::cout << "environment variable " << variable << " is invalid, and set " << default_text
              << "\n";
    return default_value;
  }

  std::shared_ptr<spdlog::logger> logger_;
  std::atomic<std::uint8_t> count_{0};
  spdlog::level::level_enum log_level_{spdlog::level::info};
};

namespace detail
{

/// Writes one numbered line: `prefix` (holding "{0:3d}" for the number) followed by `format`
/// filled with `args`. The finished text is handed to spdlog as a plain string, so braces that
/// come from the arguments are printed as they are.
template<typename ... Args>
void logLine(
  const spdlog::source_loc & location, spdlog::level::level_enum level, std::string_view prefix,
  std::string_view format, const Args & ... args)
{
  auto logger = Logger::Instance().GetLogger();
  std::string message;
  try {
    message = fmt::vformat(format, fmt::make_format_args(args ...));
  } catch (const fmt::format_error &) {
    // A malformed format string is a programming error; the raw text still says what happened.
    message = std::string(format);
  }
  const unsigned char number = Logger::Instance().GetCount(spdlog::level::level_enum(level));
  std::string text = fmt::vformat(prefix, fmt::make_format_args(number));
  text += message;
  if (logger) {
    logger->log(location, level, spdlog::string_view_t(text.data(), text.size()));
  }
}

inline constexpr std::string_view kInfoPrefix = "{0:3d} [INFO] ";
inline constexpr std::string_view kWarnPrefix = "{0:3d} [WARN] ";
inline constexpr std::string_view kErrorPrefix = "{0:3d} [ERROR] ";
inline constexpr std::string_view kCriticalPrefix = "{0:3d} [CRITICAL] ";

}  // namespace detail

/// Log statements with an explicit source location, for code that logs on behalf of a caller
/// (the configuration read-in reports every key from the place that asked for the read-in).
template<typename ... Args>
void logInfoAt(const spdlog::source_loc & location, std::string_view format, const Args & ... args)
{
  detail::logLine(location, spdlog::level::info, detail::kInfoPrefix, format, args ...);
}

template<typename ... Args>
void logWarnAt(const spdlog::source_loc & location, std::string_view format, const Args & ... args)
{
  detail::logLine(location, spdlog::level::warn, detail::kWarnPrefix, format, args ...);
}

template<typename ... Args>
void logErrorAt(const spdlog::source_loc & location, std::string_view format, const Args & ... args)
{
  detail::logLine(location, spdlog::level::err, detail::kErrorPrefix, format, args ...);
}

}  // namespace velmarin

#define VELMARIN_LOG_LOCATION \
  spdlog::source_loc{__FILE__, __LINE__, static_cast<const char *>(__FUNCTION__)}

// The format string may be a literal or a string built at run time (colour + text + reset).
#define velmarinLogInfo(...) \
  ::velmarin::detail::logLine( \
    VELMARIN_LOG_LOCATION, spdlog::level::info, ::velmarin::detail::kInfoPrefix, __VA_ARGS__)
#define velmarinLogWarn(...) \
  ::velmarin::detail::logLine( \
    VELMARIN_LOG_LOCATION, spdlog::level::warn, ::velmarin::detail::kWarnPrefix, __VA_ARGS__)
#define velmarinLogError(...) \
  ::velmarin::detail::logLine( \
    VELMARIN_LOG_LOCATION, spdlog::level::err, ::velmarin::detail::kErrorPrefix, __VA_ARGS__)
#define velmarinLogCritical(...) \
  ::velmarin::detail::logLine( \
    VELMARIN_LOG_LOCATION, spdlog::level::critical, ::velmarin::detail::kCriticalPrefix, \
    __VA_ARGS__)

#endif  // VELMARIN_ARM_PLANNING__LOGGER_HPP_
