#ifndef RCLCPP__PUBLISHER_HPP_
#define RCLCPP__PUBLISHER_HPP_

#include <memory>
#include <string>

#include "rclcpp/detail/typesupport.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/publisher_base.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// Publisher of one message type. publish() serialises on the calling thread and is thread safe.
template<typename MessageT, typename AllocatorT = std::allocator<void>>
class Publisher : public PublisherBase
{
public:
  using ROSMessageType = MessageT;
  using PublishedType = MessageT;
  using MessageAllocatorTraits = std::allocator_traits<std::allocator<MessageT>>;
  using MessageAllocator = std::allocator<MessageT>;
  using MessageDeleter = std::default_delete<MessageT>;
  using MessageUniquePtr = std::unique_ptr<MessageT>;
  using MessageSharedPtr = std::shared_ptr<const MessageT>;

  RCLCPP_SMART_PTR_DEFINITIONS(Publisher<MessageT, AllocatorT>)

  Publisher(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic,
    const rclcpp::QoS & qos,
    const rclcpp::PublisherOptionsWithAllocator<AllocatorT> & options =
    rclcpp::PublisherOptionsWithAllocator<AllocatorT>())
  : PublisherBase(
      node_base, topic,
      detail::cdr::dds_type_name(detail::message_members<MessageT>()),
      detail::message_members<MessageT>(), qos)
  {
    (void)options;
  }

  ~Publisher() override = default;

  void publish(std::unique_ptr<MessageT> msg)
  {
    if (msg) {
      do_publish(msg.get());
    }
  }

  void publish(const MessageT & msg)
  {
    do_publish(&msg);
  }

  using PublisherBase::publish;
};

}  // namespace rclcpp

#endif  // RCLCPP__PUBLISHER_HPP_
