#ifndef RCLCPP__CLIENT_HPP_
#define RCLCPP__CLIENT_HPP_

#include <chrono>
#include <functional>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rclcpp/detail/dds.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/typesupport.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/visibility_control.hpp"
#include "rmw/qos_profiles.h"
#include "rmw/types.h"

namespace rclcpp
{

namespace detail
{

/// A future together with the id of the request it answers.
template<typename FutureT>
struct FutureAndRequestId
{
  FutureT future;
  int64_t request_id;

  FutureAndRequestId(FutureT impl, int64_t req_id)
  : future(std::move(impl)), request_id(req_id)
  {}

  /// Allows implicit conversions to the future by reference.
  operator FutureT &() {return this->future;}

  auto get() {return this->future.get();}
  bool valid() const noexcept {return this->future.valid();}
  void wait() const {return this->future.wait();}
  template<class Rep, class Period>
  std::future_status wait_for(const std::chrono::duration<Rep, Period> & timeout_duration) const
  {
    return this->future.wait_for(timeout_duration);
  }
  template<class Clock, class Duration>
  std::future_status wait_until(const std::chrono::time_point<Clock, Duration> & timeout_time)
  const
  {
    return this->future.wait_until(timeout_time);
  }

  FutureAndRequestId(FutureAndRequestId && other) noexcept = default;
  FutureAndRequestId(const FutureAndRequestId & other) = delete;
  FutureAndRequestId & operator=(FutureAndRequestId && other) noexcept = default;
  FutureAndRequestId & operator=(const FutureAndRequestId & other) = delete;
  ~FutureAndRequestId() = default;
};

}  // namespace detail

/// Type-independent part of a service client: a writer on "rq<service>Request" and a reader on
/// "rr<service>Reply". Replies are queued by the middleware thread and completed (promise set,
/// callback run) by the executor that spins the client's node.
class ClientBase : public detail::ExecutableEntity
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ClientBase)

  /// Both member pointers null: a client whose requests and replies stay serialized.
  RCLCPP_PUBLIC
  ClientBase(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & service_name,
    const detail::cdr::MessageMembers * request_members,
    const detail::cdr::MessageMembers * response_members,
    detail::dds::MessageFactory response_factory, const rmw_qos_profile_t & qos,
    const std::string & request_dds_type = "", const std::string & response_dds_type = "");

  RCLCPP_PUBLIC
  ~ClientBase() override;

  RCLCPP_PUBLIC const char * get_service_name() const;

  /// True when a server is there: at least one reader of the request topic, as many writers of
  /// the reply topic, and this client's request writer and reply reader are both matched.
  RCLCPP_PUBLIC bool service_is_ready() const;

  /// Waits until service_is_ready(), `timeout` passes (negative: no limit) or the context shuts
  /// down (then false).
  template<typename RepT = int64_t, typename RatioT = std::milli>
  bool
  wait_for_service(
    std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
  {
    return wait_for_service_nanoseconds(
      std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  // ExecutableEntity
  Kind kind() const override {return Kind::Client;}
  RCLCPP_PUBLIC bool is_ready() override;
  RCLCPP_PUBLIC std::function<void()> take_work() override;

  // -- implementation --
  /// Writes a request; returns its sequence number, or -1 when it could not be sent.
  RCLCPP_PUBLIC int64_t send_request_erased(const void * request);
  RCLCPP_PUBLIC int64_t send_serialized_request(const uint8_t * data, size_t size);
  /// True when `reply` answers a request of this client.
  RCLCPP_PUBLIC bool is_own_reply(const detail::dds::ReceivedSample & reply) const;

protected:
  RCLCPP_PUBLIC bool wait_for_service_nanoseconds(std::chrono::nanoseconds timeout);

  /// Completes the pending request the reply answers; drops unknown replies.
  virtual void handle_response(int64_t sequence_number, detail::dds::ReceivedSample && sample) = 0;

  std::shared_ptr<rclcpp::node_interfaces::NodeBaseInterface> node_base_keepalive_;
  rclcpp::node_interfaces::NodeBaseInterface * node_base_;
  rclcpp::Context::SharedPtr context_;
  std::string service_name_;
  std::string request_topic_;
  std::string reply_topic_;
  detail::SampleQueue queue_;
  std::unique_ptr<detail::dds::Writer> request_writer_;
  std::unique_ptr<detail::dds::Reader> reply_reader_;  // after queue_: destroyed first
  /// Set once both endpoints exist; before that replies cannot be attributed yet.
  std::atomic<bool> endpoints_ready_{false};
};

template<typename ServiceT>
class Client : public ClientBase
{
public:
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using SharedRequest = typename ServiceT::Request::SharedPtr;
  using SharedResponse = typename ServiceT::Response::SharedPtr;
  using Promise = std::promise<SharedResponse>;
  using SharedPromise = std::shared_ptr<Promise>;
  using Future = std::future<SharedResponse>;
  using SharedFuture = std::shared_future<SharedResponse>;
  using CallbackType = std::function<void (SharedFuture)>;

  RCLCPP_SMART_PTR_DEFINITIONS(Client)

  struct FutureAndRequestId : detail::FutureAndRequestId<std::future<SharedResponse>>
  {
    using detail::FutureAndRequestId<std::future<SharedResponse>>::FutureAndRequestId;

    /// A shared future of the same result (the future is consumed).
    SharedFuture share() noexcept {return this->future.share();}

    FutureAndRequestId(FutureAndRequestId && other) noexcept = default;
    FutureAndRequestId(const FutureAndRequestId & other) = delete;
    FutureAndRequestId & operator=(FutureAndRequestId && other) noexcept = default;
    FutureAndRequestId & operator=(const FutureAndRequestId & other) = delete;
    ~FutureAndRequestId() = default;
  };

  struct SharedFutureAndRequestId
    : detail::FutureAndRequestId<std::shared_future<SharedResponse>>
  {
    using detail::FutureAndRequestId<std::shared_future<SharedResponse>>::FutureAndRequestId;
  };

  Client(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & service_name,
    const rmw_qos_profile_t & qos = rmw_qos_profile_services_default)
  : ClientBase(
      node_base, service_name,
      detail::service_members<ServiceT>()->request_members_,
      detail::service_members<ServiceT>()->response_members_,
      detail::dds::MessageFactory::of<Response>(), qos)
  {}

  ~Client() override = default;

  /// Sends `request`; the future completes when the executor spinning this client's node
  /// handles the reply. A request that cannot be sent leaves the future unsatisfied (its id is -1).
  FutureAndRequestId
  async_send_request(SharedRequest request)
  {
    auto promise = std::make_shared<Promise>();
    Future future = promise->get_future();
    int64_t id = send_pending(request, Pending{promise, nullptr, nullptr});
    return FutureAndRequestId(std::move(future), id);
  }

  /// Sends `request`; `cb` runs with the shared future on the spinning thread when the reply
  /// arrives.
  template<
    typename CallbackT,
    typename std::enable_if<std::is_invocable_v<CallbackT &, SharedFuture>>::type * = nullptr>
  SharedFutureAndRequestId
  async_send_request(SharedRequest request, CallbackT && cb)
  {
    auto promise = std::make_shared<Promise>();
    SharedFuture future = promise->get_future().share();
    int64_t id = send_pending(
      request, Pending{promise, std::make_shared<SharedFuture>(future),
        CallbackType(std::forward<CallbackT>(cb))});
    return SharedFutureAndRequestId(std::move(future), id);
  }

  /// Forgets a pending request: its reply, if it still comes, is ignored.
  bool remove_pending_request(int64_t request_id)
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return pending_.erase(request_id) != 0u;
  }

  bool remove_pending_request(const FutureAndRequestId & future)
  {
    return remove_pending_request(future.request_id);
  }

  bool remove_pending_request(const SharedFutureAndRequestId & future)
  {
    return remove_pending_request(future.request_id);
  }

  /// Forgets every pending request; returns how many there were.
  size_t prune_pending_requests()
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    size_t n = pending_.size();
    pending_.clear();
    return n;
  }

  size_t pending_request_count()
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return pending_.size();
  }

protected:
  struct Pending
  {
    SharedPromise promise;
    std::shared_ptr<SharedFuture> shared_future;
    CallbackType callback;
  };

  int64_t send_pending(const SharedRequest & request, Pending && pending)
  {
    // Hold the lock across the write: a reply can only be handled after the request is recorded.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    int64_t id = send_request_erased(request.get());
    if (id >= 0) {
      pending_.emplace(id, std::move(pending));
    }
    return id;
  }

  void handle_response(int64_t sequence_number, detail::dds::ReceivedSample && sample) override
  {
    Pending p;
    {
      std::lock_guard<std::mutex> lock(pending_mutex_);
      auto it = pending_.find(sequence_number);
      if (it == pending_.end()) {
        return;
      }
      p = std::move(it->second);
      pending_.erase(it);
    }
    SharedResponse response(static_cast<Response *>(sample.message.release()));
    p.promise->set_value(response);
    if (p.callback) {
      p.callback(*p.shared_future);
    }
  }

private:
  std::mutex pending_mutex_;  // guards pending_
  std::map<int64_t, Pending> pending_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CLIENT_HPP_
