#ifndef RCLCPP__CALLBACK_GROUP_HPP_
#define RCLCPP__CALLBACK_GROUP_HPP_

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "rclcpp/detail/executable.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

enum class CallbackGroupType
{
  MutuallyExclusive,
  Reentrant
};

/// A set of callbacks an executor schedules together. Callbacks of a mutually exclusive group
/// never run at the same time; those of a reentrant group may (with a multi-threaded executor).
class CallbackGroup
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(CallbackGroup)

  RCLCPP_PUBLIC
  explicit CallbackGroup(
    CallbackGroupType group_type,
    bool automatically_add_to_executor_with_node = true);

  RCLCPP_PUBLIC
  virtual ~CallbackGroup();

  RCLCPP_PUBLIC
  CallbackGroupType type() const {return type_;}

  RCLCPP_PUBLIC
  std::atomic_bool & can_be_taken_from() {return can_be_taken_from_;}

  RCLCPP_PUBLIC
  std::atomic_bool & get_associated_with_executor_atomic() {return associated_with_executor_;}

  RCLCPP_PUBLIC
  bool automatically_add_to_executor_with_node() const {return automatically_add_;}

  RCLCPP_PUBLIC
  size_t size() const;

  // -- implementation --
  RCLCPP_PUBLIC
  void add_entity(const std::shared_ptr<detail::ExecutableEntity> & entity);

  RCLCPP_PUBLIC
  void remove_entity(const detail::ExecutableEntity * entity);

  /// Live entities, timers first, then subscriptions, services, clients, waitables.
  RCLCPP_PUBLIC
  std::vector<std::shared_ptr<detail::ExecutableEntity>> entities() const;

protected:
  RCLCPP_DISABLE_COPY(CallbackGroup)

  CallbackGroupType type_;
  bool automatically_add_;
  std::atomic_bool can_be_taken_from_{true};
  std::atomic_bool associated_with_executor_{false};
  mutable std::mutex mutex_;  // guards entities_
  mutable std::vector<std::weak_ptr<detail::ExecutableEntity>> entities_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CALLBACK_GROUP_HPP_
