// Two processes on an isolated domain (ROS_DOMAIN_ID set by the build, ROS_LOCALHOST_ONLY=1):
// topics, QoS matching, transient-local late joiners, services and parameter services.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "process.hpp"
#include "rclcpp/detail/generic_client.hpp"
#include "rclcpp/typesupport_helpers.hpp"
#include "rcl_interfaces/srv/describe_parameters.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/point_cloud2.hpp"
#include "std_msgs/msg/string.hpp"
#include "std_srvs/srv/set_bool.hpp"

using namespace std::chrono_literals;

namespace
{

class MultiProcess : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    node_ = std::make_shared<rclcpp::Node>("tester");
  }

  void TearDown() override
  {
    node_.reset();
    rclcpp::shutdown();
  }

  /// Spins until `pred` holds or the deadline passes.
  template<typename Pred>
  bool spin_until(Pred pred, std::chrono::milliseconds timeout)
  {
    rclcpp::executors::SingleThreadedExecutor exec;
    exec.add_node(node_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
      exec.spin_once(20ms);
    }
    return pred();
  }

  std::string name_;
  rclcpp::Node::SharedPtr node_;
};

void expect_cloud_pattern(const sensor_msgs::msg::PointCloud2 & msg, size_t bytes)
{
  ASSERT_EQ(msg.data.size(), bytes);
  for (size_t i = 0; i < msg.data.size(); i += 997) {
    ASSERT_EQ(msg.data[i], static_cast<uint8_t>(i % 251)) << "at byte " << i;
  }
  EXPECT_EQ(msg.data.back(), static_cast<uint8_t>((bytes - 1) % 251));
  EXPECT_EQ(msg.width, bytes);
}

}  // namespace

TEST_F(MultiProcess, CloudsOfEverySizeArriveIntact)
{
  for (size_t bytes : {size_t{1024}, size_t{4} * 1024 * 1024}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    const std::string topic = "/clouds_" + std::to_string(bytes);
    auto peer = start_peer({"pub_cloud", topic, std::to_string(bytes), "reliable", "volatile"});
    std::vector<sensor_msgs::msg::PointCloud2> got;
    auto sub = node_->create_subscription<sensor_msgs::msg::PointCloud2>(
      topic, 5, [&got](sensor_msgs::msg::PointCloud2::ConstSharedPtr m) {got.push_back(*m);});
    ASSERT_TRUE(spin_until([&]() {return got.size() >= 3;}, 30s));
    for (const auto & m : got) {
      expect_cloud_pattern(m, bytes);
    }
    EXPECT_EQ(sub->get_publisher_count(), 1u);
    EXPECT_EQ(node_->get_topic_names_and_types()[topic],
      std::vector<std::string>{"sensor_msgs/msg/PointCloud2"});
  }
}

struct QosCase
{
  const char * pub_reliability;
  bool sub_reliable;
  bool matches;
};

TEST_F(MultiProcess, ReliabilityMatchingFollowsDds)
{
  const QosCase cases[] = {
    {"reliable", true, true},
    {"reliable", false, true},
    {"best_effort", false, true},
    {"best_effort", true, false},
  };
  int i = 0;
  for (const auto & c : cases) {
    SCOPED_TRACE(std::string(c.pub_reliability) + (c.sub_reliable ? " -> reliable" : " -> best effort"));
    const std::string topic = "/qos_" + std::to_string(i++);
    auto peer = start_peer({"pub_cloud", topic, "16", c.pub_reliability, "volatile"});
    int received = 0;
    rclcpp::QoS qos(5);
    if (!c.sub_reliable) {
      qos.best_effort();
    }
    auto sub = node_->create_subscription<sensor_msgs::msg::PointCloud2>(
      topic, qos, [&received](const sensor_msgs::msg::PointCloud2 &) {++received;});
    // Wait until the peer's writer is known, so that "no match" is not mere slowness.
    ASSERT_TRUE(spin_until([&]() {return node_->count_publishers(topic) == 1;}, 20s));
    bool got = spin_until([&]() {return received > 0;}, c.matches ? 20s : 2s);
    EXPECT_EQ(got, c.matches);
    EXPECT_EQ(sub->get_publisher_count(), c.matches ? 1u : 0u);
  }
}

TEST_F(MultiProcess, TransientLocalLateJoinerGetsTheLastSample)
{
  auto peer = start_peer({"latched", "/latched_text", "remember me"});
  ASSERT_TRUE(spin_until([&]() {return node_->count_publishers("/latched_text") == 1;}, 20s));
  std::string got;
  auto sub = node_->create_subscription<std_msgs::msg::String>(
    "/latched_text", rclcpp::QoS(1).transient_local(),
    [&got](const std_msgs::msg::String & m) {got = m.data;});
  ASSERT_TRUE(spin_until([&]() {return !got.empty();}, 20s));
  EXPECT_EQ(got, "remember me");
}

