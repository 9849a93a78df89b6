#ifndef MESSAGE_FILTERS__SYNCHRONIZER_H_
#define MESSAGE_FILTERS__SYNCHRONIZER_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "message_filters/connection.h"
#include "message_filters/message_event.h"
#include "message_filters/null_types.h"

namespace message_filters
{

/// Type lists shared by the synchronisation policies: up to nine inputs, unused ones NullType.
template<typename M0, typename M1, typename M2 = NullType, typename M3 = NullType,
  typename M4 = NullType, typename M5 = NullType, typename M6 = NullType,
  typename M7 = NullType, typename M8 = NullType>
struct PolicyBase
{
  typedef std::integral_constant<int,
      !std::is_same<M0, NullType>::value + !std::is_same<M1, NullType>::value +
      !std::is_same<M2, NullType>::value + !std::is_same<M3, NullType>::value +
      !std::is_same<M4, NullType>::value + !std::is_same<M5, NullType>::value +
      !std::is_same<M6, NullType>::value + !std::is_same<M7, NullType>::value +
      !std::is_same<M8, NullType>::value> RealTypeCount;
  typedef std::tuple<M0, M1, M2, M3, M4, M5, M6, M7, M8> Messages;
  typedef std::tuple<MessageEvent<M0 const>, MessageEvent<M1 const>, MessageEvent<M2 const>,
      MessageEvent<M3 const>, MessageEvent<M4 const>, MessageEvent<M5 const>,
      MessageEvent<M6 const>, MessageEvent<M7 const>, MessageEvent<M8 const>> Events;
  typedef M0 M0Type;
  typedef M1 M1Type;
  typedef M2 M2Type;
  typedef M3 M3Type;
  typedef M4 M4Type;
  typedef M5 M5Type;
  typedef M6 M6Type;
  typedef M7 M7Type;
  typedef M8 M8Type;
};

/// Feeds the messages of two or three (up to nine) filters into a policy and calls the
/// registered callbacks with each matched set, one const shared pointer per input in input
/// order. The synchroniser must outlive neither its inputs' connections: it disconnects from
/// them when destroyed.
template<class Policy>
class Synchronizer : public Policy
{
public:
  typedef typename Policy::Messages Messages;
  typedef typename Policy::Events Events;
  typedef typename Policy::RealTypeCount RealTypeCount;
  typedef typename std::tuple_element<0, Messages>::type M0;
  typedef typename std::tuple_element<1, Messages>::type M1;
  typedef typename std::tuple_element<2, Messages>::type M2;
  typedef typename std::tuple_element<3, Messages>::type M3;
  typedef typename std::tuple_element<4, Messages>::type M4;
  typedef typename std::tuple_element<5, Messages>::type M5;
  typedef typename std::tuple_element<6, Messages>::type M6;
  typedef typename std::tuple_element<7, Messages>::type M7;
  typedef typename std::tuple_element<8, Messages>::type M8;

  static const uint8_t MAX_MESSAGES = 9;

  // The forms without a policy default-construct it, which ApproximateTime (no default queue
  // size) does not allow, as on Humble. A non-const policy lvalue binds to these forms (as a
  // first filter) rather than to the (const Policy &, ...) ones: pass the policy as const.
  template<class F0, class F1>
  Synchronizer(F0 & f0, F1 & f1)
  {
    init();
    connectInput(f0, f1);
  }

  template<class F0, class F1, class F2>
  Synchronizer(F0 & f0, F1 & f1, F2 & f2)
  {
    init();
    connectInput(f0, f1, f2);
  }

  explicit Synchronizer(const Policy & policy)
  : Policy(policy)
  {
    init();
  }

  template<class F0, class F1>
  Synchronizer(const Policy & policy, F0 & f0, F1 & f1)
  : Policy(policy)
  {
    init();
    connectInput(f0, f1);
  }

  template<class F0, class F1, class F2>
  Synchronizer(const Policy & policy, F0 & f0, F1 & f1, F2 & f2)
  : Policy(policy)
  {
    init();
    connectInput(f0, f1, f2);
  }

