// The callback forms of a filter's output: each parameter form in each registration shape gets
// the message signalled, shared or copied as Humble's message_filters hands it out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "message_filters/simple_filter.h"
#include "rclcpp/clock.hpp"
#include "rclcpp/time.hpp"

namespace
{

using message_filters::Connection;

struct Msg
{
  int value = 0;
};
using MsgPtr = std::shared_ptr<Msg>;
using MsgConstPtr = std::shared_ptr<const Msg>;
using ConstEvent = message_filters::MessageEvent<const Msg>;
using MutableEvent = message_filters::MessageEvent<Msg>;

/// A filter whose output the test drives.
class Source : public message_filters::SimpleFilter<Msg>
{
public:
  using message_filters::SimpleFilter<Msg>::signalMessage;
};

/// What one callback was handed.
struct Seen
{
  const Msg * message;                       // the object the callback may read (or change)
  int value;
  const Msg * event_message;                 // event forms: getConstMessage()
  std::optional<rclcpp::Time> receipt_time;  // event forms
};

std::vector<Seen> g_seen;

Seen see(const MsgConstPtr & m) {return {m.get(), m->value, nullptr, std::nullopt};}
Seen see(const MsgPtr & m) {return {m.get(), m->value, nullptr, std::nullopt};}
Seen see(const Msg & m) {return {&m, m.value, nullptr, std::nullopt};}
Seen see(const ConstEvent & e)
{
  return {e.getMessage().get(), e.getMessage()->value, e.getConstMessage().get(),
    e.getReceiptTime()};
}
Seen see(const MutableEvent & e)
{
  return {e.getMessage().get(), e.getMessage()->value, e.getConstMessage().get(),
    e.getReceiptTime()};
}

template<typename P>
void record(P p)
{
  g_seen.push_back(see(p));
}

struct Receiver
{
  template<typename P>
  void onMessage(P p)
  {
    record<P>(p);
  }
};

/// What a form is handed: the message signalled; a copy (by value); or, for the forms that may
/// change the message, a copy unless the event needs none and no other callback reads it.
enum class Gets { Signalled, Copy, CopyUnlessUnshared };

template<typename P, Gets G, bool IsEvent = false>
struct Form
{
  using Param = P;
  static constexpr Gets gets = G;
  static constexpr bool is_event = IsEvent;
};

struct ConstPtrRef : Form<const MsgConstPtr &, Gets::Signalled> {};
struct ConstPtr : Form<MsgConstPtr, Gets::Signalled> {};
struct ConstRef : Form<const Msg &, Gets::Signalled> {};
struct ConstEventRef : Form<const ConstEvent &, Gets::Signalled, true> {};
struct ByValue : Form<Msg, Gets::Copy> {};
struct PtrRef : Form<const MsgPtr &, Gets::CopyUnlessUnshared> {};
struct Ptr : Form<MsgPtr, Gets::CopyUnlessUnshared> {};
struct MutableEventRef : Form<const MutableEvent &, Gets::CopyUnlessUnshared, true> {};

using Forms = ::testing::Types<
  ConstPtrRef, ConstPtr, ConstRef, ConstEventRef, ByValue, PtrRef, Ptr, MutableEventRef>;

struct FormName
{
  template<typename T>
  static std::string GetName(int)
  {
    if constexpr (std::is_same_v<T, ConstPtrRef>) {return "ConstPtrRef";}
    if constexpr (std::is_same_v<T, ConstPtr>) {return "ConstPtr";}
    if constexpr (std::is_same_v<T, ConstRef>) {return "ConstRef";}
    if constexpr (std::is_same_v<T, ConstEventRef>) {return "ConstEventRef";}
    if constexpr (std::is_same_v<T, ByValue>) {return "ByValue";}
    if constexpr (std::is_same_v<T, PtrRef>) {return "PtrRef";}
    if constexpr (std::is_same_v<T, Ptr>) {return "Ptr";}
    return "MutableEventRef";
  }
};

/// Each way of registering a callback of parameter form P.
struct Shape
{
  const char * name;
  std::function<Connection(Source &, Receiver &)> connect;
};

template<typename P>
std::vector<Shape> shapes()
{
  return {
    {"std::function<void(P)>",
      [](Source & s, Receiver &) {return s.registerCallback(std::function<void(P)>(&record<P>));}},
    {"function pointer",
      [](Source & s, Receiver &) {return s.registerCallback(&record<P>);}},
    {"member function and object",
      [](Source & s, Receiver & r) {return s.registerCallback(&Receiver::onMessage<P>, &r);}},
    {"callable with the form named",
      [](Source & s, Receiver & r) {
        return s.template registerCallback<P>([&r](P p) {r.onMessage<P>(p);});
      }},
  };
}

/// How the message reaches the filter's output.
struct Situation
{
  const char * name;
  bool as_event;        // else signalled as a pointer (an event received now, needing copies)
  bool needs_copy;      // the event's own word
  bool other_callback;  // another callback reads the same message
};

const Situation kSituations[] = {
  {"message pointer", false, true, false},
  {"event that needs copies", true, true, false},
  {"event that needs none, to a lone callback", true, false, false},
  {"event that needs none, beside another callback", true, false, true},
};

template<typename F>
class SimpleFilterForm : public ::testing::Test {};
TYPED_TEST_SUITE(SimpleFilterForm, Forms, FormName);

TYPED_TEST(SimpleFilterForm, GetsTheSignalledMessageInEachRegistrationShape)
{
  using P = typename TypeParam::Param;
  const rclcpp::Time receipt(42, 7, RCL_ROS_TIME);
  for (const Situation & situation : kSituations) {
    for (const Shape & shape : shapes<P>()) {
      SCOPED_TRACE(std::string(shape.name) + ", " + situation.name);
      g_seen.clear();
      Source source;
      Receiver receiver;
      shape.connect(source, receiver);
      if (situation.other_callback) {
        source.registerCallback([](const MsgConstPtr &) {});
      }
      auto msg = std::make_shared<Msg>();
      msg->value = 7;
      if (situation.as_event) {
        source.signalMessage(
          ConstEvent(
            msg, receipt, situation.needs_copy, message_filters::DefaultMessageCreator<Msg>()));
      } else {
        source.signalMessage(MsgConstPtr(msg));
      }

      ASSERT_EQ(g_seen.size(), 1u);
      const Seen & seen = g_seen[0];
      EXPECT_EQ(seen.value, 7);
      const bool shared = TypeParam::gets == Gets::Signalled ||
        (TypeParam::gets == Gets::CopyUnlessUnshared && !situation.needs_copy &&
        !situation.other_callback);
      if (shared) {
        EXPECT_EQ(seen.message, msg.get()) << "expected the message signalled";
      } else {
        EXPECT_NE(seen.message, msg.get()) << "expected a copy";
      }
      if constexpr (TypeParam::is_event) {
        EXPECT_EQ(seen.event_message, msg.get());
        if (situation.as_event) {
          ASSERT_TRUE(seen.receipt_time.has_value());
          EXPECT_EQ(*seen.receipt_time, receipt);
        }
      }
    }
  }
}

TEST(SimpleFilter, FormsThatMayChangeTheMessageCannotChangeWhatOthersSee)
{
  Source source;
  std::vector<int> read;
  source.registerCallback(std::function<void(MsgPtr)>([](MsgPtr m) {m->value = -1;}));
  source.registerCallback(
    std::function<void(const MutableEvent &)>(
      [&read](const MutableEvent & e) {
        EXPECT_EQ(e.getMessage(), e.getMessage()) << "one copy per event";
        e.getMessage()->value = -2;
        read.push_back(e.getConstMessage()->value);
      }));
  source.registerCallback([&read](const MsgConstPtr & m) {read.push_back(m->value);});

  auto msg = std::make_shared<Msg>();
  msg->value = 7;
  // Even an event that needs no copy: the other callbacks read the message too.
  source.signalMessage(
    ConstEvent(msg, rclcpp::Time(1, 0), false, message_filters::DefaultMessageCreator<Msg>()));
  EXPECT_EQ(read, (std::vector<int>{7, 7}));
  EXPECT_EQ(msg->value, 7);
}

TEST(SimpleFilter, ACallableTakingAnEventGetsOneMadeFromThePointer)
{
  // A callable is held as a callback of the pointer, as on Humble: the event it gets is
  // received when the callback runs, not when the message was signalled.
  Source source;
  std::optional<Seen> seen;
  source.registerCallback([&seen](const ConstEvent & e) {seen = see(e);});
  auto msg = std::make_shared<const Msg>();
  const rclcpp::Time before = rclcpp::Clock().now();
  source.signalMessage(ConstEvent(msg, rclcpp::Time(42, 7, RCL_ROS_TIME)));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->event_message, msg.get());
  ASSERT_EQ(seen->receipt_time->get_clock_type(), RCL_SYSTEM_TIME);
  EXPECT_GE(*seen->receipt_time, before);
}

TEST(SimpleFilter, CallbacksMayConnectAndDisconnectWhileCalled)
{
  Source source;
  std::vector<std::string> calls;
  Connection self;
  Connection later;
  Connection added;
  self = source.registerCallback(
    [&](const MsgConstPtr &) {
      calls.push_back("self");
      self.disconnect();
    });
  source.registerCallback(
    [&](const MsgConstPtr &) {
      calls.push_back("disconnects later");
      later.disconnect();
      if (calls.size() == 2) {
        added = source.registerCallback(
          [&](const MsgConstPtr &) {calls.push_back("added");});
      }
    });
  later = source.registerCallback([&](const MsgConstPtr &) {calls.push_back("later");});
  source.registerCallback([&](const MsgConstPtr &) {calls.push_back("last");});

  // One disconnected meanwhile is not called; one connected meanwhile waits for the next
  // message.
  source.signalMessage(std::make_shared<const Msg>());
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "disconnects later", "last"}));
  calls.clear();
  source.signalMessage(std::make_shared<const Msg>());
  EXPECT_EQ(calls, (std::vector<std::string>{"disconnects later", "last", "added"}));
}

}  // namespace
