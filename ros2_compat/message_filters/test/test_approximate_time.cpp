#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geometry_msgs/msg/point_stamped.hpp"
#include "geometry_msgs/msg/vector3_stamped.hpp"
#include "message_filters/simple_filter.h"
#include "message_filters/sync_policies/approximate_time.h"
#include "message_filters/synchronizer.h"

namespace
{

using Msg = geometry_msgs::msg::PointStamped;
using MsgConstPtr = std::shared_ptr<const Msg>;
using std::placeholders::_1;
using std::placeholders::_2;
using std::placeholders::_3;

MsgConstPtr makeMsg(double stamp_sec, double tag = 0.0)
{
  auto m = std::make_shared<Msg>();
  const int64_t ns = static_cast<int64_t>(std::llround(stamp_sec * 1e9));
  m->header.stamp.sec = static_cast<int32_t>(ns / 1000000000LL);
  m->header.stamp.nanosec = static_cast<uint32_t>(ns % 1000000000LL);
  m->point.x = tag;
  return m;
}

double stampOf(const MsgConstPtr & m)
{
  return m->header.stamp.sec + m->header.stamp.nanosec * 1e-9;
}

/// A filter the test can push messages through, standing in for a Subscriber.
template<class M>
class TestSource : public message_filters::SimpleFilter<M>
{
public:
  void push(const std::shared_ptr<const M> & m) {this->signalMessage(m);}
};

struct Arrival
{
  int input;
  double stamp;
};

struct EmittedSet
{
  std::vector<double> stamps;  // one per input
  int after_arrival;           // index of the arrival that released the set
};

struct SyncCase
{
  const char * name;
  int inputs;
  uint32_t queue_size;
  double max_interval;  // seconds; < 0: unbounded
  std::vector<Arrival> arrivals;
  std::vector<EmittedSet> expected;
};

/// Runs a case against a 2- or 3-input synchroniser and returns what it emitted.
std::vector<EmittedSet> runCase(const SyncCase & c)
{
  std::vector<EmittedSet> emitted;
  int current = -1;
  auto record = [&](std::vector<MsgConstPtr> set) {
      EmittedSet e;
      for (const auto & m : set) {
        e.stamps.push_back(stampOf(m));
      }
      e.after_arrival = current;
      emitted.push_back(e);
    };
  TestSource<Msg> s0, s1, s2;
  if (c.inputs == 2) {
    using Policy = message_filters::sync_policies::ApproximateTime<Msg, Msg>;
    Policy policy(c.queue_size);
    if (c.max_interval >= 0) {
      policy.setMaxIntervalDuration(rclcpp::Duration::from_seconds(c.max_interval));
    }
    message_filters::Synchronizer<Policy> sync(std::as_const(policy), s0, s1);
    sync.registerCallback(
      std::bind([&](const MsgConstPtr & a, const MsgConstPtr & b) {record({a, b});}, _1, _2));
    for (std::size_t k = 0; k < c.arrivals.size(); ++k) {
      current = static_cast<int>(k);
      (c.arrivals[k].input == 0 ? s0 : s1).push(makeMsg(c.arrivals[k].stamp));
    }
  } else {
    using Policy = message_filters::sync_policies::ApproximateTime<Msg, Msg, Msg>;
    Policy policy(c.queue_size);
    if (c.max_interval >= 0) {
      policy.setMaxIntervalDuration(rclcpp::Duration::from_seconds(c.max_interval));
    }
    message_filters::Synchronizer<Policy> sync(std::as_const(policy), s0, s1, s2);
    sync.registerCallback(
      std::bind(
        [&](const MsgConstPtr & a, const MsgConstPtr & b, const MsgConstPtr & d) {
          record({a, b, d});
        }, _1, _2, _3));
    for (std::size_t k = 0; k < c.arrivals.size(); ++k) {
      current = static_cast<int>(k);
      const int i = c.arrivals[k].input;
      (i == 0 ? s0 : (i == 1 ? s1 : s2)).push(makeMsg(c.arrivals[k].stamp));
    }
  }
  return emitted;
}

class ApproximateTimeCases : public ::testing::TestWithParam<SyncCase> {};

TEST_P(ApproximateTimeCases, EmitsTheExpectedSets)
{
  const auto & c = GetParam();
  const auto emitted = runCase(c);
  ASSERT_EQ(emitted.size(), c.expected.size());
  for (std::size_t k = 0; k < emitted.size(); ++k) {
    SCOPED_TRACE("set " + std::to_string(k));
    ASSERT_EQ(emitted[k].stamps.size(), c.expected[k].stamps.size());
    for (std::size_t i = 0; i < emitted[k].stamps.size(); ++i) {
      EXPECT_NEAR(emitted[k].stamps[i], c.expected[k].stamps[i], 1e-9) << "input " << i;
    }
    EXPECT_EQ(emitted[k].after_arrival, c.expected[k].after_arrival);
  }
  // Invariants: sets in time order, each message used at most once.
  for (std::size_t k = 1; k < emitted.size(); ++k) {
    for (std::size_t i = 0; i < emitted[k].stamps.size(); ++i) {
      EXPECT_GT(emitted[k].stamps[i], emitted[k - 1].stamps[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
  Synchronizer, ApproximateTimeCases,
  ::testing::Values(
    // Equal stamps: each pair leaves as soon as it is complete.
    SyncCase{"two_exact", 2, 2, -1,
      {{0, 0}, {1, 0}, {0, 3}, {1, 3}, {0, 6}, {1, 6}},
      {{{0, 0}, 1}, {{3, 3}, 3}, {{6, 6}, 5}}},
    // Input 1 lags by 1 s: a pair is only known to be best once input 0 moves on.
    SyncCase{"two_lagging", 2, 2, -1,
      {{0, 0}, {1, 1}, {0, 3}, {1, 4}, {0, 6}, {1, 7}},
      {{{0, 1}, 2}, {{3, 4}, 4}}},
    // Input 0 overflows its queue of 2 while input 1 is silent: the oldest are dropped.
    SyncCase{"two_queue_overflow", 2, 2, -1,
      {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}},
      {{{3, 3}, 4}}},
    // A better partner arriving later replaces the first candidate; the older message of
    // input 0 is dropped.
    SyncCase{"two_better_candidate", 2, 5, -1,
      {{0, 0}, {0, 2}, {1, 2.1}, {1, 5}, {0, 5}},
      {{{2, 2.1}, 4}, {{5, 5}, 4}}},
    // Nothing spans more than the maximum interval of 1 s.
    SyncCase{"two_max_interval", 2, 5, 1.0,
      {{0, 0}, {1, 5}, {0, 5.5}, {1, 6}},
      {{{5.5, 5}, 3}}},
    // Unbounded: (0, 5) is a candidate until 5.5 arrives and forms a tighter pair with 5.
    SyncCase{"two_unbounded_interval", 2, 5, -1,
      {{0, 0}, {1, 5}, {0, 5.5}, {1, 6}},
      {{{5.5, 5}, 2}}},
    SyncCase{"three_exact", 3, 3, -1,
      {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}, {1, 1}},
      {{{0, 0, 0}, 2}, {{1, 1, 1}, 5}}},
    // Staggered inputs: the first triple is released by the next message of input 0.
    SyncCase{"three_staggered", 3, 3, -1,
      {{0, 0}, {1, 1}, {2, 2}, {0, 10}, {1, 11}, {2, 12}},
      {{{0, 1, 2}, 3}}},
    // The 5 s interval the node uses: camera 3 far behind never joins a set with it.
    SyncCase{"three_max_interval", 3, 10, 5.0,
      {{0, 10}, {1, 10}, {2, 1}, {2, 10.2}, {0, 20}},
      {{{10, 10, 10.2}, 4}}}),
  [](const ::testing::TestParamInfo<SyncCase> & info) {return info.param.name;});

class Receiver
{
public:
  void onPair(const MsgConstPtr & a, const std::shared_ptr<const geometry_msgs::msg::Vector3Stamped> & b)
  {
    pairs.emplace_back(a->point.x, b->vector.x);
  }
  std::vector<std::pair<double, double>> pairs;
};

TEST(Synchronizer, MixedTypesBoundMembersAndDirectAdd)
{
  using V = geometry_msgs::msg::Vector3Stamped;
  using Policy = message_filters::sync_policies::ApproximateTime<Msg, V>;
  Receiver receiver;
  auto sync = std::make_shared<message_filters::Synchronizer<Policy>>(Policy(4));
  sync->setMaxIntervalDuration(rclcpp::Duration(5, 0));
  sync->registerCallback(
    std::bind(&Receiver::onPair, &receiver, std::placeholders::_1, std::placeholders::_2));
  auto second = sync->registerCallback(&Receiver::onPair, &receiver);

  auto v = std::make_shared<V>();
  v->header.stamp.sec = 1;
  v->vector.x = 7.0;
  sync->add<0>(makeMsg(1.0, 3.0));
  sync->add<1>(v);
  ASSERT_EQ(receiver.pairs.size(), 2u);  // both registrations called
  EXPECT_EQ(receiver.pairs[0], std::make_pair(3.0, 7.0));

  second.disconnect();
  v = std::make_shared<V>(*v);
  v->header.stamp.sec = 2;
  sync->add<0>(makeMsg(2.0, 4.0));
  sync->add<1>(v);
  EXPECT_EQ(receiver.pairs.size(), 3u);
}

TEST(Synchronizer, DestroyedSynchronizerDisconnectsFromItsInputs)
{
  using Policy = message_filters::sync_policies::ApproximateTime<Msg, Msg>;
  TestSource<Msg> s0, s1;
  int sets = 0;
  {
    Policy policy(3);
    policy.setMaxIntervalDuration(rclcpp::Duration(5, 0));
    auto sync =
      std::make_shared<message_filters::Synchronizer<Policy>>(std::as_const(policy), s0, s1);
    sync->registerCallback(
      std::bind([&sets](const MsgConstPtr &, const MsgConstPtr &) {++sets;}, _1, _2));
    s0.push(makeMsg(1));
    s1.push(makeMsg(1));
    EXPECT_EQ(sets, 1);
  }
  s0.push(makeMsg(2));
  s1.push(makeMsg(2));
  EXPECT_EQ(sets, 1);
}

TEST(Synchronizer, RejectsAZeroQueue)
{
  using Policy = message_filters::sync_policies::ApproximateTime<Msg, Msg>;
  EXPECT_THROW(Policy(0), std::invalid_argument);
}

/// What each registered form of callback received: the tags of its messages, in order.
std::vector<std::pair<std::string, std::vector<double>>> g_received;

void freeTriple(const MsgConstPtr & a, const MsgConstPtr & b, MsgConstPtr c)
{
  g_received.push_back({"function pointer", {a->point.x, b->point.x, c->point.x}});
}

struct TripleReceiver
{
  void onTriple(const MsgConstPtr & a, const MsgConstPtr & b, const MsgConstPtr & c)
  {
    g_received.push_back({form, {a->point.x, b->point.x, c->point.x}});
  }
  std::string form;
};

/// A functor called as message_filters calls any callable that is not a function pointer or a
/// member function: nine arguments, null pointers past the inputs.
struct NineArguments
{
  template<class... P>
  void operator()(const MsgConstPtr & a, const MsgConstPtr & b, const MsgConstPtr & c,
    const P &... unused) const
  {
    static_assert(sizeof...(P) == 6, "called with nine arguments");
    const bool all_null = ((unused == nullptr) && ...);
    g_received.push_back(
      {all_null ? "functor" : "functor, unused not null", {a->point.x, b->point.x, c->point.x}});
  }
};

TEST(Synchronizer, TakesTheCallbackFormsOfHumble)
{
  using Policy = message_filters::sync_policies::ApproximateTime<Msg, Msg, Msg>;
  using NullPtr = const std::shared_ptr<const message_filters::NullType> &;
  g_received.clear();
  TripleReceiver member{"member function"};
  TripleReceiver bound{"bound member function"};
  auto sync = std::make_shared<message_filters::Synchronizer<Policy>>(Policy(3));
  sync->registerCallback(&freeTriple);
  sync->registerCallback(&TripleReceiver::onTriple, &member);
  sync->registerCallback(std::bind(&TripleReceiver::onTriple, &bound, _1, _2, _3));
  sync->registerCallback(
    std::bind(
      [](const MsgConstPtr & a, const MsgConstPtr & b, const MsgConstPtr & c) {
        g_received.push_back({"bound lambda", {a->point.x, b->point.x, c->point.x}});
      }, _1, _2, _3));
  sync->registerCallback(NineArguments());
  sync->registerCallback(
    std::function<void(const MsgConstPtr &, const MsgConstPtr &, const MsgConstPtr &, NullPtr,
    NullPtr, NullPtr, NullPtr, NullPtr, NullPtr)>(
      [](const MsgConstPtr & a, const MsgConstPtr & b, const MsgConstPtr & c, NullPtr, NullPtr,
      NullPtr, NullPtr, NullPtr, NullPtr) {
        g_received.push_back({"std::function", {a->point.x, b->point.x, c->point.x}});
      }));

  sync->add<0>(makeMsg(1.0, 10));
  sync->add<1>(makeMsg(1.0, 20));
  sync->add<2>(makeMsg(1.0, 30));
  const std::vector<std::pair<std::string, std::vector<double>>> expected = {
    {"function pointer", {10, 20, 30}}, {"member function", {10, 20, 30}},
    {"bound member function", {10, 20, 30}}, {"bound lambda", {10, 20, 30}},
    {"functor", {10, 20, 30}}, {"std::function", {10, 20, 30}}};
  EXPECT_EQ(g_received, expected);
}

void freeOnPointer(const MsgConstPtr & m)
{
  g_received.push_back({"function pointer", {m->point.x}});
}

struct SingleReceiver
{
  void onPointer(MsgConstPtr m) {g_received.push_back({"member, pointer", {m->point.x}});}
  void onEvent(const message_filters::MessageEvent<const Msg> & e)
  {
    g_received.push_back({"member, event", {e.getMessage()->point.x}});
  }
};

TEST(SimpleFilter, TakesTheCallbackFormsOfHumble)
{
  using Event = message_filters::MessageEvent<const Msg>;
  g_received.clear();
  TestSource<Msg> source;
  SingleReceiver receiver;
  source.registerCallback(
    [](const MsgConstPtr & m) {g_received.push_back({"lambda, pointer", {m->point.x}});});
  // Any callable is held as a callback of the pointer: one taking an event gets an event made
  // from the message.
  auto by_event = source.registerCallback(
    [](const Event & e) {g_received.push_back({"lambda, event", {e.getMessage()->point.x}});});
  source.registerCallback(&freeOnPointer);
  source.registerCallback(&SingleReceiver::onPointer, &receiver);
  source.registerCallback(&SingleReceiver::onEvent, &receiver);
  source.registerCallback(
    std::function<void(const Event &)>(
      [](const Event & e) {
        g_received.push_back({"std::function, event", {e.getMessage()->point.x}});
      }));

  source.push(makeMsg(0, 2));
  by_event.disconnect();
  source.push(makeMsg(0, 5));
  const std::vector<std::pair<std::string, std::vector<double>>> expected = {
    {"lambda, pointer", {2}}, {"lambda, event", {2}}, {"function pointer", {2}},
    {"member, pointer", {2}}, {"member, event", {2}}, {"std::function, event", {2}},
    {"lambda, pointer", {5}}, {"function pointer", {5}}, {"member, pointer", {5}},
    {"member, event", {5}}, {"std::function, event", {5}}};
  EXPECT_EQ(g_received, expected);
}

}  // namespace
