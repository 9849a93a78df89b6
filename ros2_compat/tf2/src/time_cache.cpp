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
  // Several entries may share a stamp (set again, or re-parented): the one set last answers at
  // that stamp and is where interpolation towards newer data starts; interpolation from older
  // data ends at the one set first. The oldest stamp itself is answered by the one set first.
  if (time == storage_.back().stamp) {
    out = storage_.back();
    return true;
  }
  if (time == storage_.front().stamp) {
    out = storage_.front();
    return true;
  }
  // First entry newer than `time`; it exists because time < newest stamp, and so does the one
  // before it because time > oldest stamp.
  auto next = std::upper_bound(
    storage_.begin(), storage_.end(), time,
    [](const TimePoint & t, const TransformStorage & s) {return t < s.stamp;});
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
  // The window is measured from the newest stamp before this insertion: entries that fell out
  // of it go first, and data older than it is refused.
  const TimePoint latest = getLatestTimestamp();
  while (!storage_.empty() && storage_.front().stamp + max_storage_time_ < latest) {
    storage_.pop_front();
  }
  if (!storage_.empty() && data.stamp < latest - max_storage_time_) {
    return false;
  }
  // After the entries of the same stamp: a transform set again at a stamp (a new value, or a
  // new parent) is the one found there from now on. An exact repeat is not stored twice.
  auto same = std::equal_range(
    storage_.begin(), storage_.end(), data,
    [](const TransformStorage & a, const TransformStorage & b) {return a.stamp < b.stamp;});
  for (auto it = same.first; it != same.second; ++it) {
    if (it->rotation == data.rotation && it->translation == data.translation &&
      it->frame_id == data.frame_id && it->child_frame_id == data.child_frame_id)
    {
      return true;
    }
  }
  storage_.insert(same.second, data);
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