  template<class F0, class F1, class F2, class F3>
  Synchronizer(const Policy & policy, F0 & f0, F1 & f1, F2 & f2, F3 & f3)
  : Policy(policy)
  {
    init();
    connectInput(f0, f1, f2, f3);
  }

  Synchronizer(const Synchronizer &) = delete;
  Synchronizer & operator=(const Synchronizer &) = delete;

  ~Synchronizer()
  {
    disconnectAll();
  }

  void init()
  {
    Policy::initParent(this);
  }

  template<class... F>
  void connectInput(F &... f)
  {
    static_assert(sizeof...(F) == RealTypeCount::value, "one filter per input of the policy");
    disconnectAll();
    connectEach(std::index_sequence_for<F...>{}, f ...);
  }

  // The callback forms Humble's synchroniser takes, and no others:
  // - a function pointer of two to nine parameters, one per input in input order;
  // - a member function of two to eight parameters with its object;
  // - any other callable (std::bind results, functors, std::function), which is called with
  //   nine arguments: one `const std::shared_ptr<Mi const>&` per input, then null pointers for
  //   the unused ones. A lambda of fewer parameters thus does not compile, as it does not on
  //   Humble: pass std::bind(f, _1, _2), a function or a member function instead.
  // Parameters of the first two forms are the inputs' const shared pointers, by value or
  // by const reference.
  template<class C>
  Connection registerCallback(const C & callback)
  {
    static_assert(
      std::is_invocable_v<std::decay_t<C> &, const ConstPtr<0> &, const ConstPtr<1> &,
      const ConstPtr<2> &, const ConstPtr<3> &, const ConstPtr<4> &, const ConstPtr<5> &,
      const ConstPtr<6> &, const ConstPtr<7> &, const ConstPtr<8> &>,
      "a synchroniser calls a callable that is neither a function pointer nor a member "
      "function with nine arguments, as Humble's message_filters does: pass "
      "std::bind(f, _1, _2), a function pointer, or a member function and its object");
    using namespace std::placeholders;  // NOLINT(build/namespaces)
    return addNineArgumentCallback(std::bind(callback, _1, _2, _3, _4, _5, _6, _7, _8, _9));
  }

  template<class ... P>
  Connection registerCallback(void (* callback)(P...))
  {
    static_assert(
      sizeof...(P) >= 2 && sizeof...(P) <= MAX_MESSAGES,
      "a function pointer takes two to nine message parameters");
    static_assert(
      takesInputPointers<P...>(std::index_sequence_for<P...>{}),
      "each parameter is the const shared pointer of the input at its position");
    return addCallbackOfFirst<sizeof...(P)>(callback);
  }

  template<class T, class ... P>
  Connection registerCallback(void (T::* callback)(P...), T * t)
  {
    static_assert(
      sizeof...(P) >= 2 && sizeof...(P) <= MAX_MESSAGES - 1,
      "a member function takes two to eight message parameters");
    static_assert(
      takesInputPointers<P...>(std::index_sequence_for<P...>{}),
      "each parameter is the const shared pointer of the input at its position");
    return addCallbackOfFirst<sizeof...(P)>(
      [callback, t](const auto &... m) {(t->*callback)(m ...);});
  }

  void setName(const std::string & name) {name_ = name;}
  const std::string & getName() {return name_;}

  /// Hands a message to input i directly (as the connected filters do).
  template<int i>
  void add(const std::shared_ptr<typename std::tuple_element<i, Messages>::type const> & msg)
  {
    this->template add<i>(typename std::tuple_element<i, Events>::type(msg));
  }

  using Policy::add;

  /// Called by the policy, with its lock held, for each matched set.
  void signal(const std::vector<std::shared_ptr<const void>> & set)
  {
    std::lock_guard<std::recursive_mutex> lock(callbacks_mutex_);
    for (auto & entry : callbacks_) {
      entry.second(set);
    }
  }

private:
  using Invoker = std::function<void (const std::vector<std::shared_ptr<const void>> &)>;
  template<std::size_t I>
  using ConstPtr = std::shared_ptr<typename std::tuple_element<I, Messages>::type const>;
  using NineArgumentCallback = std::function<void (
        const ConstPtr<0> &, const ConstPtr<1> &, const ConstPtr<2> &, const ConstPtr<3> &,
        const ConstPtr<4> &, const ConstPtr<5> &, const ConstPtr<6> &, const ConstPtr<7> &,
        const ConstPtr<8> &)>;

