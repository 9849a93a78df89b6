#include "tf2/buffer_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tf2/LinearMath/Transform.h"
#include "time_cache.h"

namespace tf2
{

namespace
{

TimePoint stampToTimePoint(const builtin_interfaces::msg::Time & stamp)
{
  return TimePoint(std::chrono::seconds(stamp.sec) + std::chrono::nanoseconds(stamp.nanosec));
}

builtin_interfaces::msg::Time timePointToStamp(const TimePoint & t)
{
  const int64_t ns = t.time_since_epoch().count();
  int64_t sec = ns / 1000000000LL;
  int64_t nsec = ns % 1000000000LL;
  if (nsec < 0) {
    nsec += 1000000000LL;
    --sec;
  }
  builtin_interfaces::msg::Time out;
  out.sec = static_cast<int32_t>(sec);
  out.nanosec = static_cast<uint32_t>(nsec);
  return out;
}

Transform toTransform(const TransformStorage & s)
{
  return Transform(s.rotation, s.translation);
}

std::string stripSlash(const std::string & in)
{
  if (!in.empty() && in[0] == '/') {
    return in.substr(1);
  }
  return in;
}

}  // namespace

class BufferCore::Impl
{
public:
  explicit Impl(tf2::Duration cache_time)
  : cache_time_(cache_time)
  {
    frame_names_.push_back("NO_PARENT");  // id 0 means "no frame"
    frames_.emplace_back();
    authorities_.emplace_back();
  }

  // ---- everything below runs with mutex_ held ----

  CompactFrameID lookupFrameNumber(const std::string & name) const
  {
    auto it = frame_ids_.find(name);
    return it == frame_ids_.end() ? 0 : it->second;
  }

  CompactFrameID lookupOrInsertFrameNumber(const std::string & name)
  {
    CompactFrameID id = lookupFrameNumber(name);
    if (id == 0) {
      id = static_cast<CompactFrameID>(frames_.size());
      frames_.emplace_back();
      authorities_.emplace_back();
      frame_ids_[name] = id;
      frame_names_.push_back(name);
    }
    return id;
  }

  const TimeCacheInterface * getFrame(CompactFrameID id) const
  {
    if (id == 0 || id >= frames_.size()) {
      return nullptr;
    }
    return frames_[id].get();
  }

  /// Frame id of a look-up argument; throws InvalidArgumentException or LookupException.
  CompactFrameID validateFrameId(const char * function, const char * argument,
    const std::string & frame_id) const
  {
    if (frame_id.empty()) {
      throw InvalidArgumentException(
              std::string("Invalid argument passed to ") + function + " argument " + argument +
              " in tf2 frame_ids cannot be empty");
    }
    if (frame_id[0] == '/') {
      throw InvalidArgumentException(
              std::string("Invalid argument \"") + frame_id + "\" passed to " + function +
              " argument " + argument + " in tf2 frame_ids cannot start with a '/' like: ");
    }
    CompactFrameID id = lookupFrameNumber(frame_id);
    if (id == 0) {
      throw LookupException(
              "\"" + frame_id + "\" passed to " + function + " argument " + argument +
              " does not exist. ");
    }
    return id;
  }

  std::string connectivityError(CompactFrameID target, CompactFrameID source) const
  {
    return "Could not find a connection between '" + frame_names_[target] + "' and '" +
           frame_names_[source] + "' because they are not part of the same tree." +
           "Tf has two or more unconnected trees.";
  }

