#include "rclcpp/detail/executable.hpp"

#include <utility>

#include "rclcpp/detail/wake.hpp"

namespace rclcpp
{
namespace detail
{

SampleQueue::SampleQueue(size_t depth)
: depth_(depth)
{}

void SampleQueue::push(dds::ReceivedSample && sample)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.push_back(std::move(sample));
    if (depth_ > 0) {
      while (samples_.size() > depth_) {
        samples_.pop_front();
      }
    }
  }
  wake_condition().notify();
}

bool SampleQueue::pop(dds::ReceivedSample & out)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (samples_.empty()) {
    return false;
  }
  out = std::move(samples_.front());
  samples_.pop_front();
  return true;
}

bool SampleQueue::empty() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_.empty();
}

size_t SampleQueue::size() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_.size();
}

void SampleQueue::clear()
{
  std::lock_guard<std::mutex> lock(mutex_);
  samples_.clear();
}

size_t queue_depth_for(const rmw_qos_profile_t & qos)
{
  if (qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL) {
    return 0;
  }
  return qos.depth == 0 ? 1 : qos.depth;
}

}  // namespace detail
}  // namespace rclcpp
