#include "rclcpp/executor.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/executors.hpp"
#include "rclcpp/node.hpp"

namespace rclcpp
{

using SteadyClock = std::chrono::steady_clock;

SpinGuard::SpinGuard(std::atomic_bool & spinning)
: spinning_(spinning)
{
  if (spinning_.exchange(true)) {
    throw std::runtime_error("spin() called while already spinning");
  }
}

SpinGuard::~SpinGuard()
{
  spinning_.store(false);
}

namespace
{

// rcl's return codes for these two failures.
constexpr int kRclRetInvalidArgument = 11;
constexpr int kRclRetNotInit = 101;

/// An executor's wake-up guard condition needs an initialised context, so an executor made before
/// rclcpp::init (or after shutdown) throws what creating that guard condition throws in rcl.
const rclcpp::Context::SharedPtr & guard_condition_context(
  const rclcpp::Context::SharedPtr & context)
{
  if (!context) {
    throw std::invalid_argument("context argument unexpectedly nullptr");
  }
  if (!context->was_initialized()) {
    throw rclcpp::exceptions::RCLInvalidArgument(
            kRclRetInvalidArgument, "context argument is null", "failed to create guard condition");
  }
  if (!context->is_valid()) {
    throw rclcpp::exceptions::RCLError(
            kRclRetNotInit,
            "the given context is not valid, either rcl_init() was not called or rcl_shutdown() "
            "was called.", "failed to create guard condition");
  }
  return context;
}

}  // namespace

Executor::Executor(const rclcpp::ExecutorOptions & options)
: context_(guard_condition_context(options.context))
{}

Executor::~Executor()
{
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto & w : nodes_) {
    if (auto n = w.lock()) {
      n->get_associated_with_executor_atomic().store(false);
    }
  }
  for (auto & g : groups_) {
    if (auto group = g.first.lock()) {
      group->get_associated_with_executor_atomic().store(false);
    }
  }
}

void Executor::add_node(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
{
  if (node_ptr->get_associated_with_executor_atomic().exchange(true)) {
    throw std::runtime_error(
            std::string("Node '") + node_ptr->get_fully_qualified_name() +
            "' has already been added to an executor.");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.push_back(node_ptr);
  }
  if (notify) {
    // Only a spin already waiting needs this; spin_node_some and friends skip it, so that a loop
    // that spins a node at a high rate does not wake every other executor each time.
    detail::wake_condition().notify();
  }
}

void Executor::add_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify)
{
  add_node(node_ptr->get_node_base_interface(), notify);
}

void Executor::remove_node(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
{
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = nodes_.begin(); it != nodes_.end(); ) {
      auto n = it->lock();
      if (!n || n == node_ptr) {
        found = found || n == node_ptr;
        it = nodes_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!found) {
    throw std::runtime_error("Node needs to be associated with this executor.");
  }
  node_ptr->get_associated_with_executor_atomic().store(false);
  if (notify) {
    detail::wake_condition().notify();
  }
}

void Executor::remove_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify)
{
  remove_node(node_ptr->get_node_base_interface(), notify);
}

void Executor::add_callback_group(
  rclcpp::CallbackGroup::SharedPtr group_ptr,
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool)
{
  if (group_ptr->get_associated_with_executor_atomic().exchange(true)) {
    throw std::runtime_error("Callback group has already been added to an executor.");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.emplace_back(group_ptr, node_ptr);
  }
  detail::wake_condition().notify();
}

void Executor::remove_callback_group(rclcpp::CallbackGroup::SharedPtr group_ptr, bool)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.erase(
      std::remove_if(
        groups_.begin(), groups_.end(),
        [&](const auto & p) {
          auto g = p.first.lock();
          return !g || g == group_ptr;
        }), groups_.end());
  }
  group_ptr->get_associated_with_executor_atomic().store(false);
  detail::wake_condition().notify();
}

std::vector<rclcpp::CallbackGroup::WeakPtr> Executor::get_all_callback_groups()
{
  std::vector<rclcpp::CallbackGroup::WeakPtr> out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto & w : nodes_) {
    if (auto n = w.lock()) {
      for (auto & g : n->get_callback_groups()) {
        auto group = g.lock();
        if (group && group->automatically_add_to_executor_with_node() &&
          !group->get_associated_with_executor_atomic().load())
        {
          out.push_back(g);
        }
      }
    }
  }
  for (auto & g : groups_) {
    out.push_back(g.first);
  }
  return out;
}

