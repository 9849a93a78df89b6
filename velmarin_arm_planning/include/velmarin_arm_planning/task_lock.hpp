#ifndef VELMARIN_ARM_PLANNING__TASK_LOCK_HPP_
#define VELMARIN_ARM_PLANNING__TASK_LOCK_HPP_

#include <atomic>
#include <utility>

/// The one lock every task of the node (anything that moves the arm or changes the planning
/// scene or the obstacle map) holds from its start to its end. It is only ever tried, never
/// waited for, and unlike a std::mutex it may be released by another thread than the one that
/// took it: an action goal takes it on the main thread and its run releases it.
class TaskLock
{
public:
  /// True when the lock was free and is now held by the caller.
  bool tryTake()
  {
    bool expected = false;
    return held_.compare_exchange_strong(expected, true);
  }
  void release() {held_.store(false);}
  bool held() const {return held_.load();}

private:
  std::atomic<bool> held_{false};
};

/// One holding of a TaskLock: tries it on construction, releases it once, at release() or at
/// destruction, whichever comes first. Movable, so that a holding can be handed to another
/// thread; a moved-from holding owns nothing and releases nothing.
class TaskHold
{
public:
  TaskHold() = default;
  explicit TaskHold(TaskLock & lock)
  : lock_(lock.tryTake() ? &lock : nullptr) {}
  TaskHold(TaskHold && other) noexcept
  : lock_(std::exchange(other.lock_, nullptr)) {}
  TaskHold & operator=(TaskHold && other) noexcept
  {
    if (this != &other) {
      release();
      lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
  }
  TaskHold(const TaskHold &) = delete;
  TaskHold & operator=(const TaskHold &) = delete;
  ~TaskHold() {release();}

  bool owns() const {return lock_ != nullptr;}
  void release()
  {
    if (lock_ != nullptr) {
      std::exchange(lock_, nullptr)->release();
    }
  }

private:
  TaskLock * lock_ = nullptr;
};

#endif  // VELMARIN_ARM_PLANNING__TASK_LOCK_HPP_