TEST_F(MultiProcess, ServiceRoundTripTimeoutAndVanishingServer)
{
  using SetBool = std_srvs::srv::SetBool;
  auto client = node_->create_client<SetBool>("/flip");
  EXPECT_FALSE(client->wait_for_service(200ms));   // no server yet
  EXPECT_FALSE(client->service_is_ready());

  auto server = start_peer({"server", "/flip"});
  ASSERT_TRUE(client->wait_for_service(20s));
  for (bool value : {true, false}) {
    SCOPED_TRACE(value);
    auto req = std::make_shared<SetBool::Request>();
    req->data = value;
    auto future = client->async_send_request(req);
    ASSERT_EQ(rclcpp::spin_until_future_complete(node_, future, 10s),
      rclcpp::FutureReturnCode::SUCCESS);
    auto res = future.get();
    EXPECT_EQ(res->success, !value);
    EXPECT_EQ(res->message, "flipped");
  }

  // The callback form completes on the spinning thread too.
  std::promise<bool> answered;
  auto req = std::make_shared<SetBool::Request>();
  req->data = true;
  auto shared = client->async_send_request(
    req, [&answered](rclcpp::Client<SetBool>::SharedFuture f) {
      answered.set_value(f.get()->success);
    });
  auto answered_future = answered.get_future();
  ASSERT_EQ(rclcpp::spin_until_future_complete(node_, answered_future, 10s),
    rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_FALSE(answered_future.get());

  // A server that goes away: the client notices and a request simply times out.
  server.reset();
  ASSERT_TRUE(spin_until([&]() {return !client->service_is_ready();}, 20s));
  auto lost = client->async_send_request(req);
  EXPECT_EQ(rclcpp::spin_until_future_complete(node_, lost, 500ms),
    rclcpp::FutureReturnCode::TIMEOUT);
  EXPECT_TRUE(client->remove_pending_request(lost));
}

TEST_F(MultiProcess, SilentServerLeadsToTimeout)
{
  using SetBool = std_srvs::srv::SetBool;
  auto server = start_peer({"server", "/silent", "silent"});
  auto client = node_->create_client<SetBool>("/silent");
  ASSERT_TRUE(client->wait_for_service(20s));
  auto future = client->async_send_request(std::make_shared<SetBool::Request>());
  EXPECT_EQ(rclcpp::spin_until_future_complete(node_, future, 1s),
    rclcpp::FutureReturnCode::TIMEOUT);
}

TEST_F(MultiProcess, ParametersAreReadAndSetThroughTheParameterServices)
{
  auto peer = start_peer({"params", "param_peer", "--ros-args", "-p", "mode:=manual"});
  using namespace rcl_interfaces::srv;  // NOLINT
  auto get = node_->create_client<GetParameters>("/param_peer/get_parameters");
  auto set = node_->create_client<SetParameters>("/param_peer/set_parameters");
  auto list = node_->create_client<ListParameters>("/param_peer/list_parameters");
  auto describe = node_->create_client<DescribeParameters>("/param_peer/describe_parameters");
  ASSERT_TRUE(get->wait_for_service(20s));
  ASSERT_TRUE(set->wait_for_service(20s));
  ASSERT_TRUE(list->wait_for_service(20s));
  ASSERT_TRUE(describe->wait_for_service(20s));

  ASSERT_TRUE(spin_until([&]() {
      auto n = node_->get_node_names();
      return std::find(n.begin(), n.end(), "/param_peer") != n.end();
    }, 20s));

  auto get_req = std::make_shared<GetParameters::Request>();
  get_req->names = {"speed", "mode"};
  auto got = get->async_send_request(get_req);
  ASSERT_EQ(rclcpp::spin_until_future_complete(node_, got, 10s), rclcpp::FutureReturnCode::SUCCESS);
  auto values = got.get()->values;
  ASSERT_EQ(values.size(), 2u);
  EXPECT_DOUBLE_EQ(values[0].double_value, 1.5);
  EXPECT_EQ(values[1].string_value, "manual");   // the -p override won

  struct SetCase
  {
    rclcpp::Parameter parameter;
    bool successful;
  };
  const SetCase cases[] = {
    {rclcpp::Parameter("speed", 2.5), true},
    {rclcpp::Parameter("speed", std::string("fast")), false},   // statically typed double
    {rclcpp::Parameter("/velmarinpro_robot_description", std::string("<robot/>")), true},
    {rclcpp::Parameter("undeclared", 1), false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.parameter.get_name());
    auto set_req = std::make_shared<SetParameters::Request>();
    set_req->parameters = {c.parameter.to_parameter_msg()};
    auto result = set->async_send_request(set_req);
    ASSERT_EQ(rclcpp::spin_until_future_complete(node_, result, 10s),
      rclcpp::FutureReturnCode::SUCCESS);
    auto response = result.get();
    ASSERT_EQ(response->results.size(), 1u);
    EXPECT_EQ(response->results[0].successful, c.successful) << response->results[0].reason;
  }

  get_req->names = {"speed", "/velmarinpro_robot_description"};
  auto again = get->async_send_request(get_req);
  ASSERT_EQ(rclcpp::spin_until_future_complete(node_, again, 10s),
    rclcpp::FutureReturnCode::SUCCESS);
  auto after = again.get()->values;
  ASSERT_EQ(after.size(), 2u);
  EXPECT_DOUBLE_EQ(after[0].double_value, 2.5);
  EXPECT_EQ(after[1].string_value, "<robot/>");

  auto list_req = std::make_shared<ListParameters::Request>();
  auto listed = list->async_send_request(list_req);
  ASSERT_EQ(rclcpp::spin_until_future_complete(node_, listed, 10s),
    rclcpp::FutureReturnCode::SUCCESS);
  auto all = listed.get()->result.names;
  for (const char * expected : {"speed", "mode", "use_sim_time", "/velmarinpro_robot_description"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end()) << expected;
  }

  auto describe_req = std::make_shared<DescribeParameters::Request>();
  describe_req->names = {"speed"};
  auto described = describe->async_send_request(describe_req);
  ASSERT_EQ(rclcpp::spin_until_future_complete(node_, described, 10s),
    rclcpp::FutureReturnCode::SUCCESS);
  auto descriptors = described.get()->descriptors;
  ASSERT_EQ(descriptors.size(), 1u);
  EXPECT_EQ(descriptors[0].type, rclcpp::PARAMETER_DOUBLE);
}

TEST_F(MultiProcess, GenericClientWithTypeSupportLoadedAtRunTime)
{
  auto server = start_peer({"server", "/generic_flip"});
  const std::string type = "std_srvs/srv/SetBool";
  auto library = rclcpp::get_typesupport_library(type, "rosidl_typesupport_introspection_cpp");
  auto members = rclcpp::detail::cdr::get_service_members(
    rclcpp::get_service_typesupport_handle(type, "rosidl_typesupport_introspection_cpp", *library));
  ASSERT_STREQ(members->request_members_->message_name_, "SetBool_Request");

  auto client = rclcpp::detail::GenericClient::make(*node_, "/generic_flip", type);
  ASSERT_TRUE(client->wait_for_service(20s));
  void * request = rclcpp::detail::cdr::create_message(members->request_members_);
  *static_cast<bool *>(request) = true;   // the only field, at offset 0
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(rclcpp::detail::cdr::serialize(members->request_members_, request, bytes));
  rclcpp::detail::cdr::destroy_message(members->request_members_, request);

  auto sent = client->async_send_request(bytes);
  ASSERT_GE(sent.second, 0);
  ASSERT_EQ(rclcpp::spin_until_future_complete(node_, sent.first, 10s),
    rclcpp::FutureReturnCode::SUCCESS);
  auto reply = sent.first.get();
  std_srvs::srv::SetBool::Response response;
  ASSERT_TRUE(rclcpp::detail::cdr::deserialize(
      members->response_members_, reply->data(), reply->size(), &response));
  EXPECT_FALSE(response.success);
  EXPECT_EQ(response.message, "flipped");
}

TEST_F(MultiProcess, SuccessorOfAServerKilledOutrightIsFound)
{
  using SetBool = std_srvs::srv::SetBool;
  auto client = node_->create_client<SetBool>("/reborn");
  for (int generation = 0; generation < 3; ++generation) {
    SCOPED_TRACE(generation);
    auto server = start_peer({"server", "/reborn"});
    ASSERT_TRUE(client->wait_for_service(20s));
    auto req = std::make_shared<SetBool::Request>();
    req->data = false;
    // The first request may meet a reply writer not yet matched to us; ask again until answered.
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
      auto future = client->async_send_request(req);
      answered = rclcpp::spin_until_future_complete(node_, future, 1s) ==
        rclcpp::FutureReturnCode::SUCCESS;
      if (answered) {
        EXPECT_TRUE(future.get()->success);
      } else {
        client->remove_pending_request(future);
      }
    }
    EXPECT_TRUE(answered);
    // No goodbye: the participant disappears without announcing it.
    server->signal(SIGKILL);
    EXPECT_EQ(server->wait_exit(10s), 128 + SIGKILL);
  }
}
