#ifndef MESSAGE_FILTERS__SYNC_POLICIES__APPROXIMATE_TIME_CORE_H_
#define MESSAGE_FILTERS__SYNC_POLICIES__APPROXIMATE_TIME_CORE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "message_filters/visibility_control.h"

namespace message_filters
{
namespace sync_policies
{
namespace detail
{

/// The approximate-time matching algorithm on type-erased messages (stamp in nanoseconds and
/// an opaque pointer), so that it is compiled once instead of per message-type combination.
///
/// Each input has a queue of at most queue_size messages (those waiting plus those already
/// looked past). A candidate set takes the front message of every queue; the input whose
/// message is newest in the first valid candidate becomes the pivot, and candidates are
/// improved (smaller spread between oldest and newest stamp) until no later arrival can beat
/// the best one. That set is emitted and every message up to it is dropped, so each message is
/// used at most once and sets come out in time order. A set never spans more than the maximum
/// interval.
///
/// Thread safe: add() may be called from several threads; the emit function runs with the
/// internal lock held, one set at a time.
class MESSAGE_FILTERS_PUBLIC ApproximateTimeCore
{
public:
  using Message = std::shared_ptr<const void>;
  using Emit = std::function<void (const std::vector<Message> &)>;

  ApproximateTimeCore(std::size_t num_inputs, uint32_t queue_size);
  ApproximateTimeCore(const ApproximateTimeCore & other);
  ApproximateTimeCore & operator=(const ApproximateTimeCore & other);

  void setEmit(Emit emit);
  void add(std::size_t input, int64_t stamp_ns, Message msg);

  void setMaxIntervalDuration(int64_t ns);
  void setAgePenalty(double age_penalty);
  void setInterMessageLowerBound(std::size_t input, int64_t ns);
  void setInterMessageLowerBound(int64_t ns);

  std::size_t numInputs() const {return num_inputs_;}
  uint32_t queueSize() const {return queue_size_;}

private:
  struct Entry
  {
    int64_t stamp;
    Message msg;
  };

  static constexpr std::size_t NO_PIVOT = std::numeric_limits<std::size_t>::max();

  void process();
  void publishCandidate();
  void makeCandidate();
  void dequeDeleteFront(std::size_t i);
  void dequeMoveFrontToPast(std::size_t i);
  void recover(std::size_t i, std::size_t num_messages);
  void recover(std::size_t i);
  void recoverAndDelete(std::size_t i);
  void getCandidateStart(std::size_t & index, int64_t & time) const;
  void getCandidateEnd(std::size_t & index, int64_t & time) const;
  void getVirtualCandidateStart(std::size_t & index, int64_t & time) const;
  void getVirtualCandidateEnd(std::size_t & index, int64_t & time) const;
  int64_t getVirtualTime(std::size_t i) const;
  int64_t penalised(int64_t d) const;

  std::size_t num_inputs_;
  uint32_t queue_size_;
  int64_t max_interval_ns_ = std::numeric_limits<int64_t>::max();
  double age_penalty_ = 0.1;
  std::vector<int64_t> inter_message_lower_bound_;
  Emit emit_;

  // Matching state; guarded by mutex_.
  std::vector<std::deque<Entry>> deques_;
  std::vector<std::vector<Entry>> past_;
  std::vector<bool> has_dropped_messages_;
  std::size_t num_non_empty_deques_ = 0;
  std::vector<Entry> candidate_;
  bool has_candidate_ = false;
  int64_t candidate_start_ = 0;
  int64_t candidate_end_ = 0;
  int64_t pivot_time_ = 0;
  std::size_t pivot_ = NO_PIVOT;

  std::mutex mutex_;
};

}  // namespace detail
}  // namespace sync_policies
}  // namespace message_filters

#endif  // MESSAGE_FILTERS__SYNC_POLICIES__APPROXIMATE_TIME_CORE_H_