  /// Newest time at which every dynamic link between the two frames has data; zero when the
  /// path is made of static links only.
  TimePoint getLatestCommonTime(CompactFrameID target, CompactFrameID source) const
  {
    if (target == source) {
      const TimeCacheInterface * cache = getFrame(source);
      return cache ? cache->getLatestTimestamp() : TimePointZero;
    }
    // Walk up from the source recording each frame and the newest stamp of its link.
    std::vector<std::pair<CompactFrameID, TimePoint>> source_chain;
    CompactFrameID frame = source;
    for (uint32_t depth = 0; frame != 0; ++depth) {
      if (depth > MAX_GRAPH_DEPTH) {
        throwLoop();
      }
      const TimeCacheInterface * cache = getFrame(frame);
      if (!cache || cache->getListLength() == 0) {
        source_chain.emplace_back(frame, TimePointZero);
        break;
      }
      source_chain.emplace_back(frame, cache->getLatestTimestamp());
      if (frame == target) {
        break;
      }
      frame = cache->getLatestParent();
    }
    auto latest_of = [](TimePoint acc, const TimePoint & t) {
        if (t == TimePointZero) {
          return acc;  // static link: valid at every time
        }
        return acc == TimePoint::max() ? t : std::min(acc, t);
      };
    TimePoint common = TimePoint::max();
    frame = target;
    for (uint32_t depth = 0; frame != 0; ++depth) {
      if (depth > MAX_GRAPH_DEPTH) {
        throwLoop();
      }
      auto hit = std::find_if(
        source_chain.begin(), source_chain.end(),
        [frame](const std::pair<CompactFrameID, TimePoint> & e) {return e.first == frame;});
      if (hit != source_chain.end()) {
        for (auto it = source_chain.begin(); it != hit; ++it) {
          common = latest_of(common, it->second);
        }
        return common == TimePoint::max() ? TimePointZero : common;
      }
      const TimeCacheInterface * cache = getFrame(frame);
      if (!cache || cache->getListLength() == 0) {
        break;
      }
      common = latest_of(common, cache->getLatestTimestamp());
      frame = cache->getLatestParent();
    }
    throw ConnectivityException(connectivityError(target, source));
  }

  [[noreturn]] void throwLoop() const
  {
    throw LookupException(
            "The tf tree is invalid because it contains a loop.\n" + allFramesAsStringLocked());
  }

  /// T_{target <- source} at `time` (not zero). Walks up from the source, then from the target
  /// until the walk meets a frame of the source's path.
  Transform walk(CompactFrameID target, CompactFrameID source, TimePoint time) const
  {
    std::unordered_map<CompactFrameID, Transform> source_path;  // frame -> T_{frame <- source}
    std::string extrapolation_error;
    CompactFrameID frame = source;
    Transform accumulated = Transform::getIdentity();
    for (uint32_t depth = 0; frame != 0; ++depth) {
      if (depth > MAX_GRAPH_DEPTH) {
        throwLoop();
      }
      source_path.emplace(frame, accumulated);
      if (frame == target) {
        return accumulated;
      }
      const TimeCacheInterface * cache = getFrame(frame);
      if (!cache || cache->getListLength() == 0) {
        break;  // a root
      }
      TransformStorage link;
      if (!cache->getData(time, link, &extrapolation_error)) {
        // The path above this frame is unknown at this time; the target may still be below.
        break;
      }
      accumulated = toTransform(link) * accumulated;
      frame = link.frame_id;
    }

    frame = target;
    Transform target_accumulated = Transform::getIdentity();  // T_{frame <- target}
    for (uint32_t depth = 0; frame != 0; ++depth) {
      if (depth > MAX_GRAPH_DEPTH) {
        throwLoop();
      }
      auto hit = source_path.find(frame);
      if (hit != source_path.end()) {
        return target_accumulated.inverse() * hit->second;
      }
      const TimeCacheInterface * cache = getFrame(frame);
      if (!cache || cache->getListLength() == 0) {
        break;
      }
      TransformStorage link;
      std::string error;
      if (!cache->getData(time, link, &error)) {
        throw ExtrapolationException(
                error + ", when looking up transform from frame [" + frame_names_[source] +
                "] to frame [" + frame_names_[target] + "]");
      }
      target_accumulated = toTransform(link) * target_accumulated;
      frame = link.frame_id;
    }
    if (!extrapolation_error.empty()) {
      throw ExtrapolationException(
              extrapolation_error + ", when looking up transform from frame [" +
              frame_names_[source] + "] to frame [" + frame_names_[target] + "]");
    }
    throw ConnectivityException(connectivityError(target, source));
  }