  template<class ... P, std::size_t... I>
  static constexpr bool takesInputPointers(std::index_sequence<I...>)
  {
    return (std::is_same_v<std::decay_t<P>, ConstPtr<I>>&& ...);
  }

  /// Calls `f` with the first N of the nine arguments.
  template<std::size_t N, class F, class ... A>
  static void callFirst(F & f, const A &... args)
  {
    callFirstOf(f, std::forward_as_tuple(args ...), std::make_index_sequence<N>{});
  }

  template<class F, class Tuple, std::size_t... I>
  static void callFirstOf(F & f, const Tuple & args, std::index_sequence<I...>)
  {
    f(std::get<I>(args) ...);
  }

  /// A callback taking the first N of the nine arguments.
  template<std::size_t N, class F>
  Connection addCallbackOfFirst(F f)
  {
    return addNineArgumentCallback(
      [f](const ConstPtr<0> & m0, const ConstPtr<1> & m1, const ConstPtr<2> & m2,
      const ConstPtr<3> & m3, const ConstPtr<4> & m4, const ConstPtr<5> & m5,
      const ConstPtr<6> & m6, const ConstPtr<7> & m7, const ConstPtr<8> & m8) mutable {
        callFirst<N>(f, m0, m1, m2, m3, m4, m5, m6, m7, m8);
      });
  }

  template<std::size_t I>
  static ConstPtr<I> input(const std::vector<std::shared_ptr<const void>> & set)
  {
    if constexpr (I < static_cast<std::size_t>(RealTypeCount::value)) {
      return std::static_pointer_cast<typename std::tuple_element<I, Messages>::type const>(
        set[I]);
    } else {
      return nullptr;
    }
  }

  Connection addNineArgumentCallback(NineArgumentCallback callback)
  {
    return addCallback(
      [callback = std::move(callback)](const std::vector<std::shared_ptr<const void>> & set) {
        callback(
          input<0>(set), input<1>(set), input<2>(set), input<3>(set), input<4>(set),
          input<5>(set), input<6>(set), input<7>(set), input<8>(set));
      });
  }

  template<std::size_t... I, class... F>
  void connectEach(std::index_sequence<I...>, F &... f)
  {
    (connectOne<I>(f), ...);
  }

  template<std::size_t I, class F>
  void connectOne(F & filter)
  {
    using M = typename std::tuple_element<I, Messages>::type;
    input_connections_.push_back(
      filter.registerCallback(
        [this](const std::shared_ptr<M const> & msg) {
          this->template add<static_cast<int>(I)>(
            typename std::tuple_element<I, Events>::type(msg));
        }));
  }

  void disconnectAll()
  {
    for (auto & c : input_connections_) {
      c.disconnect();
    }
    input_connections_.clear();
  }

  Connection addCallback(Invoker invoker)
  {
    std::lock_guard<std::recursive_mutex> lock(callbacks_mutex_);
    const uint64_t id = next_id_++;
    callbacks_.emplace_back(id, std::move(invoker));
    return Connection(
      [this, id]() {
        std::lock_guard<std::recursive_mutex> lock(callbacks_mutex_);
        callbacks_.remove_if(
          [id](const std::pair<uint64_t, Invoker> & e) {return e.first == id;});
      });
  }

  std::vector<Connection> input_connections_;
  std::recursive_mutex callbacks_mutex_;
  std::list<std::pair<uint64_t, Invoker>> callbacks_;  // guarded by callbacks_mutex_
  uint64_t next_id_ = 1;
  std::string name_;
};

}  // namespace message_filters

#endif  // MESSAGE_FILTERS__SYNCHRONIZER_H_
