// The quality of service of every topic the node publishes or subscribes, in both robot modes
// and for every camera configuration, and the queue size of each camera synchroniser. A reliable
// subscriber on a best-effort camera, or a late joiner that misses the latched description,
// would get nothing at all; a synchroniser with a shorter queue drops images that should have
// been paired. The node objects are built in the test process against a stand-in DH-table
// service.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "process_support.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

using namespace std::chrono_literals;

namespace
{

std::string describe(const rclcpp::QoS & qos)
{
  const auto & p = qos.get_rmw_qos_profile();
  std::string text = p.history == RMW_QOS_POLICY_HISTORY_KEEP_LAST ? "keep last " : "history ";
  text += std::to_string(p.depth);
  text += p.reliability == RMW_QOS_POLICY_RELIABILITY_RELIABLE ? ", reliable" :
    p.reliability == RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT ? ", best effort" : ", reliability ?";
  text += p.durability == RMW_QOS_POLICY_DURABILITY_VOLATILE ? ", volatile" :
    p.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL ? ", transient local" :
    ", durability ?";
  return text;
}

template<typename Endpoint>
std::string describe(const std::shared_ptr<Endpoint> & endpoint)
{
  return endpoint ? describe(endpoint->get_actual_qos()) : "none";
}

const char kDepth1[] = "keep last 1, reliable, volatile";
const char kDepth3[] = "keep last 3, reliable, volatile";
const char kDepth10[] = "keep last 10, reliable, volatile";
const char kInput[] = "keep last 1, best effort, volatile";
const char kLatched[] = "keep last 1, reliable, transient local";

struct Endpoint
{
  std::string name;
  std::string qos;
};

/// Stamps of the first set a synchroniser emitted, per input, seconds.
using Stamps = std::vector<std::int32_t>;

}  // namespace

struct RosTwoWrapperTestAccess
{
  using Image = sensor_msgs::msg::Image;
  using Cloud = sensor_msgs::msg::PointCloud2;

  static std::vector<Endpoint> fixedEndpoints(RosTwoWrapper & n)
  {
    return {
      {"/obstacle_pointcloud", describe(n.obstacle_pointcloud_pub_)},
      {"/velmarinpro_robot_description", describe(n.robot_description_pub_)},
      {"/move_to_goal", describe(n.move_to_goal_sub_)},
      {"visualization_marker", describe(n.visualization_marker_pub_)},
      {"ref_traj_marker", describe(n.ref_traj_marker_pub_)},
      {"act_traj_marker", describe(n.act_traj_marker_pub_)},
      {"/robot/movj_CANFD_topic", describe(n.movj_canfd_pub_)},
      {"ee_mesh_marker", describe(n.ee_mesh_marker_pub_)},
    };
  }
  static std::vector<Endpoint> modeEndpoints(RosTwoWrapper & n)
  {
    return {
      {"joint states", describe(n.joint_states_sub_)},
      {"arm colour camera", describe(n.arm_cam_color_sub_)},
      {"/enable_record_bag", describe(n.enable_record_bag_sub_)},
      {"/test_function", describe(n.test_function_sub_)},
      {"/robot/collision_enable_topic", describe(n.collision_enable_pub_)},
      {"/robot/set_collision_sensitivity_topic", describe(n.collision_sensitivity_pub_)},
    };
  }
  static std::vector<Endpoint> cameraEndpoints(RosTwoWrapper & n)
  {
    return {
      {"cloud", describe(n.pointcloud_sub_)},
      {"depth", describe(n.depth_map_sub_)},
      {"async depth 1", describe(n.camera1_depth_sub_)},
      {"async depth 3", describe(n.camera3_depth_sub_)},
      {"cloud filter 1", describe(n.camera1_cloud_filter_sub_.getSubscriber())},
      {"cloud filter 2", describe(n.camera2_cloud_filter_sub_.getSubscriber())},
      {"cloud filter 3", describe(n.camera3_cloud_filter_sub_.getSubscriber())},
      {"depth filter 1", describe(n.camera1_depth_filter_sub_.getSubscriber())},
      {"depth filter 2", describe(n.camera2_depth_filter_sub_.getSubscriber())},
      {"depth filter 3", describe(n.camera3_depth_filter_sub_.getSubscriber())},
    };
  }

