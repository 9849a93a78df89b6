#include "velmarin_arm_planning_core/logging.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include <ompl/util/Console.h>

namespace velmarin_arm_planning_core
{
namespace
{

const char * levelName(LogLevel level)
{
  switch (level) {
    case LogLevel::DEBUG: return "DEBUG";
    case LogLevel::INFO: return "INFO";
    case LogLevel::WARN: return "WARN";
    case LogLevel::ERROR: return "ERROR";
  }
  return "INFO";
}

void defaultHandler(LogLevel level, const std::string & message)
{
  std::fprintf(stderr, "[velmarin_arm_planning_core] %s %s\n", levelName(level), message.c_str());
}

struct LogState
{
  std::mutex mutex;  // guards handler
  LogHandler handler = defaultHandler;
  std::atomic<int> min_level{static_cast<int>(LogLevel::INFO)};
};

LogState & state()
{
  static LogState s;
  return s;
}

// OMPL prints through a process-wide handler; forward its lines so they reach the same sink.
class OmplForwarder : public ompl::msg::OutputHandler
{
public:
  void log(const std::string & text, ompl::msg::LogLevel level, const char * filename, int line)
  override
  {
    (void)filename;
    (void)line;
    LogLevel ours = LogLevel::INFO;
    switch (level) {
      case ompl::msg::LOG_DEV2:
      case ompl::msg::LOG_DEV1:
      case ompl::msg::LOG_DEBUG: ours = LogLevel::DEBUG; break;
      case ompl::msg::LOG_INFO: ours = LogLevel::INFO; break;
      case ompl::msg::LOG_WARN: ours = LogLevel::WARN; break;
      default: ours = LogLevel::ERROR; break;
    }
    velmarin_arm_planning_core::log(ours, "ompl: " + text);
  }
};

}  // namespace

namespace detail
{
void installOmplOutputHandler()
{
  static OmplForwarder forwarder;
  ompl::msg::useOutputHandler(&forwarder);
  // OMPL's informational lines (planner set-up, solution found) would flood the node's log on
  // every plan; its warnings and errors still come through.
  ompl::msg::setLogLevel(ompl::msg::LOG_WARN);
}
}  // namespace detail

void setLogHandler(LogHandler handler)
{
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().handler = handler ? std::move(handler) : LogHandler(defaultHandler);
  }
  detail::installOmplOutputHandler();
}

void setLogLevel(LogLevel level)
{
  state().min_level.store(static_cast<int>(level));
}

void log(LogLevel level, const std::string & message)
{
  if (static_cast<int>(level) < state().min_level.load()) {
    return;
  }
  LogHandler handler;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    handler = state().handler;
  }
  // Called outside the lock so that a handler that logs again cannot deadlock.
  handler(level, message);
}

}  // namespace velmarin_arm_planning_core
