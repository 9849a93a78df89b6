#ifndef VELMARIN_ARM_PLANNING_CORE__SRC__LOG_FORMAT_HPP_
#define VELMARIN_ARM_PLANNING_CORE__SRC__LOG_FORMAT_HPP_

#include <sstream>
#include <string>
#include <utility>

#include "velmarin_arm_planning_core/logging.hpp"

namespace velmarin_arm_planning_core
{
namespace detail
{

template<typename ... Args>
std::string concat(Args && ... args)
{
  std::ostringstream out;
  (out << ... << std::forward<Args>(args));
  return out.str();
}

template<typename ... Args>
void logInfo(Args && ... args) {log(LogLevel::INFO, concat(std::forward<Args>(args)...));}
template<typename ... Args>
void logWarn(Args && ... args) {log(LogLevel::WARN, concat(std::forward<Args>(args)...));}
template<typename ... Args>
void logError(Args && ... args) {log(LogLevel::ERROR, concat(std::forward<Args>(args)...));}
template<typename ... Args>
void logDebug(Args && ... args) {log(LogLevel::DEBUG, concat(std::forward<Args>(args)...));}

void installOmplOutputHandler();

}  // namespace detail
}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__SRC__LOG_FORMAT_HPP_