  /// Makes the camera inputs again for another configuration, from nothing.
  static void remakeCameraInputs(
    RosTwoWrapper & n, bool async, int cameras, int source)
  {
    n.two_clouds_sync_.reset();
    n.three_clouds_sync_.reset();
    n.two_depth_maps_sync_.reset();
    n.three_depth_maps_sync_.reset();
    n.camera1_cloud_filter_sub_.unsubscribe();
    n.camera2_cloud_filter_sub_.unsubscribe();
    n.camera3_cloud_filter_sub_.unsubscribe();
    n.camera1_depth_filter_sub_.unsubscribe();
    n.camera2_depth_filter_sub_.unsubscribe();
    n.camera3_depth_filter_sub_.unsubscribe();
    n.pointcloud_sub_.reset();
    n.depth_map_sub_.reset();
    n.camera1_depth_sub_.reset();
    n.camera3_depth_sub_.reset();
    n.async_update_camera_topic_flag_ = async;
    n.cameras_num_ = cameras;
    n.pointcloud_input_source_ = source;
    n.close_obstacle_pointcloud_flag_ = false;
    n.initSensorInputs();
  }

  /// Feeds the synchroniser of the current configuration directly: queue_size + 1 messages on
  /// camera 1 (stamps 1, 2, ... s), then as many on each other camera 0.4 s after them. A queue
  /// of exactly queue_size has dropped camera 1's first message by then, so the first set is
  /// camera 1's 2 s message with the others' 2.4 s ones (a longer queue keeps the 1 s message
  /// for a first set at 1 s and 1.4 s). Whole seconds per camera; empty when nothing was emitted.
  static Stamps firstSet(RosTwoWrapper & n, int cameras, bool clouds, std::int32_t queue_size)
  {
    // Shared with the callback, which stays registered until the synchroniser goes.
    const auto first = std::make_shared<Stamps>();
    const auto note = [first](const std::vector<std::int32_t> & stamps) {
        if (first->empty()) {
          *first = stamps;
        }
      };
    if (clouds && cameras == 2) {
      feed<Cloud, false>(*n.two_clouds_sync_, note, queue_size);
      return *first;
    }
    if (clouds && cameras == 3) {
      feed<Cloud, true>(*n.three_clouds_sync_, note, queue_size);
      return *first;
    }
    if (cameras == 2) {
      feed<Image, false>(*n.two_depth_maps_sync_, note, queue_size);
      return *first;
    }
    feed<Image, true>(*n.three_depth_maps_sync_, note, queue_size);
    return *first;
  }

private:
  template<typename M>
  static std::shared_ptr<const M> stamped(std::int32_t sec, std::uint32_t nanosec = 0)
  {
    auto msg = std::make_shared<M>();
    msg->header.stamp.sec = sec;
    msg->header.stamp.nanosec = nanosec;
    return msg;
  }

  template<typename M, bool kThree, typename Sync, typename Note>
  static void feed(Sync & sync, const Note & note, std::int32_t queue_size)
  {
    using Ptr = std::shared_ptr<const M>;
    using namespace std::placeholders;  // NOLINT(build/namespaces)
    // Bound, as message_filters calls any other callable with nine arguments.
    if constexpr (kThree) {
      sync.registerCallback(
        std::bind(
          [note](const Ptr & a, const Ptr & b, const Ptr & c) {
            note({a->header.stamp.sec, b->header.stamp.sec, c->header.stamp.sec});
          }, _1, _2, _3));
    } else {
      sync.registerCallback(
        std::bind(
          [note](const Ptr & a, const Ptr & b) {
            note({a->header.stamp.sec, b->header.stamp.sec});
          }, _1, _2));
    }
    for (std::int32_t sec = 1; sec <= queue_size + 1; ++sec) {
      sync.template add<0>(stamped<M>(sec));
    }
    for (std::int32_t sec = 1; sec <= queue_size + 1; ++sec) {
      sync.template add<1>(stamped<M>(sec, 400000000));
      if constexpr (kThree) {
        sync.template add<2>(stamped<M>(sec, 400000000));
      }
    }
  }
};

namespace
{
using Access = RosTwoWrapperTestAccess;

class InterfaceQos : public ::testing::Test
{
protected:
  void SetUp() override
  {
    test_support::useThisInstallTree();
    driver_ = std::make_unique<test_support::FakeDhServer>(test_support::sampleDhArrays());
  }

