#include "message_filters/sync_policies/approximate_time_core.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace message_filters
{
namespace sync_policies
{
namespace detail
{

ApproximateTimeCore::ApproximateTimeCore(std::size_t num_inputs, uint32_t queue_size)
: num_inputs_(num_inputs),
  queue_size_(queue_size),
  inter_message_lower_bound_(num_inputs, 0),
  deques_(num_inputs),
  past_(num_inputs),
  has_dropped_messages_(num_inputs, false),
  candidate_(num_inputs)
{
  if (queue_size == 0) {
    throw std::invalid_argument("ApproximateTime needs a queue size of at least 1");
  }
  if (num_inputs < 2) {
    throw std::invalid_argument("ApproximateTime needs at least two inputs");
  }
}

ApproximateTimeCore::ApproximateTimeCore(const ApproximateTimeCore & other)
: num_inputs_(other.num_inputs_),
  queue_size_(other.queue_size_),
  max_interval_ns_(other.max_interval_ns_),
  age_penalty_(other.age_penalty_),
  inter_message_lower_bound_(other.inter_message_lower_bound_),
  deques_(other.deques_),
  past_(other.past_),
  has_dropped_messages_(other.has_dropped_messages_),
  num_non_empty_deques_(other.num_non_empty_deques_),
  candidate_(other.candidate_),
  has_candidate_(other.has_candidate_),
  candidate_start_(other.candidate_start_),
  candidate_end_(other.candidate_end_),
  pivot_time_(other.pivot_time_),
  pivot_(other.pivot_)
{
  // The emit function belongs to the owner of the original and is not copied.
}

ApproximateTimeCore & ApproximateTimeCore::operator=(const ApproximateTimeCore & other)
{
  if (this != &other) {
    ApproximateTimeCore copy(other);
    std::lock_guard<std::mutex> lock(mutex_);
    num_inputs_ = copy.num_inputs_;
    queue_size_ = copy.queue_size_;
    max_interval_ns_ = copy.max_interval_ns_;
    age_penalty_ = copy.age_penalty_;
    inter_message_lower_bound_ = std::move(copy.inter_message_lower_bound_);
    deques_ = std::move(copy.deques_);
    past_ = std::move(copy.past_);
    has_dropped_messages_ = std::move(copy.has_dropped_messages_);
    num_non_empty_deques_ = copy.num_non_empty_deques_;
    candidate_ = std::move(copy.candidate_);
    has_candidate_ = copy.has_candidate_;
    candidate_start_ = copy.candidate_start_;
    candidate_end_ = copy.candidate_end_;
    pivot_time_ = copy.pivot_time_;
    pivot_ = copy.pivot_;
  }
  return *this;
}

void ApproximateTimeCore::setEmit(Emit emit)
{
  std::lock_guard<std::mutex> lock(mutex_);
  emit_ = std::move(emit);
}

void ApproximateTimeCore::setMaxIntervalDuration(int64_t ns)
{
  std::lock_guard<std::mutex> lock(mutex_);
  max_interval_ns_ = ns;
}

void ApproximateTimeCore::setAgePenalty(double age_penalty)
{
  if (age_penalty < 0.0) {
    throw std::invalid_argument("ApproximateTime age penalty must not be negative");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  age_penalty_ = age_penalty;
}

void ApproximateTimeCore::setInterMessageLowerBound(std::size_t input, int64_t ns)
{
  if (input >= num_inputs_ || ns < 0) {
    throw std::invalid_argument("ApproximateTime inter-message bound: bad input or duration");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  inter_message_lower_bound_[input] = ns;
}

void ApproximateTimeCore::setInterMessageLowerBound(int64_t ns)
{
  for (std::size_t i = 0; i < num_inputs_; ++i) {
    setInterMessageLowerBound(i, ns);
  }
}

void ApproximateTimeCore::add(std::size_t i, int64_t stamp_ns, Message msg)
{
  if (i >= num_inputs_) {
    throw std::out_of_range("ApproximateTime input index out of range");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto & deque = deques_[i];
  deque.push_back(Entry{stamp_ns, std::move(msg)});
  if (deque.size() == 1) {
    ++num_non_empty_deques_;
    if (num_non_empty_deques_ == num_inputs_) {
      process();
    }
  }
  // process() may have left queue i one message over its size.
  if (deque.size() + past_[i].size() > queue_size_) {
    // Abandon any candidate search and start over from all messages still held.
    num_non_empty_deques_ = 0;
    for (std::size_t k = 0; k < num_inputs_; ++k) {
      recover(k);
    }
    // The queue holds at least two messages here, so it stays non-empty.
    deque.pop_front();
    has_dropped_messages_[i] = true;
    if (pivot_ != NO_PIVOT) {
      has_candidate_ = false;
      pivot_ = NO_PIVOT;
      process();
    }
  }
}

int64_t ApproximateTimeCore::penalised(int64_t d) const
{
  if (age_penalty_ == 0.0) {
    return d;
  }
  return static_cast<int64_t>(std::llround(static_cast<double>(d) * (1.0 + age_penalty_)));
}

void ApproximateTimeCore::dequeDeleteFront(std::size_t i)
{
  deques_[i].pop_front();
  if (deques_[i].empty()) {
    --num_non_empty_deques_;
  }
}

void ApproximateTimeCore::dequeMoveFrontToPast(std::size_t i)
{
  past_[i].push_back(deques_[i].front());
  deques_[i].pop_front();
  if (deques_[i].empty()) {
    --num_non_empty_deques_;
  }
}

void ApproximateTimeCore::makeCandidate()
{
  for (std::size_t i = 0; i < num_inputs_; ++i) {
    candidate_[i] = deques_[i].front();
    // A better candidate makes every message looked past so far useless.
    past_[i].clear();
  }
  has_candidate_ = true;
}

void ApproximateTimeCore::recover(std::size_t i, std::size_t num_messages)
{
  auto & v = past_[i];
  auto & q = deques_[i];
  while (num_messages > 0 && !v.empty()) {
    q.push_front(v.back());
    v.pop_back();
    --num_messages;
  }
  if (!q.empty()) {
    ++num_non_empty_deques_;
  }
}

void ApproximateTimeCore::recover(std::size_t i)
{
  recover(i, past_[i].size());
}

void ApproximateTimeCore::recoverAndDelete(std::size_t i)
{
  auto & v = past_[i];
  auto & q = deques_[i];
  while (!v.empty()) {
    q.push_front(v.back());
    v.pop_back();
  }
  // The front is now the candidate's message of this input.
  if (!q.empty()) {
    q.pop_front();
  }
  if (!q.empty()) {
    ++num_non_empty_deques_;
  }
}

void ApproximateTimeCore::publishCandidate()
{
  std::vector<Message> set(num_inputs_);
  for (std::size_t i = 0; i < num_inputs_; ++i) {
    set[i] = candidate_[i].msg;
    candidate_[i].msg.reset();
  }
  has_candidate_ = false;
  pivot_ = NO_PIVOT;
  num_non_empty_deques_ = 0;
  for (std::size_t i = 0; i < num_inputs_; ++i) {
    recoverAndDelete(i);
  }
  if (emit_) {
    emit_(set);
  }
}

void ApproximateTimeCore::getCandidateStart(std::size_t & index, int64_t & time) const
{
  index = 0;
  time = deques_[0].front().stamp;
  for (std::size_t i = 1; i < num_inputs_; ++i) {
    if (deques_[i].front().stamp < time) {
      time = deques_[i].front().stamp;
      index = i;
    }
  }
}

void ApproximateTimeCore::getCandidateEnd(std::size_t & index, int64_t & time) const
{
  // Ties go to the later input, as in the reference algorithm.
  index = 0;
  time = deques_[0].front().stamp;
  for (std::size_t i = 1; i < num_inputs_; ++i) {
    if (deques_[i].front().stamp >= time) {
      time = deques_[i].front().stamp;
      index = i;
    }
  }
}

int64_t ApproximateTimeCore::getVirtualTime(std::size_t i) const
{
  const auto & q = deques_[i];
  if (q.empty()) {
    // The next message of this input cannot be older than its last one plus the lower bound.
    const int64_t last = past_[i].back().stamp;
    const int64_t bound = last + inter_message_lower_bound_[i];
    return bound > pivot_time_ ? bound : pivot_time_;
  }
  return q.front().stamp;
}

void ApproximateTimeCore::getVirtualCandidateStart(std::size_t & index, int64_t & time) const
{
  index = 0;
  time = getVirtualTime(0);
  for (std::size_t i = 1; i < num_inputs_; ++i) {
    const int64_t t = getVirtualTime(i);
    if (t < time) {
      time = t;
      index = i;
    }
  }
}

void ApproximateTimeCore::getVirtualCandidateEnd(std::size_t & index, int64_t & time) const
{
  index = 0;
  time = getVirtualTime(0);
  for (std::size_t i = 1; i < num_inputs_; ++i) {
    const int64_t t = getVirtualTime(i);
    if (t >= time) {
      time = t;
      index = i;
    }
  }
}

void ApproximateTimeCore::process()
{
  while (num_non_empty_deques_ == num_inputs_) {
    std::size_t end_index, start_index;
    int64_t end_time, start_time;
    getCandidateEnd(end_index, end_time);
    getCandidateStart(start_index, start_time);
    for (std::size_t i = 0; i < num_inputs_; ++i) {
      if (i != end_index) {
        // Nothing dropped from these inputs could have beaten what they hold now.
        has_dropped_messages_[i] = false;
      }
    }
    if (pivot_ == NO_PIVOT) {
      if (end_time - start_time > max_interval_ns_) {
        dequeDeleteFront(start_index);  // spread too large to ever be a set
        continue;
      }
      if (has_dropped_messages_[end_index]) {
        // The would-be pivot lost messages that could have formed a better set.
        dequeDeleteFront(start_index);
        continue;
      }
      makeCandidate();
      candidate_start_ = start_time;
      candidate_end_ = end_time;
      pivot_ = end_index;
      pivot_time_ = end_time;
      dequeMoveFrontToPast(start_index);
    } else {
      if (penalised(end_time - candidate_end_) >= start_time - candidate_start_) {
        dequeMoveFrontToPast(start_index);  // not better than the current candidate
      } else {
        makeCandidate();
        candidate_start_ = start_time;
        candidate_end_ = end_time;
        dequeMoveFrontToPast(start_index);
      }
    }

    if (start_index == pivot_) {
      // Every candidate containing the pivot's message has been seen.
      publishCandidate();
    } else if (penalised(end_time - candidate_end_) >= pivot_time_ - candidate_start_) {
      // Any later candidate contains [pivot_time_, end_time], already too wide.
      publishCandidate();
    } else if (num_non_empty_deques_ < num_inputs_) {
      // Try to prove optimality with the earliest times the missing messages could have.
      std::vector<std::size_t> num_virtual_moves(num_inputs_, 0);
      while (true) {
        std::size_t v_end_index, v_start_index;
        int64_t v_end_time, v_start_time;
        getVirtualCandidateEnd(v_end_index, v_end_time);
        getVirtualCandidateStart(v_start_index, v_start_time);
        if (penalised(v_end_time - candidate_end_) >= pivot_time_ - candidate_start_) {
          publishCandidate();  // proven optimal; this also undoes the virtual moves
          break;
        }
        if (penalised(v_end_time - candidate_end_) < v_start_time - candidate_start_) {
          // A future set could still be better: undo the virtual moves and wait.
          num_non_empty_deques_ = 0;
          for (std::size_t i = 0; i < num_inputs_; ++i) {
            recover(i, num_virtual_moves[i]);
          }
          break;
        }
        if (deques_[v_start_index].empty()) {
          // Cannot happen when the two tests above are exact negations; stay safe regardless.
          num_non_empty_deques_ = 0;
          for (std::size_t i = 0; i < num_inputs_; ++i) {
            recover(i, num_virtual_moves[i]);
          }
          break;
        }
        dequeMoveFrontToPast(v_start_index);
        ++num_virtual_moves[v_start_index];
      }
    }
  }
}

}  // namespace detail
}  // namespace sync_policies
}  // namespace message_filters
