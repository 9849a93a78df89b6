#ifndef RCLCPP__PUBLISHER_BASE_HPP_
#define RCLCPP__PUBLISHER_BASE_HPP_

#include <memory>
#include <string>

#include "rclcpp/detail/dds.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/serialized_message.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// Type-independent part of a publisher: the DDS writer on "rt<topic>". Publishing is thread
/// safe. After the context shut down, publish calls are ignored, as in Humble.
class PublisherBase : public std::enable_shared_from_this<PublisherBase>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(PublisherBase)

  /// `members` null makes a publisher of serialized messages of `dds_type`.
  RCLCPP_PUBLIC
  PublisherBase(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic,
    const std::string & dds_type, const detail::cdr::MessageMembers * members,
    const rclcpp::QoS & qos);

  RCLCPP_PUBLIC
  virtual ~PublisherBase();

  RCLCPP_PUBLIC const char * get_topic_name() const;
  RCLCPP_PUBLIC size_t get_queue_size() const;
  RCLCPP_PUBLIC const rmw_gid_t & get_gid() const;
  /// Matched subscriptions (remote and in this process).
  RCLCPP_PUBLIC size_t get_subscription_count() const;
  RCLCPP_PUBLIC size_t get_intra_process_subscription_count() const {return 0;}
  RCLCPP_PUBLIC bool assert_liveliness() const {return true;}
  RCLCPP_PUBLIC rclcpp::QoS get_actual_qos() const;
  RCLCPP_PUBLIC bool can_loan_messages() const {return false;}

  /// Publishes a ready CDR payload.
  RCLCPP_PUBLIC void publish(const rclcpp::SerializedMessage & serialized_msg);

  // -- implementation --
  RCLCPP_PUBLIC detail::dds::Writer & get_writer() {return *writer_;}

protected:
  /// Writes a message of this publisher's type; throws RCLError when it cannot be encoded.
  RCLCPP_PUBLIC void do_publish(const void * ros_message);

  std::shared_ptr<rclcpp::node_interfaces::NodeBaseInterface> node_base_keepalive_;
  rclcpp::node_interfaces::NodeBaseInterface * node_base_;
  rclcpp::Context::SharedPtr context_;
  std::string topic_;
  rclcpp::QoS qos_;
  std::unique_ptr<detail::dds::Writer> writer_;
  rmw_gid_t gid_;
};

}  // namespace rclcpp

#endif  // RCLCPP__PUBLISHER_BASE_HPP_