  geometry_msgs::msg::TransformStamped lookupLocked(
    const std::string & target_frame, const std::string & source_frame,
    const TimePoint & time) const
  {
    CompactFrameID target = validateFrameId("lookupTransform", "target_frame", target_frame);
    CompactFrameID source = validateFrameId("lookupTransform", "source_frame", source_frame);

    TimePoint stamp = time;
    Transform result = Transform::getIdentity();
    if (target == source) {
      if (time == TimePointZero) {
        const TimeCacheInterface * cache = getFrame(target);
        stamp = cache ? cache->getLatestTimestamp() : time;
      }
    } else {
      if (time == TimePointZero) {
        stamp = getLatestCommonTime(target, source);
      }
      // A zero common time means an all-static path; static caches ignore the time.
      result = walk(target, source, stamp);
    }

    geometry_msgs::msg::TransformStamped out;
    out.header.stamp = timePointToStamp(stamp);
    out.header.frame_id = target_frame;
    out.child_frame_id = source_frame;
    const Quaternion q = result.getRotation();
    const Vector3 & v = result.getOrigin();
    out.transform.translation.x = v.x();
    out.transform.translation.y = v.y();
    out.transform.translation.z = v.z();
    out.transform.rotation.x = q.x();
    out.transform.rotation.y = q.y();
    out.transform.rotation.z = q.z();
    out.transform.rotation.w = q.w();
    return out;
  }

  std::string allFramesAsStringLocked() const
  {
    std::ostringstream out;
    for (CompactFrameID id = 1; id < frames_.size(); ++id) {
      const TimeCacheInterface * cache = getFrame(id);
      if (!cache) {
        continue;
      }
      CompactFrameID parent = cache->getLatestParent();
      out << "Frame " << frame_names_[id] << " exists with parent " << frame_names_[parent] <<
        ".\n";
    }
    return out.str();
  }

  mutable std::mutex mutex_;
  tf2::Duration cache_time_;
  /// Indexed by CompactFrameID; index 0 is the "no frame" slot. Guarded by mutex_.
  std::vector<std::unique_ptr<TimeCacheInterface>> frames_;
  std::vector<std::string> frame_names_;
  std::vector<std::string> authorities_;
  std::unordered_map<std::string, CompactFrameID> frame_ids_;

  /// Guarded by listeners_mutex_ (separate so that callbacks can look up transforms).
  std::mutex listeners_mutex_;
  std::map<uint64_t, std::function<void()>> listeners_;
  uint64_t next_listener_ = 1;
};

BufferCore::BufferCore(tf2::Duration cache_time)
: cache_time_(cache_time), impl_(std::make_unique<Impl>(cache_time)) {}

BufferCore::~BufferCore() = default;

void BufferCore::clear()
{
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  for (auto & cache : impl_->frames_) {
    if (cache) {
      cache->clearList();
    }
  }
}

bool BufferCore::setTransform(
  const geometry_msgs::msg::TransformStamped & transform_in,
  const std::string & authority, bool is_static)
{
  const std::string child = stripSlash(transform_in.child_frame_id);
  const std::string parent = stripSlash(transform_in.header.frame_id);
  const auto & t = transform_in.transform.translation;
  const auto & r = transform_in.transform.rotation;

  if (child.empty()) {
    std::fprintf(
      stderr, "TF_NO_CHILD_FRAME_ID: Ignoring transform from authority \"%s\" because "
      "child_frame_id not set\n", authority.c_str());
    return false;
  }
  if (parent.empty()) {
    std::fprintf(
      stderr, "TF_NO_FRAME_ID: Ignoring transform with child_frame_id \"%s\" from authority "
      "\"%s\" because frame_id not set\n", child.c_str(), authority.c_str());
    return false;
  }
  if (child == parent) {
    std::fprintf(
      stderr, "TF_SELF_TRANSFORM: Ignoring transform from authority \"%s\" with frame_id and "
      "child_frame_id \"%s\" because they are the same\n", authority.c_str(), child.c_str());
    return false;
  }
  if (std::isnan(t.x) || std::isnan(t.y) || std::isnan(t.z) ||
    std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.z) || std::isnan(r.w) ||
    std::isinf(t.x) || std::isinf(t.y) || std::isinf(t.z))
  {
    std::fprintf(
      stderr, "TF_NAN_INPUT: Ignoring transform for child_frame_id \"%s\" from authority "
      "\"%s\" because of an invalid value\n", child.c_str(), authority.c_str());
    return false;
  }
  Quaternion q(r.x, r.y, r.z, r.w);
  if (std::fabs(q.length2() - 1.0) > 0.01) {
    std::fprintf(
      stderr, "TF_DENORMALIZED_QUATERNION: Ignoring transform for child_frame_id \"%s\" from "
      "authority \"%s\" because of an invalid quaternion in the transform (%f %f %f %f)\n",
      child.c_str(), authority.c_str(), r.x, r.y, r.z, r.w);
    return false;
  }
  q.normalize();

