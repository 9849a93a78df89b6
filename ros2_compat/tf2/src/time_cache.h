// Per-frame storage of the transforms to the parent frame.
#ifndef TIME_CACHE_H_
#define TIME_CACHE_H_

#include <cstdint>
#include <deque>
#include <string>

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/time.h"

namespace tf2
{

using CompactFrameID = uint32_t;

/// One transform child -> parent: p_parent = rotation * p_child + translation.
struct TransformStorage
{
  Quaternion rotation{0.0, 0.0, 0.0, 1.0};
  Vector3 translation;
  TimePoint stamp;
  CompactFrameID frame_id = 0;        // parent
  CompactFrameID child_frame_id = 0;  // the frame owning the cache
};

class TimeCacheInterface
{
public:
  virtual ~TimeCacheInterface() = default;
  /// The transform at `time` (zero: the newest); false with an explanation when the time lies
  /// outside the stored span.
  virtual bool getData(TimePoint time, TransformStorage & out, std::string * error) const = 0;
  virtual bool insertData(const TransformStorage & data) = 0;
  virtual void clearList() = 0;
  virtual bool isStatic() const = 0;
  virtual size_t getListLength() const = 0;
  /// Zero for an empty or static cache.
  virtual TimePoint getLatestTimestamp() const = 0;
  virtual TimePoint getOldestTimestamp() const = 0;
  /// Parent of the newest entry (0 when empty).
  virtual CompactFrameID getLatestParent() const = 0;
};

/// Dynamic frames: a time-ordered window of `max_storage_time` behind the newest stamp.
class TimeCache : public TimeCacheInterface
{
public:
  explicit TimeCache(tf2::Duration max_storage_time);
  bool getData(TimePoint time, TransformStorage & out, std::string * error) const override;
  bool insertData(const TransformStorage & data) override;
  void clearList() override {storage_.clear();}
  bool isStatic() const override {return false;}
  size_t getListLength() const override {return storage_.size();}
  TimePoint getLatestTimestamp() const override;
  TimePoint getOldestTimestamp() const override;
  CompactFrameID getLatestParent() const override;

private:
  tf2::Duration max_storage_time_;
  std::deque<TransformStorage> storage_;  // oldest first
};

/// Static frames: one entry that holds at every time.
class StaticCache : public TimeCacheInterface
{
public:
  bool getData(TimePoint time, TransformStorage & out, std::string * error) const override;
  bool insertData(const TransformStorage & data) override;
  void clearList() override {has_data_ = false;}
  bool isStatic() const override {return true;}
  size_t getListLength() const override {return has_data_ ? 1 : 0;}
  TimePoint getLatestTimestamp() const override {return TimePointZero;}
  TimePoint getOldestTimestamp() const override {return TimePointZero;}
  CompactFrameID getLatestParent() const override {return has_data_ ? storage_.frame_id : 0;}

private:
  bool has_data_ = false;
  TransformStorage storage_;
};

}  // namespace tf2

#endif  // TIME_CACHE_H_
