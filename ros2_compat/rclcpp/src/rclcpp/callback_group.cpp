#include "rclcpp/callback_group.hpp"

#include <algorithm>

#include "rclcpp/detail/wake.hpp"

namespace rclcpp
{

CallbackGroup::CallbackGroup(
  CallbackGroupType group_type, bool automatically_add_to_executor_with_node)
: type_(group_type), automatically_add_(automatically_add_to_executor_with_node)
{}

CallbackGroup::~CallbackGroup() = default;

size_t CallbackGroup::size() const
{
  return entities().size();
}

void CallbackGroup::add_entity(const std::shared_ptr<detail::ExecutableEntity> & entity)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entities_.push_back(entity);
  }
  // An executor already waiting must see the new entity (a timer may be due at once).
  detail::wake_condition().notify();
}

void CallbackGroup::remove_entity(const detail::ExecutableEntity * entity)
{
  std::lock_guard<std::mutex> lock(mutex_);
  entities_.erase(
    std::remove_if(
      entities_.begin(), entities_.end(),
      [entity](const std::weak_ptr<detail::ExecutableEntity> & w) {
        auto p = w.lock();
        return !p || p.get() == entity;
      }), entities_.end());
}

std::vector<std::shared_ptr<detail::ExecutableEntity>> CallbackGroup::entities() const
{
  std::vector<std::shared_ptr<detail::ExecutableEntity>> out;
  std::lock_guard<std::mutex> lock(mutex_);
  size_t live = 0;
  for (auto & w : entities_) {
    if (auto p = w.lock()) {
      out.push_back(std::move(p));
      ++live;
    }
  }
  if (live != entities_.size()) {
    entities_.erase(
      std::remove_if(
        entities_.begin(), entities_.end(),
        [](const std::weak_ptr<detail::ExecutableEntity> & w) {return w.expired();}),
      entities_.end());
  }
  std::stable_sort(
    out.begin(), out.end(), [](const auto & a, const auto & b) {
      return static_cast<int>(a->kind()) < static_cast<int>(b->kind());
    });
  return out;
}

}  // namespace rclcpp
