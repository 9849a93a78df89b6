#ifndef VELMARIN_ARM_PLANNING__LOG_HELPERS_HPP_
#define VELMARIN_ARM_PLANNING__LOG_HELPERS_HPP_

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "velmarin_arm_planning/logger.hpp"

/// Quaternion as text: x, y and z with their unit letters, then w ("0i + 0j + 0k + 1"), each
/// number in the stream's current format.
std::ostream & operator<<(std::ostream & os, const Eigen::Quaterniond & q);

namespace velmarin
{
namespace detail
{
void logInfoText(const spdlog::source_loc & location, const std::string & text);
}  // namespace detail
}  // namespace velmarin

/// Logs "name:" and, on the following lines, `value` as Eigen prints it (one row per line) or,
/// for a quaternion, its text form. One info line, reported from this helper's own location.
template<typename T>
void velmarinLogInfoEigen(const std::string & name, const T & value)
{
  std::stringstream stream;
  stream << value;
  ::velmarin::detail::logInfoText(
    spdlog::source_loc{__FILE__, __LINE__, "velmarinLogInfoEigen"}, name + ":\n" + stream.str());
}

/// Logs "name: " followed by every value and ", " (six significant digits each).
void velmarinLogInfoStd(const std::string & name, const std::vector<double> & values);

#endif  // VELMARIN_ARM_PLANNING__LOG_HELPERS_HPP_
