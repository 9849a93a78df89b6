#include "rclcpp/waitable.hpp"

#include <memory>

namespace rclcpp
{

std::function<void()> Waitable::take_work()
{
  if (!is_ready()) {
    return {};
  }
  auto data = take_data();
  auto self = shared_from_this();
  return [self, data]() mutable {self->execute(data);};
}

}  // namespace rclcpp