std::vector<std::pair<std::shared_ptr<detail::ExecutableEntity>, rclcpp::CallbackGroup::SharedPtr>>
Executor::collect_ready()
{
  std::vector<std::pair<std::shared_ptr<detail::ExecutableEntity>,
    rclcpp::CallbackGroup::SharedPtr>> out;
  for (auto & w : get_all_callback_groups()) {
    auto group = w.lock();
    if (!group) {
      continue;
    }
    for (auto & e : group->entities()) {
      if (e->is_ready()) {
        out.emplace_back(e, group);
      }
    }
  }
  // Timers first, then subscriptions, services, clients and waitables, as rclcpp does.
  std::stable_sort(
    out.begin(), out.end(), [](const auto & a, const auto & b) {
      return static_cast<int>(a.first->kind()) < static_cast<int>(b.first->kind());
    });
  return out;
}

bool Executor::take_from(
  const std::shared_ptr<detail::ExecutableEntity> & entity,
  const rclcpp::CallbackGroup::SharedPtr & group, AnyExecutable & out)
{
  bool exclusive = group->type() == rclcpp::CallbackGroupType::MutuallyExclusive;
  if (exclusive && !group->can_be_taken_from().exchange(false)) {
    return false;
  }
  auto work = entity->take_work();
  if (!work) {
    if (exclusive) {
      group->can_be_taken_from().store(true);
    }
    return false;
  }
  out.entity = entity;
  out.callback_group = group;
  out.work = std::move(work);
  return true;
}

bool Executor::get_next_ready_executable(AnyExecutable & out)
{
  for (auto & p : collect_ready()) {
    if (take_from(p.first, p.second, out)) {
      return true;
    }
  }
  return false;
}

void Executor::wait_for_work(std::chrono::steady_clock::time_point deadline)
{
  auto & wake = detail::wake_condition();
  uint64_t seen = wake.generation();
  // Work may have come in before we read the generation.
  for (auto & w : get_all_callback_groups()) {
    auto group = w.lock();
    // A busy mutually exclusive group (another thread runs one of its callbacks) cannot give work
    // now; its release wakes us. Counting its ready entities would turn this into a busy loop.
    if (!group || (group->type() == rclcpp::CallbackGroupType::MutuallyExclusive &&
      !group->can_be_taken_from().load()))
    {
      continue;
    }
    for (auto & e : group->entities()) {
      if (e->is_ready()) {
        return;
      }
      deadline = std::min(deadline, e->next_deadline());
    }
  }
  if (!keep_spinning()) {
    return;
  }
  wake.wait_for_change(seen, deadline);
}

void Executor::execute_any_executable(AnyExecutable & any_exec)
{
  struct Release
  {
    rclcpp::CallbackGroup::SharedPtr group;
    ~Release()
    {
      if (group && group->type() == rclcpp::CallbackGroupType::MutuallyExclusive) {
        group->can_be_taken_from().store(true);
        // Other threads of a multi-threaded executor may wait for this group.
        detail::wake_condition().notify();
      }
    }
  } release{any_exec.callback_group};
  if (any_exec.work) {
    any_exec.work();
  }
}

bool Executor::keep_spinning() const
{
  return spinning.load() && context_->is_valid();
}

void Executor::spin_some(std::chrono::nanoseconds max_duration)
{
  SpinGuard guard(spinning);
  auto start = SteadyClock::now();
  auto in_time = [&]() {
      return max_duration == std::chrono::nanoseconds(0) || SteadyClock::now() - start < max_duration;
    };
  // One pass over what is ready now: each entity gives at most one piece of work.
  for (auto & p : collect_ready()) {
    if (!keep_spinning() || !in_time()) {
      break;
    }
    AnyExecutable e;
    if (take_from(p.first, p.second, e)) {
      execute_any_executable(e);
    }
  }
}

void Executor::spin_all(std::chrono::nanoseconds max_duration)
{
  if (max_duration < std::chrono::nanoseconds(0)) {
    throw std::invalid_argument("max_duration must be greater than or equal to 0");
  }
  SpinGuard guard(spinning);
  auto start = SteadyClock::now();
  while (keep_spinning() &&
    (max_duration == std::chrono::nanoseconds(0) || SteadyClock::now() - start < max_duration))
  {
    bool any = false;
    for (auto & p : collect_ready()) {
      AnyExecutable e;
      if (take_from(p.first, p.second, e)) {
        execute_any_executable(e);
        any = true;
      }
    }
    if (!any) {
      break;
    }
  }
}

