#ifndef RCLCPP_ACTION__EXCEPTIONS_HPP_
#define RCLCPP_ACTION__EXCEPTIONS_HPP_

#include <stdexcept>

namespace rclcpp_action
{
namespace exceptions
{

/// The goal handle does not belong to this client (or its goal has already finished).
class UnknownGoalHandleError : public std::invalid_argument
{
public:
  UnknownGoalHandleError()
  : std::invalid_argument("Goal handle is not known to this client.")
  {
  }
};

/// A result was asked for through a goal handle that was not made result aware.
class UnawareGoalHandleError : public std::runtime_error
{
public:
  UnawareGoalHandleError()
  : std::runtime_error("Goal handle is not tracking the goal result.")
  {
  }
};

/// A goal handle was asked for a state change its goal's current state does not allow.
class InvalidGoalTransitionError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

}  // namespace exceptions
}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__EXCEPTIONS_HPP_
