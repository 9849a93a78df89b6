#ifndef RCLCPP__DETAIL__GENERIC_CLIENT_HPP_
#define RCLCPP__DETAIL__GENERIC_CLIENT_HPP_

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/client.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{
namespace detail
{

/// Service client for a type named at run time ("pkg/srv/Name"): requests and replies are CDR
/// payloads (encapsulation header included). Replies complete the futures in the executor that
/// spins the node, like any client. Thread safe.
class GenericClient : public rclcpp::ClientBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericClient)

  using SharedResponse = std::shared_ptr<std::vector<uint8_t>>;
  using Future = std::shared_future<SharedResponse>;

  RCLCPP_PUBLIC
  GenericClient(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & service_name,
    const std::string & service_type,
    const rmw_qos_profile_t & qos = rmw_qos_profile_services_default);

  /// Sends a serialized request; the id is -1 (and the future never completes) when the write
  /// failed.
  RCLCPP_PUBLIC
  std::pair<Future, int64_t> async_send_request(const std::vector<uint8_t> & request);

  RCLCPP_PUBLIC
  bool remove_pending_request(int64_t request_id);

  /// Creates the client and adds it to the node's default callback group.
  RCLCPP_PUBLIC
  static SharedPtr make(
    rclcpp::Node & node, const std::string & service_name, const std::string & service_type,
    const rmw_qos_profile_t & qos = rmw_qos_profile_services_default);

protected:
  RCLCPP_PUBLIC
  void handle_response(int64_t sequence_number, detail::dds::ReceivedSample && sample) override;

private:
  std::mutex mutex_;  // guards pending_
  std::map<int64_t, std::shared_ptr<std::promise<SharedResponse>>> pending_;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__GENERIC_CLIENT_HPP_
