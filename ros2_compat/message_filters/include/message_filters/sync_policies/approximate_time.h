#ifndef MESSAGE_FILTERS__SYNC_POLICIES__APPROXIMATE_TIME_H_
#define MESSAGE_FILTERS__SYNC_POLICIES__APPROXIMATE_TIME_H_

#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "message_filters/message_traits.h"
#include "message_filters/null_types.h"
#include "message_filters/sync_policies/approximate_time_core.h"
#include "message_filters/synchronizer.h"
#include "rclcpp/duration.hpp"

namespace message_filters
{
namespace sync_policies
{

/// Matches messages whose header stamps are close, one per input, without requiring equal
/// stamps (see detail::ApproximateTimeCore for the rules). Used through Synchronizer.
template<typename M0, typename M1, typename M2 = NullType, typename M3 = NullType,
  typename M4 = NullType, typename M5 = NullType, typename M6 = NullType,
  typename M7 = NullType, typename M8 = NullType>
struct ApproximateTime : public PolicyBase<M0, M1, M2, M3, M4, M5, M6, M7, M8>
{
  typedef Synchronizer<ApproximateTime> Sync;
  typedef PolicyBase<M0, M1, M2, M3, M4, M5, M6, M7, M8> Super;
  typedef typename Super::Messages Messages;
  typedef typename Super::Events Events;
  typedef typename Super::RealTypeCount RealTypeCount;

  explicit ApproximateTime(uint32_t queue_size)
  : core_(RealTypeCount::value, queue_size) {}

  ApproximateTime(const ApproximateTime & e) = default;
  ApproximateTime & operator=(const ApproximateTime & rhs) = default;

  /// Called by the Synchronizer that owns this policy; sets go to its signal.
  void initParent(Sync * parent)
  {
    core_.setEmit(
      [parent](const std::vector<std::shared_ptr<const void>> & set) {
        parent->signal(set);
      });
  }

  template<int i>
  void add(const typename std::tuple_element<i, Events>::type & evt)
  {
    using M = typename std::tuple_element<i, Messages>::type;
    const auto & msg = evt.getMessage();
    if (!msg) {
      return;
    }
    const int64_t stamp = message_traits::TimeStamp<M>::value(*msg).nanoseconds();
    core_.add(static_cast<std::size_t>(i), stamp, std::static_pointer_cast<const void>(msg));
  }

  /// Largest allowed spread of stamps within one set (default: unbounded).
  void setMaxIntervalDuration(const rclcpp::Duration & max_interval_duration)
  {
    core_.setMaxIntervalDuration(max_interval_duration.nanoseconds());
  }

  /// Weight that makes newer sets preferred over slightly tighter older ones (default 0.1).
  void setAgePenalty(double age_penalty)
  {
    core_.setAgePenalty(age_penalty);
  }

  /// Smallest gap between two messages of input i; lets a set be emitted sooner.
  void setInterMessageLowerBound(int i, rclcpp::Duration lower_bound)
  {
    core_.setInterMessageLowerBound(static_cast<std::size_t>(i), lower_bound.nanoseconds());
  }

  void setInterMessageLowerBound(rclcpp::Duration lower_bound)
  {
    core_.setInterMessageLowerBound(lower_bound.nanoseconds());
  }

private:
  detail::ApproximateTimeCore core_;
};

}  // namespace sync_policies
}  // namespace message_filters

#endif  // MESSAGE_FILTERS__SYNC_POLICIES__APPROXIMATE_TIME_H_
