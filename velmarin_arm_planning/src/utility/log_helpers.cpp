#include "velmarin_arm_planning/log_helpers.hpp"

std::ostream & operator<<(std::ostream & os, const Eigen::Quaterniond & q)
{
  os << q.x() << "i + " << q.y() << "j + " << q.z() << "k" << " + " << q.w();
  return os;
}

namespace velmarin
{
namespace detail
{
void logInfoText(const spdlog::source_loc & location, const std::string & text)
{
  // The text is the message itself: it goes in as an argument so that braces in it stay.
  logInfoAt(location, "{}", text);
}
}  // namespace detail
}  // namespace velmarin

void velmarinLogInfoStd(const std::string & name, const std::vector<double> & values)
{
  std::stringstream stream;
  for (const double value : values) {
    stream << value << ", ";
  }
  ::velmarin::detail::logInfoText(
    spdlog::source_loc{__FILE__, __LINE__, "velmarinLogInfoStd"}, name + ": " + stream.str());
}