  static void expectEndpoints(
    const std::vector<Endpoint> & actual, const std::vector<Endpoint> & expected)
  {
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(expected[i].name, actual[i].name);
      EXPECT_EQ(expected[i].qos, actual[i].qos) << expected[i].name;
    }
  }

  std::unique_ptr<test_support::FakeDhServer> driver_;
};

const std::vector<Endpoint> kFixed = {
  {"/obstacle_pointcloud", kDepth10},
  {"/velmarinpro_robot_description", kLatched},
  {"/move_to_goal", kDepth10},
  {"visualization_marker", kDepth10},
  {"ref_traj_marker", kDepth10},
  {"act_traj_marker", kDepth10},
  {"/robot/movj_CANFD_topic", kDepth10},
  {"ee_mesh_marker", kDepth10},
};

TEST_F(InterfaceQos, SimulationReadsJointStatesAndTheSimulatedCloudThreeDeep)
{
  RosTwoWrapper node({test_support::configFile("sim_robot.yaml")});
  expectEndpoints(Access::fixedEndpoints(node), kFixed);
  expectEndpoints(
    Access::modeEndpoints(node), {
      {"joint states", kDepth3},
      {"arm colour camera", "none"},
      {"/enable_record_bag", "none"},
      {"/test_function", "none"},
      {"/robot/collision_enable_topic", "none"},
      {"/robot/set_collision_sensitivity_topic", "none"},
    });
  EXPECT_EQ(kDepth3, Access::cameraEndpoints(node)[0].qos);
}

TEST_F(InterfaceQos, RealRobotInputsAndEveryCameraConfiguration)
{
  RosTwoWrapper node({test_support::configFile("real_robot_sim.yaml")});
  expectEndpoints(Access::fixedEndpoints(node), kFixed);
  expectEndpoints(
    Access::modeEndpoints(node), {
      {"joint states", kInput},
      {"arm colour camera", kInput},
      {"/enable_record_bag", kInput},
      {"/test_function", kInput},
      {"/robot/collision_enable_topic", kDepth1},
      {"/robot/set_collision_sensitivity_topic", kDepth1},
    });

  const std::string none = "none";
  const auto filter = [](int depth) {
      return "keep last " + std::to_string(depth) + ", reliable, volatile";
    };
  struct Case
  {
    const char * label;
    bool async;
    int cameras;
    int source;
    // cloud, depth, async 1, async 3, cloud filters 1 to 3, depth filters 1 to 3
    std::vector<std::string> qos;
    std::int32_t queue_size;  // of the synchroniser, 0 for none
  };
  const std::vector<Case> cases = {
    {"one camera, clouds", false, 1, 1,
      {kDepth10, none, none, none, none, none, none, none, none, none}, 0},
    {"one camera, depth images", false, 1, 2,
      {none, kDepth10, none, none, none, none, none, none, none, none}, 0},
    {"asynchronous depth images", true, 3, 2,
      {none, none, kInput, kInput, none, none, none, none, none, none}, 0},
    {"two cameras, clouds", false, 2, 1,
      {none, none, none, none, filter(2), filter(2), none, none, none, none}, 10},
    {"two cameras, depth images", false, 2, 2,
      {none, none, none, none, none, none, none, filter(5), filter(5), none}, 5},
    {"three cameras, clouds", false, 3, 1,
      {none, none, none, none, filter(3), filter(3), filter(3), none, none, none}, 10},
    {"three cameras, depth images", false, 3, 2,
      {none, none, none, none, none, none, none, filter(10), filter(10), filter(10)}, 10},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    Access::remakeCameraInputs(node, c.async, c.cameras, c.source);
    const auto actual = Access::cameraEndpoints(node);
    ASSERT_EQ(c.qos.size(), actual.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
      EXPECT_EQ(c.qos[i], actual[i].qos) << actual[i].name;
    }
    if (c.queue_size > 0) {
      const Stamps expected(static_cast<std::size_t>(c.cameras), 2);
      EXPECT_EQ(expected, Access::firstSet(node, c.cameras, c.source == 1, c.queue_size));
    }
  }
}

}  // namespace