  {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    CompactFrameID child_id = impl_->lookupOrInsertFrameNumber(child);
    CompactFrameID parent_id = impl_->lookupOrInsertFrameNumber(parent);
    auto & cache = impl_->frames_[child_id];
    if (!cache) {
      if (is_static) {
        cache = std::make_unique<StaticCache>();
      } else {
        cache = std::make_unique<TimeCache>(cache_time_);
      }
    } else if (is_static && !cache->isStatic()) {
      // A frame that becomes static keeps only its static transform from now on.
      cache = std::make_unique<StaticCache>();
    }
    TransformStorage storage;
    storage.rotation = q;
    storage.translation = Vector3(t.x, t.y, t.z);
    storage.stamp = stampToTimePoint(transform_in.header.stamp);
    storage.frame_id = parent_id;
    storage.child_frame_id = child_id;
    if (!cache->insertData(storage)) {
      std::fprintf(
        stderr, "TF_OLD_DATA ignoring data from the past for frame %s at time %s according to "
        "authority %s\n", child.c_str(), displayTimePoint(storage.stamp).c_str(),
        authority.c_str());
      return false;
    }
    impl_->authorities_[child_id] = authority;
  }

  std::vector<std::function<void()>> to_call;
  {
    std::lock_guard<std::mutex> lock(impl_->listeners_mutex_);
    for (auto & entry : impl_->listeners_) {
      to_call.push_back(entry.second);
    }
  }
  for (auto & callback : to_call) {
    callback();
  }
  return true;
}

geometry_msgs::msg::TransformStamped BufferCore::lookupTransform(
  const std::string & target_frame, const std::string & source_frame,
  const TimePoint & time) const
{
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->lookupLocked(target_frame, source_frame, time);
}

geometry_msgs::msg::TransformStamped BufferCore::lookupTransform(
  const std::string & target_frame, const TimePoint & target_time,
  const std::string & source_frame, const TimePoint & source_time,
  const std::string & fixed_frame) const
{
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->validateFrameId("lookupTransform", "target_frame", target_frame);
  impl_->validateFrameId("lookupTransform", "source_frame", source_frame);
  impl_->validateFrameId("lookupTransform", "fixed_frame", fixed_frame);

  // source at source_time -> fixed, then fixed -> target at target_time.
  auto fixed_from_source = impl_->lookupLocked(fixed_frame, source_frame, source_time);
  auto target_from_fixed = impl_->lookupLocked(target_frame, fixed_frame, target_time);
  auto to_tf = [](const geometry_msgs::msg::Transform & m) {
      return Transform(
        Quaternion(m.rotation.x, m.rotation.y, m.rotation.z, m.rotation.w),
        Vector3(m.translation.x, m.translation.y, m.translation.z));
    };
  Transform result = to_tf(target_from_fixed.transform) * to_tf(fixed_from_source.transform);

  geometry_msgs::msg::TransformStamped out;
  out.header.stamp = target_from_fixed.header.stamp;
  out.header.frame_id = target_frame;
  out.child_frame_id = source_frame;
  const Quaternion q = result.getRotation();
  out.transform.translation.x = result.getOrigin().x();
  out.transform.translation.y = result.getOrigin().y();
  out.transform.translation.z = result.getOrigin().z();
  out.transform.rotation.x = q.x();
  out.transform.rotation.y = q.y();
  out.transform.rotation.z = q.z();
  out.transform.rotation.w = q.w();
  return out;
}