void Executor::spin_once(std::chrono::nanoseconds timeout)
{
  SpinGuard guard(spinning);
  auto deadline = detail::deadline_after(timeout);
  while (keep_spinning()) {
    AnyExecutable e;
    if (get_next_ready_executable(e)) {
      execute_any_executable(e);
      return;
    }
    if (SteadyClock::now() >= deadline) {
      return;
    }
    wait_for_work(deadline);
  }
}

void Executor::spin_node_once_nanoseconds(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node, std::chrono::nanoseconds timeout)
{
  add_node(node, false);
  try {
    spin_once(timeout);
  } catch (...) {
    remove_node(node, false);
    throw;
  }
  remove_node(node, false);
}

void Executor::spin_node_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node)
{
  add_node(node, false);
  try {
    spin_some();
  } catch (...) {
    remove_node(node, false);
    throw;
  }
  remove_node(node, false);
}

void Executor::spin_node_some(std::shared_ptr<rclcpp::Node> node)
{
  spin_node_some(node->get_node_base_interface());
}

FutureReturnCode Executor::spin_until_future_complete_impl(
  std::chrono::nanoseconds timeout, const std::function<bool()> & is_complete)
{
  if (is_complete()) {
    return FutureReturnCode::SUCCESS;
  }
  SpinGuard guard(spinning);
  auto deadline = detail::deadline_after(timeout);
  while (keep_spinning()) {
    AnyExecutable e;
    bool found = get_next_ready_executable(e);
    if (found) {
      execute_any_executable(e);
    }
    if (is_complete()) {
      return FutureReturnCode::SUCCESS;
    }
    auto now = SteadyClock::now();
    if (timeout >= std::chrono::nanoseconds::zero() && now >= deadline) {
      return FutureReturnCode::TIMEOUT;
    }
    if (!found) {
      // The future may also be completed by another thread without any executor event:
      // look again at least every 50 ms.
      wait_for_work(std::min(deadline, now + std::chrono::milliseconds(50)));
    }
  }
  return FutureReturnCode::INTERRUPTED;
}

void Executor::cancel()
{
  spinning.store(false);
  detail::wake_condition().notify();
}

namespace executors
{

SingleThreadedExecutor::SingleThreadedExecutor(const rclcpp::ExecutorOptions & options)
: rclcpp::Executor(options)
{}

SingleThreadedExecutor::~SingleThreadedExecutor() = default;

void SingleThreadedExecutor::spin()
{
  SpinGuard guard(spinning);
  while (keep_spinning()) {
    // Each pass runs every entity that is ready once, so a busy topic cannot starve the rest.
    auto ready = collect_ready();
    if (ready.empty()) {
      wait_for_work(SteadyClock::time_point::max());
      continue;
    }
    for (auto & p : ready) {
      if (!keep_spinning()) {
        break;
      }
      AnyExecutable e;
      if (take_from(p.first, p.second, e)) {
        execute_any_executable(e);
      }
    }
  }
}

}  // namespace executors

void spin_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr)
{
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.spin_node_some(node_ptr);
}

void spin_some(rclcpp::Node::SharedPtr node_ptr)
{
  rclcpp::spin_some(node_ptr->get_node_base_interface());
}

void spin(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr)
{
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node_ptr);
  try {
    exec.spin();
  } catch (...) {
    exec.remove_node(node_ptr);
    throw;
  }
  exec.remove_node(node_ptr);
}

void spin(rclcpp::Node::SharedPtr node_ptr)
{
  rclcpp::spin(node_ptr->get_node_base_interface());
}

std::ostream & operator<<(std::ostream & os, const FutureReturnCode & future_return_code)
{
  return os << to_string(future_return_code);
}

std::string to_string(const FutureReturnCode & future_return_code)
{
  switch (future_return_code) {
    case FutureReturnCode::SUCCESS:
      return "SUCCESS (0)";
    case FutureReturnCode::INTERRUPTED:
      return "INTERRUPTED (1)";
    case FutureReturnCode::TIMEOUT:
      return "TIMEOUT (2)";
  }
  return "Unknown enum value (" + std::to_string(static_cast<int>(future_return_code)) + ")";
}

}  // namespace rclcpp
