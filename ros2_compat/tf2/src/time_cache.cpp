#include "time_cache.h"

#include <algorithm>
#include <string>

namespace tf2
{

TimeCache::TimeCache(tf2::Duration max_storage_time)
: max_storage_time_(max_storage_time) {}

bool TimeCache::getData(TimePoint time, TransformStorage & out, std::string * error) const
{
  if (storage_.empty()) {
    if (error) {
      *error = "Lookup would require extrapolation: no data is in the buffer";
    }
    return false;
  }
  if (time == TimePointZero) {
    out = storage_.back();
    return true;
  }
  if (storage_.size() == 1) {
    if (storage_.front().stamp == time) {
      out = storage_.front();
      return true;
    }
    if (error) {
      *error = "Lookup would require extrapolation at time " + displayTimePoint(time) +
        ", but only time " + displayTimePoint(storage_.front().stamp) + " is in the buffer";
    }
    return false;
  }
  if (time > storage_.back().stamp) {
    if (error) {
      *error = "Lookup would require extrapolation into the future.  Requested time " +
        displayTimePoint(time) + " but the latest data is at time " +
        displayTimePoint(storage_.back().stamp);
    }
    return false;
  }
  if (time < storage_.front().stamp) {
    if (error) {
      *error = "Lookup would require extrapolation into the past.  Requested time " +
        displayTimePoint(time) + " but the earliest data is at time " +
        displayTimePoint(storage_.front().stamp);
    }
    return false;
  }
  // First entry not older than `time`; it exists because time <= newest stamp.
  auto next = std::lower_bound(
    storage_.begin(), storage_.end(), time,
    [](const TransformStorage & s, const TimePoint & t) {return s.stamp < t;});
  if (next->stamp == time) {
    out = *next;
    return true;
  }
  const TransformStorage & one = *(next - 1);
  const TransformStorage & two = *next;
  if (one.frame_id != two.frame_id) {
    // The frame was re-parented in between: there is nothing meaningful to blend.
    out = one;
    out.stamp = time;
    return true;
  }
  const double ratio =
    std::chrono::duration<double>(time - one.stamp).count() /
    std::chrono::duration<double>(two.stamp - one.stamp).count();
  out.translation = one.translation.lerp(two.translation, ratio);
  out.rotation = one.rotation.slerp(two.rotation, ratio);
  out.stamp = time;
  out.frame_id = one.frame_id;
  out.child_frame_id = one.child_frame_id;
  return true;
}

bool TimeCache::insertData(const TransformStorage & data)
{
  if (!storage_.empty() && data.stamp < storage_.back().stamp - max_storage_time_) {
    return false;  // older than everything the window keeps
  }
  auto pos = std::lower_bound(
    storage_.begin(), storage_.end(), data.stamp,
    [](const TransformStorage & s, const TimePoint & t) {return s.stamp < t;});
  if (pos != storage_.end() && pos->stamp == data.stamp) {
    // Repeated stamp: the first value stays, as tf2 has always done; two broadcasters that
    // disagree at the same instant should not make look-ups flip between them.
    return true;
  } else {
    storage_.insert(pos, data);
  }
  const TimePoint oldest_kept = storage_.back().stamp - max_storage_time_;
  while (storage_.size() > 1 && storage_.front().stamp < oldest_kept) {
    storage_.pop_front();
  }
  return true;
}

TimePoint TimeCache::getLatestTimestamp() const
{
  return storage_.empty() ? TimePointZero : storage_.back().stamp;
}

TimePoint TimeCache::getOldestTimestamp() const
{
  return storage_.empty() ? TimePointZero : storage_.front().stamp;
}

CompactFrameID TimeCache::getLatestParent() const
{
  return storage_.empty() ? 0 : storage_.back().frame_id;
}

bool StaticCache::getData(TimePoint time, TransformStorage & out, std::string * error) const
{
  if (!has_data_) {
    if (error) {
      *error = "Lookup would require extrapolation: no data is in the buffer";
    }
    return false;
  }
  out = storage_;
  out.stamp = time;
  return true;
}

bool StaticCache::insertData(const TransformStorage & data)
{
  storage_ = data;
  has_data_ = true;
  return true;
}

}  // namespace tf2
