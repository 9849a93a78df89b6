#ifndef RCLCPP__SERVICE_HPP_
#define RCLCPP__SERVICE_HPP_

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "rclcpp/detail/dds.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/typesupport.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/visibility_control.hpp"
#include "rmw/qos_profiles.h"
#include "rmw/types.h"

namespace rclcpp
{

/// Type-independent part of a service server: a reader on "rq<service>Request" and a writer on
/// "rr<service>Reply". Requests are queued by the middleware thread and served by the executor.
class ServiceBase : public detail::ExecutableEntity
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ServiceBase)

  /// Both member pointers null: a service whose requests and replies stay serialized (the
  /// request and reply DDS type names are then given explicitly).
  RCLCPP_PUBLIC
  ServiceBase(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & service_name,
    const detail::cdr::MessageMembers * request_members,
    const detail::cdr::MessageMembers * response_members,
    detail::dds::MessageFactory request_factory, const rmw_qos_profile_t & qos,
    const std::string & request_dds_type = "", const std::string & response_dds_type = "");

  RCLCPP_PUBLIC
  ~ServiceBase() override;

  RCLCPP_PUBLIC const char * get_service_name();

  // ExecutableEntity
  Kind kind() const override {return Kind::Service;}
  RCLCPP_PUBLIC bool is_ready() override;
  RCLCPP_PUBLIC std::function<void()> take_work() override;

  // -- implementation --
  /// Request id of a received request, as the reply must carry it.
  RCLCPP_PUBLIC static rmw_request_id_t request_id_of(const detail::dds::ReceivedSample & s);
  /// Writes a reply for `request_id`; false (and an error log line) when it cannot be sent.
  RCLCPP_PUBLIC bool send_response_erased(rmw_request_id_t & request_id, const void * response);
  RCLCPP_PUBLIC bool send_serialized_response(
    rmw_request_id_t & request_id, const uint8_t * data, size_t size);

protected:
  virtual void handle_request(detail::dds::ReceivedSample && sample) = 0;
  /// Waits (bounded) until the client's reply reader named in `related` is matched.
  void wait_for_reply_reader(const detail::dds::SampleIdentity & related);

  std::shared_ptr<rclcpp::node_interfaces::NodeBaseInterface> node_base_keepalive_;
  rclcpp::node_interfaces::NodeBaseInterface * node_base_;
  std::string service_name_;
  detail::SampleQueue queue_;
  std::unique_ptr<detail::dds::Writer> reply_writer_;
  std::unique_ptr<detail::dds::Reader> request_reader_;  // after queue_: destroyed first
};

template<typename ServiceT>
class Service : public ServiceBase, public std::enable_shared_from_this<Service<ServiceT>>
{
public:
  using CallbackType = std::function<
    void (
      const std::shared_ptr<typename ServiceT::Request>,
      std::shared_ptr<typename ServiceT::Response>)>;
  using CallbackWithHeaderType = std::function<
    void (
      const std::shared_ptr<rmw_request_id_t>,
      const std::shared_ptr<typename ServiceT::Request>,
      std::shared_ptr<typename ServiceT::Response>)>;
  /// Deferred form: the callback answers later through send_response().
  using CallbackWithServiceHandleType = std::function<
    void (
      std::shared_ptr<Service<ServiceT>>,
      const std::shared_ptr<rmw_request_id_t>,
      const std::shared_ptr<typename ServiceT::Request>)>;

  RCLCPP_SMART_PTR_DEFINITIONS(Service)

  template<typename CallbackT>
  Service(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & service_name,
    CallbackT && callback, const rmw_qos_profile_t & qos = rmw_qos_profile_services_default)
  : ServiceBase(
      node_base, service_name,
      detail::service_members<ServiceT>()->request_members_,
      detail::service_members<ServiceT>()->response_members_,
      detail::dds::MessageFactory::of<typename ServiceT::Request>(), qos)
  {
    using F = std::decay_t<CallbackT>;
    using Req = std::shared_ptr<typename ServiceT::Request>;
    using Res = std::shared_ptr<typename ServiceT::Response>;
    using Hdr = std::shared_ptr<rmw_request_id_t>;
    using Self = std::shared_ptr<Service<ServiceT>>;
    // Order matters: std::bind results accept and drop surplus arguments.
    if constexpr (std::is_invocable_v<F &, Req, Res>) {
      callback_ = std::forward<CallbackT>(callback);
    } else if constexpr (std::is_invocable_v<F &, Hdr, Req, Res>) {
      callback_with_header_ = std::forward<CallbackT>(callback);
    } else if constexpr (std::is_invocable_v<F &, Self, Hdr, Req>) {
      callback_with_handle_ = std::forward<CallbackT>(callback);
    } else {
      static_assert(
        std::is_invocable_v<F &, Req, Res>,
        "service callback must take (request, response), (header, request, response) or "
        "(service, header, request)");
    }
  }

  ~Service() override = default;

  /// Sends the response of a request whose callback deferred it.
  void send_response(rmw_request_id_t & req_id, typename ServiceT::Response & response)
  {
    send_response_erased(req_id, &response);
  }

protected:
  void handle_request(detail::dds::ReceivedSample && sample) override
  {
    std::shared_ptr<typename ServiceT::Request> request(
      static_cast<typename ServiceT::Request *>(sample.message.release()));
    if (!request) {
      return;
    }
    auto header = std::make_shared<rmw_request_id_t>(request_id_of(sample));
    if (callback_with_handle_) {
      callback_with_handle_(this->shared_from_this(), header, request);
      return;
    }
    auto response = std::make_shared<typename ServiceT::Response>();
    if (callback_) {
      callback_(request, response);
    } else {
      callback_with_header_(header, request, response);
    }
    send_response_erased(*header, response.get());
  }

private:
  CallbackType callback_;
  CallbackWithHeaderType callback_with_header_;
  CallbackWithServiceHandleType callback_with_handle_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SERVICE_HPP_
