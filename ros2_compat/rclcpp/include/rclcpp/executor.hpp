#ifndef RCLCPP__EXECUTOR_HPP_
#define RCLCPP__EXECUTOR_HPP_

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/wake.hpp"
#include "rclcpp/executor_options.hpp"
#include "rclcpp/future_return_code.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/utilities.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

class Node;

/// Runs the callbacks of the nodes and callback groups added to it, on the threads that call its
/// spin functions. A node or callback group belongs to at most one executor at a time.
/// spin functions return when the executor's context shuts down or cancel() is called.
class Executor
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Executor)

  RCLCPP_PUBLIC
  explicit Executor(const rclcpp::ExecutorOptions & options = rclcpp::ExecutorOptions());

  RCLCPP_PUBLIC
  virtual ~Executor();

  RCLCPP_PUBLIC
  virtual void spin() = 0;

  /// Adds a node; throws std::runtime_error when it already belongs to an executor.
  RCLCPP_PUBLIC
  virtual void
  add_node(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);

  RCLCPP_PUBLIC
  virtual void add_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify = true);

  RCLCPP_PUBLIC
  virtual void
  remove_node(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);

  RCLCPP_PUBLIC
  virtual void remove_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify = true);

  /// Adds a callback group on its own (typically one created with
  /// automatically_add_to_executor_with_node = false).
  RCLCPP_PUBLIC
  virtual void
  add_callback_group(
    rclcpp::CallbackGroup::SharedPtr group_ptr,
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr,
    bool notify = true);

  RCLCPP_PUBLIC
  virtual void
  remove_callback_group(rclcpp::CallbackGroup::SharedPtr group_ptr, bool notify = true);

  RCLCPP_PUBLIC
  virtual std::vector<rclcpp::CallbackGroup::WeakPtr> get_all_callback_groups();

  /// Adds the node, runs what is ready, removes it.
  template<typename RepT = int64_t, typename T = std::milli>
  void
  spin_node_once(
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node,
    std::chrono::duration<RepT, T> timeout = std::chrono::duration<RepT, T>(-1))
  {
    return spin_node_once_nanoseconds(
      node, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  template<typename NodeT = rclcpp::Node, typename RepT = int64_t, typename T = std::milli>
  void
  spin_node_once(
    std::shared_ptr<NodeT> node,
    std::chrono::duration<RepT, T> timeout = std::chrono::duration<RepT, T>(-1))
  {
    return spin_node_once_nanoseconds(
      node->get_node_base_interface(),
      std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  RCLCPP_PUBLIC
  void spin_node_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node);

  RCLCPP_PUBLIC
  void spin_node_some(std::shared_ptr<rclcpp::Node> node);

  /// Runs, once each, the callbacks that are ready now (one message per subscription, one
  /// request per service, ...), without waiting for more. max_duration 0: no limit.
  RCLCPP_PUBLIC
  virtual void spin_some(std::chrono::nanoseconds max_duration = std::chrono::nanoseconds(0));

  /// Runs ready work repeatedly until none is left or max_duration passes.
  RCLCPP_PUBLIC
  virtual void spin_all(std::chrono::nanoseconds max_duration);

  /// Waits up to `timeout` (negative: no limit) for one piece of work and runs it.
  RCLCPP_PUBLIC
  virtual void spin_once(std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));

  /// Spins until `future` is ready, `timeout` passes (negative: no limit) or the context shuts
  /// down.
  template<typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
  FutureReturnCode
  spin_until_future_complete(
    const FutureT & future,
    std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1))
  {
    return spin_until_future_complete_impl(
      std::chrono::duration_cast<std::chrono::nanoseconds>(timeout),
      [&future]() {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      });
  }

  /// Makes every spin call of this executor return as soon as its current callback ends.
  RCLCPP_PUBLIC
  void cancel();

  RCLCPP_PUBLIC
  bool is_spinning() {return spinning.load();}

protected:
  struct AnyExecutable
  {
    std::shared_ptr<detail::ExecutableEntity> entity;
    rclcpp::CallbackGroup::SharedPtr callback_group;
    std::function<void()> work;
  };

  RCLCPP_PUBLIC
  void spin_node_once_nanoseconds(
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node, std::chrono::nanoseconds timeout);

  RCLCPP_PUBLIC
  FutureReturnCode spin_until_future_complete_impl(
    std::chrono::nanoseconds timeout, const std::function<bool()> & is_complete);

  /// Entities of groups this executor serves that are ready now, with their groups.
  RCLCPP_PUBLIC
  std::vector<std::pair<std::shared_ptr<detail::ExecutableEntity>, rclcpp::CallbackGroup::SharedPtr>>
  collect_ready();

  /// Takes one piece of work from `entity`, honouring mutually exclusive groups.
  RCLCPP_PUBLIC
  bool take_from(
    const std::shared_ptr<detail::ExecutableEntity> & entity,
    const rclcpp::CallbackGroup::SharedPtr & group, AnyExecutable & out);

  /// Finds one piece of ready work; false when there is none.
  RCLCPP_PUBLIC
  bool get_next_ready_executable(AnyExecutable & out);

  /// Waits for work, a timer deadline, cancel or shutdown, at most until `deadline`.
  RCLCPP_PUBLIC
  void wait_for_work(std::chrono::steady_clock::time_point deadline);

  RCLCPP_PUBLIC
  void execute_any_executable(AnyExecutable & any_exec);

  RCLCPP_PUBLIC
  bool keep_spinning() const;

  std::atomic_bool spinning{false};
  std::atomic_bool cancel_requested_{false};
  rclcpp::Context::SharedPtr context_;
  std::mutex mutex_;  // guards nodes_, groups_, and group exclusivity decisions
  std::vector<rclcpp::node_interfaces::NodeBaseInterface::WeakPtr> nodes_;
  std::vector<std::pair<rclcpp::CallbackGroup::WeakPtr,
    rclcpp::node_interfaces::NodeBaseInterface::WeakPtr>> groups_;
};

/// Sets `spinning` for the lifetime of a spin call; throws when already spinning.
class SpinGuard
{
public:
  RCLCPP_PUBLIC explicit SpinGuard(std::atomic_bool & spinning);
  RCLCPP_PUBLIC ~SpinGuard();

private:
  std::atomic_bool & spinning_;
};

}  // namespace rclcpp

#endif  // RCLCPP__EXECUTOR_HPP_
