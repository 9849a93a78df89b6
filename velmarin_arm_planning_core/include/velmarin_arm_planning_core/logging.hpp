#ifndef VELMARIN_ARM_PLANNING_CORE__LOGGING_HPP_
#define VELMARIN_ARM_PLANNING_CORE__LOGGING_HPP_

#include <functional>
#include <string>

namespace velmarin_arm_planning_core
{

enum class LogLevel { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3 };

/// Receives every line the planning core writes, OMPL's included. Called from whatever thread
/// logs, so it must be thread safe and must not call back into the planning core.
using LogHandler = std::function<void (LogLevel level, const std::string & message)>;

/// Installs the handler for all later lines. An empty handler restores the default, which writes
/// "[velmarin_arm_planning_core] <LEVEL> message" to stderr. Also routes OMPL's console output
/// through the same handler, so call it again if something else replaced OMPL's handler.
void setLogHandler(LogHandler handler);

/// Lines below this level are dropped before they reach the handler (default INFO).
void setLogLevel(LogLevel level);

/// Writes one line through the installed handler. Thread safe.
void log(LogLevel level, const std::string & message);

}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__LOGGING_HPP_