bool BufferCore::canTransform(
  const std::string & target_frame, const std::string & source_frame,
  const TimePoint & time, std::string * error_msg) const
{
  try {
    lookupTransform(target_frame, source_frame, time);
    return true;
  } catch (const TransformException & e) {
    if (error_msg) {
      *error_msg = e.what();
    }
    return false;
  }
}

bool BufferCore::canTransform(
  const std::string & target_frame, const TimePoint & target_time,
  const std::string & source_frame, const TimePoint & source_time,
  const std::string & fixed_frame, std::string * error_msg) const
{
  try {
    lookupTransform(target_frame, target_time, source_frame, source_time, fixed_frame);
    return true;
  } catch (const TransformException & e) {
    if (error_msg) {
      *error_msg = e.what();
    }
    return false;
  }
}

std::vector<std::string> BufferCore::getAllFrameNames() const
{
  std::vector<std::string> names;
  _getFrameStrings(names);
  return names;
}

void BufferCore::_getFrameStrings(std::vector<std::string> & ids) const
{
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  ids.clear();
  for (CompactFrameID id = 1; id < impl_->frame_names_.size(); ++id) {
    ids.push_back(impl_->frame_names_[id]);
  }
}

std::string BufferCore::allFramesAsString() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->allFramesAsStringLocked();
}

std::string BufferCore::allFramesAsYAML(TimePoint current_time) const
{
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  std::ostringstream out;
  out.precision(3);
  out.setf(std::ios::fixed, std::ios::floatfield);
  if (impl_->frames_.size() <= 1) {
    out << "[]";
  }
  for (CompactFrameID id = 1; id < impl_->frames_.size(); ++id) {
    const TimeCacheInterface * cache = impl_->getFrame(id);
    if (!cache || cache->getListLength() == 0) {
      continue;
    }
    const double newest = timeToSec(cache->getLatestTimestamp());
    const double oldest = timeToSec(cache->getOldestTimestamp());
    const double span = newest - oldest;
    const double rate =
      span > 0.0 ? static_cast<double>(cache->getListLength()) / span : 10000.0;
    out << impl_->frame_names_[id] << ": \n";
    out << "  parent: '" << impl_->frame_names_[cache->getLatestParent()] << "'\n";
    out << "  broadcaster: '" << impl_->authorities_[id] << "'\n";
    out << "  rate: " << rate << "\n";
    out << "  most_recent_transform: " << newest << "\n";
    out << "  oldest_transform: " << oldest << "\n";
    if (current_time != TimePointZero) {
      out << "  transform_delay: " << timeToSec(current_time) - newest << "\n";
    }
    out << "  buffer_length: " << span << "\n";
  }
  return out.str();
}

std::string BufferCore::allFramesAsYAML() const
{
  return allFramesAsYAML(TimePointZero);
}

bool BufferCore::_frameExists(const std::string & frame_id_str) const
{
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->lookupFrameNumber(frame_id_str) != 0;
}

bool BufferCore::_getParent(
  const std::string & frame_id, TimePoint time, std::string & parent) const
{
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  const TimeCacheInterface * cache = impl_->getFrame(impl_->lookupFrameNumber(frame_id));
  if (!cache) {
    return false;
  }
  TransformStorage link;
  if (!cache->getData(time, link, nullptr) || link.frame_id == 0) {
    return false;
  }
  parent = impl_->frame_names_[link.frame_id];
  return true;
}

uint64_t BufferCore::_addTransformsChangedListener(std::function<void()> callback)
{
  std::lock_guard<std::mutex> lock(impl_->listeners_mutex_);
  uint64_t handle = impl_->next_listener_++;
  impl_->listeners_.emplace(handle, std::move(callback));
  return handle;
}

void BufferCore::_removeTransformsChangedListener(uint64_t handle)
{
  std::lock_guard<std::mutex> lock(impl_->listeners_mutex_);
  impl_->listeners_.erase(handle);
}

}  // namespace tf2
