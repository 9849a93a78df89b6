// The scene-update services of a node built in the test process, called over DDS from a probe:
// - the map service loads a PCD file, filters it in the file's frame, brings it into the robot
//   base frame by the inverse of the request's transform, publishes it and hands it over; an
//   unreadable file changes nothing;
// - the end-effector service switches tools by 1-based index (attaching the tool mesh to the
//   scene, sending the static transform, setting the mesh the joint-state callback shows), and
//   an index out of range, an unusable entry or a mesh the scene cannot attach detaches the tool
//   and keeps everything else; a tool matrix written with rounded values is computed with as
//   the rigid transform it stands for;
// - the wireframe marker of an oriented box.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pcl/io/pcd_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl_conversions/pcl_conversions.h>
#include <tf2_msgs/msg/tf_message.hpp>

#include "log_capture.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning/tool_table.hpp"

using namespace std::chrono_literals;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;
using MapSrv = velmarin_protocol::srv::ArmUpdatePlanSceneMap;
using EndEffectorSrv = velmarin_protocol::srv::ArmUpdatePlanSceneEndEffector;
using visualization_msgs::msg::Marker;

struct RosTwoWrapperTestAccess
{
  static rclcpp::Node::SharedPtr node1(RosTwoWrapper & n) {return n.node1_;}
  static Cloud & cameraCloud(RosTwoWrapper & n) {return *n.pc_robot_filter_;}
  static Cloud & workingCloud(RosTwoWrapper & n) {return *n.octomap_pc_robot_filter_;}
  static Eigen::Matrix4d toolMatrix(RosTwoWrapper & n) {return n.toolMatrix();}
  static std::string meshResource(RosTwoWrapper & n)
  {
    std::lock_guard<std::mutex> lock(n.joint_state_mutex_);
    return n.ee_mesh_resource_;
  }
  static std::vector<ToolConfig> tools(RosTwoWrapper & n) {return n.tools_;}
  static void setTools(RosTwoWrapper & n, std::vector<ToolConfig> tools) {n.tools_ = tools;}
  static std::vector<std::string> attached(RosTwoWrapper & n)
  {
    return n.plan_scene_->getAttachedObjectNames();
  }
  static Eigen::Matrix4d flangePose(RosTwoWrapper & n, const std::vector<double> & q)
  {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Zero();
    n.plan_scene_->forwardKinematics(q, pose);
    return pose;
  }
  /// The grab manager's move goal for the tool pose `goal` (inverse kinematics with its tool).
  static int grabManagerMoveGoal(
    RosTwoWrapper & n, const Eigen::Matrix4d & goal, std::vector<double> & q)
  {
    return n.grab_manager_->generateMoveGoal(goal, q);
  }
  static void jointStates(RosTwoWrapper & n, const sensor_msgs::msg::JointState & msg)
  {
    n.jointStatesCallback(msg);
  }
  static void obbMarker(
    RosTwoWrapper & n, const std::string & frame, const Eigen::Matrix4d & pose,
    const geometry_msgs::msg::Point & size)
  {
    n.publishObbMarker(frame, pose, size);
  }
};

namespace
{
using Access = RosTwoWrapperTestAccess;

/// Messages of one topic, collected on the probe's thread.
template<typename Msg>
class Inbox
{
public:
  void add(const Msg & msg)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(msg);
    cv_.notify_all();
  }
  /// The first message from index `from` on that satisfies `pred`, waiting at most `timeout`.
  bool waitFor(
    std::size_t from, const std::function<bool(const Msg &)> & pred,
    std::chrono::milliseconds timeout, Msg * found = nullptr)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&]() {
               for (std::size_t i = from; i < messages_.size(); ++i) {
                 if (pred(messages_[i])) {
                   if (found != nullptr) {
                     *found = messages_[i];
                   }
                   return true;
                 }
               }
               return false;
             });
  }
  std::size_t size()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Msg> messages_;
};

void fillWithSentinel(Cloud & cloud)
{
  cloud.clear();
  cloud.points.emplace_back(7.0F, 7.0F, 7.0F);
  cloud.width = 1;
  cloud.height = 1;
}

bool holdsSentinel(const Cloud & cloud)
{
  return cloud.points.size() == 1 && cloud.points[0].x == 7.0F;
}

bool contains(const std::vector<std::string> & texts, const std::string & text)
{
  for (const auto & t : texts) {
    if (t == text) {
      return true;
    }
  }
  return false;
}

class SceneServices : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    const std::string prefix = test_support::env("VELMARIN_INSTALL_PREFIX") + ":" +
      test_support::env("AMENT_PREFIX_PATH");
    setenv("AMENT_PREFIX_PATH", prefix.c_str(), 1);
    driver_ = new test_support::FakeDhServer(test_support::sampleDhArrays());
    node_ = new RosTwoWrapper({test_support::configFile("sim_robot.yaml")});
    server_executor_ = new rclcpp::executors::SingleThreadedExecutor();
    server_executor_->add_node(Access::node1(*node_));
    server_thread_ = new std::thread([]() {server_executor_->spin();});

    probe_ = std::make_shared<rclcpp::Node>("scene_services_probe");
    map_client_ = probe_->create_client<MapSrv>("arm_planning/update_plan_scene_map");
    end_effector_client_ =
      probe_->create_client<EndEffectorSrv>("arm_planning/update_plan_scene_end_effector");
    clouds_ = new Inbox<Cloud>();
    statics_ = new Inbox<geometry_msgs::msg::TransformStamped>();
    boxes_ = new Inbox<Marker>();
    meshes_ = new Inbox<Marker>();
    subscriptions_.push_back(probe_->create_subscription<sensor_msgs::msg::PointCloud2>(
        "/obstacle_pointcloud", 10, [](const sensor_msgs::msg::PointCloud2 & msg) {
          Cloud cloud;
          pcl::fromROSMsg(msg, cloud);
          EXPECT_EQ("base_link", msg.header.frame_id);
          clouds_->add(cloud);
        }));
    subscriptions_.push_back(probe_->create_subscription<tf2_msgs::msg::TFMessage>(
        "/tf_static", rclcpp::QoS(100).reliable().transient_local(),
        [](const tf2_msgs::msg::TFMessage & msg) {
          for (const auto & t : msg.transforms) {
            statics_->add(t);
          }
        }));
    subscriptions_.push_back(probe_->create_subscription<Marker>(
        "visualization_marker", 10, [](const Marker & msg) {boxes_->add(msg);}));
    subscriptions_.push_back(probe_->create_subscription<Marker>(
        "ee_mesh_marker", 10, [](const Marker & msg) {meshes_->add(msg);}));
    probe_executor_ = new rclcpp::executors::SingleThreadedExecutor();
    probe_executor_->add_node(probe_);
    probe_thread_ = new std::thread([]() {probe_executor_->spin();});
    ASSERT_TRUE(map_client_->wait_for_service(30s));
    ASSERT_TRUE(end_effector_client_->wait_for_service(30s));
  }

  static void TearDownTestSuite()
  {
    probe_executor_->cancel();
    probe_thread_->join();
    server_executor_->cancel();
    server_thread_->join();
    subscriptions_.clear();
    map_client_.reset();
    end_effector_client_.reset();
    probe_.reset();
    delete probe_thread_;
    delete probe_executor_;
    delete server_thread_;
    delete server_executor_;
    delete node_;
    delete driver_;
    delete clouds_;
    delete statics_;
    delete boxes_;
    delete meshes_;
  }

  template<typename Srv>
  static std::shared_ptr<typename Srv::Response> call(
    const typename rclcpp::Client<Srv>::SharedPtr & client,
    std::shared_ptr<typename Srv::Request> request)
  {
    auto future = client->async_send_request(request);
    if (future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 30 s";
      return nullptr;
    }
    return future.get();
  }

  /// The end-effector service's answer for `tool_index`.
  static std::shared_ptr<EndEffectorSrv::Response> mount(int tool_index)
  {
    auto request = std::make_shared<EndEffectorSrv::Request>();
    request->tool_index = tool_index;
    return call<EndEffectorSrv>(end_effector_client_, request);
  }

  /// Asks for `tool_index` and expects it refused with `reason`, leaving the node as any refusal
  /// does: an error line, no end effector in the scene, no matrix replaced, no transform sent,
  /// the mesh marker of before the request.
  static void expectRefused(int tool_index, const std::string & reason)
  {
    SCOPED_TRACE(reason);
    const Eigen::Matrix4d before = Access::toolMatrix(*node_);
    const std::string mesh_before = Access::meshResource(*node_);
    test_support::LogCapture capture;
    const auto response = mount(tool_index);
    ASSERT_TRUE(response);
    EXPECT_EQ(-1, response->success);
    const std::string index = std::to_string(tool_index);
    EXPECT_EQ("tool_index " + index + " unusable: " + reason, response->message);
    EXPECT_NE(std::string::npos,
      capture.text().find("[ERROR] tool_index " + index + ": " + reason)) << capture.text();
    EXPECT_TRUE(Access::attached(*node_).empty());
    EXPECT_EQ(before, Access::toolMatrix(*node_));
    EXPECT_EQ(mesh_before, Access::meshResource(*node_));
    for (const auto & line : capture.messages()) {
      EXPECT_NE(0u, line.rfind("\033[2;33mupdated tool_matrix_", 0));
      EXPECT_NE("Published transform from link6 to end_effector", line);
    }
  }

  /// The first static transform of the tool end sent from message `from` on.
  static geometry_msgs::msg::TransformStamped toolTransformSince(std::size_t from)
  {
    geometry_msgs::msg::TransformStamped sent;
    EXPECT_TRUE(statics_->waitFor(
        from, [](const geometry_msgs::msg::TransformStamped & t) {
          return t.child_frame_id == "end_effector";
        }, 10s, &sent)) << "no transform of the tool end sent";
    return sent;
  }

  /// The configured tool table and its first tool again.
  static void remountConfigured(const std::vector<ToolConfig> & configured)
  {
    Access::setTools(*node_, configured);
    const auto response = mount(1);
    ASSERT_TRUE(response);
    EXPECT_EQ(0, response->success);
  }

  static test_support::FakeDhServer * driver_;
  static RosTwoWrapper * node_;
  static rclcpp::executors::SingleThreadedExecutor * server_executor_;
  static std::thread * server_thread_;
  static rclcpp::executors::SingleThreadedExecutor * probe_executor_;
  static std::thread * probe_thread_;
  static rclcpp::Node::SharedPtr probe_;
  static rclcpp::Client<MapSrv>::SharedPtr map_client_;
  static rclcpp::Client<EndEffectorSrv>::SharedPtr end_effector_client_;
  static std::vector<rclcpp::SubscriptionBase::SharedPtr> subscriptions_;
  static Inbox<Cloud> * clouds_;
  static Inbox<geometry_msgs::msg::TransformStamped> * statics_;
  static Inbox<Marker> * boxes_;
  static Inbox<Marker> * meshes_;
};

test_support::FakeDhServer * SceneServices::driver_ = nullptr;
RosTwoWrapper * SceneServices::node_ = nullptr;
rclcpp::executors::SingleThreadedExecutor * SceneServices::server_executor_ = nullptr;
std::thread * SceneServices::server_thread_ = nullptr;
rclcpp::executors::SingleThreadedExecutor * SceneServices::probe_executor_ = nullptr;
std::thread * SceneServices::probe_thread_ = nullptr;
rclcpp::Node::SharedPtr SceneServices::probe_;
rclcpp::Client<MapSrv>::SharedPtr SceneServices::map_client_;
rclcpp::Client<EndEffectorSrv>::SharedPtr SceneServices::end_effector_client_;
std::vector<rclcpp::SubscriptionBase::SharedPtr> SceneServices::subscriptions_;
Inbox<Cloud> * SceneServices::clouds_ = nullptr;
Inbox<geometry_msgs::msg::TransformStamped> * SceneServices::statics_ = nullptr;
Inbox<Marker> * SceneServices::boxes_ = nullptr;
Inbox<Marker> * SceneServices::meshes_ = nullptr;

/// A 9 x 9 x 3 grid, 5 cm apart (one point per 2 cm voxel), inside the crop box.
Cloud gridMap()
{
  Cloud cloud;
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      for (int k = 0; k < 3; ++k) {
        cloud.points.emplace_back(0.1F + 0.05F * i, -0.2F + 0.05F * j, 0.3F + 0.05F * k);
      }
    }
  }
  cloud.width = static_cast<std::uint32_t>(cloud.points.size());
  cloud.height = 1;
  return cloud;
}

struct MapCase
{
  const char * name;
  geometry_msgs::msg::Pose transform;
};

geometry_msgs::msg::Pose pose(double x, double y, double z, double qw, double qz)
{
  geometry_msgs::msg::Pose p;
  p.position.x = x;
  p.position.y = y;
  p.position.z = z;
  p.orientation.w = qw;
  p.orientation.x = 0.0;
  p.orientation.y = 0.0;
  p.orientation.z = qz;
  return p;
}

TEST_F(SceneServices, MapFromPcdFileIsFilteredInItsFrameThenMovedIntoTheBaseFrame)
{
  const Cloud grid = gridMap();
  const test_support::ScratchDir dir("scene_services");
  const std::string path = dir.file("map.pcd");
  ASSERT_EQ(0, pcl::io::savePCDFileASCII(path, grid));
  const std::vector<MapCase> cases = {
    {"identity", pose(0.0, 0.0, 0.0, 1.0, 0.0)},
    {"base 0.5 m along x", pose(0.5, 0.0, 0.0, 1.0, 0.0)},
    {"base turned 90 degrees", pose(0.1, -0.2, 0.3, std::sqrt(0.5), std::sqrt(0.5))},
    // The same turn given by a quaternion of length 2.2: used as the rotation it stands for,
    // not as a scaling of the map.
    {"base turned by a quaternion that is not normalised", pose(0.1, -0.2, 0.3, 1.5556, 1.5556)},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture capture;
    const std::size_t published_before = clouds_->size();
    auto request = std::make_shared<MapSrv::Request>();
    request->pointcloud_pcd_path = path;
    request->transform = c.transform;
    const auto response = call<MapSrv>(map_client_, request);
    ASSERT_TRUE(response);
    EXPECT_EQ(0, response->success);
    EXPECT_EQ("updateOctomap success", response->message);

    const auto logs = capture.messages();
    EXPECT_TRUE(contains(logs, "pointcloud_pcd_path：" + path));
    const auto & p = c.transform.position;
    const auto & q = c.transform.orientation;
    EXPECT_TRUE(contains(
        logs, fmt::format("\033[2;32mtransform.position: {},{},{}\033[0m", p.x, p.y, p.z)));
    EXPECT_TRUE(contains(
        logs, fmt::format(
          "\033[2;32mtransform.orientation: {},{},{},{}\033[0m", q.w, q.x, q.y, q.z)));
    EXPECT_TRUE(contains(logs, "before process pc_robot_filter_->points.size(): 243"));

    // The camera cloud holds the file as read, in file order.
    const Cloud & camera = Access::cameraCloud(*node_);
    ASSERT_EQ(grid.points.size(), camera.points.size());
    for (std::size_t i = 0; i < grid.points.size(); ++i) {
      EXPECT_EQ(grid.points[i].getVector3fMap(), camera.points[i].getVector3fMap());
    }

    // What is published: filtered points of the file, each p becoming T^-1 p.
    Cloud published;
    ASSERT_TRUE(
      clouds_->waitFor(published_before, [](const Cloud &) {return true;}, 10s, &published));
    EXPECT_TRUE(contains(
        logs, fmt::format(
          "after process octomap_pc_robot_filter_->points.size(): {}", published.points.size())));
    EXPECT_GT(published.points.size(), grid.points.size() / 2);
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.block<3, 3>(0, 0) = Eigen::Quaterniond(q.w, q.x, q.y, q.z).normalized().toRotationMatrix();
    t.block<3, 1>(0, 3) = Eigen::Vector3d(p.x, p.y, p.z);
    const Eigen::Matrix4d to_base = t.inverse();
    for (const auto & point : published.points) {
      bool from_file = false;
      for (const auto & g : grid.points) {
        const Eigen::Vector4d want = to_base * Eigen::Vector4d(g.x, g.y, g.z, 1.0);
        if ((want.head<3>() - point.getVector3fMap().cast<double>()).norm() < 1e-4) {
          from_file = true;
          break;
        }
      }
      EXPECT_TRUE(from_file) << point;
    }
    EXPECT_EQ(published.points.size(), Access::workingCloud(*node_).points.size());
    // The octree built from it is handed over.
    bool handed_over = false;
    for (const auto & line : logs) {
      handed_over = handed_over ||
        (line.rfind("updateOctomap octomap_tree node_size: ", 0) == 0 &&
        line != "updateOctomap octomap_tree node_size: 0");
    }
    EXPECT_TRUE(handed_over);
  }
}

TEST_F(SceneServices, UnreadableMapFileChangesNothing)
{
  // A folder of this run only: a file of another run by the missing name would be read.
  const test_support::ScratchDir dir("scene_services");
  const std::string not_pcd = dir.file("not_a_map.pcd");
  std::ofstream(not_pcd) << "this is no point cloud\n";
  const std::string fifo = dir.file("fifo.pcd");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  // More points announced than the file holds: the reader would allocate for all of them.
  const std::string huge = dir.file("huge.pcd");
  std::ofstream(huge, std::ios::binary) <<
    "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 4000000000\n"
    "HEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 4000000000\nDATA binary\n" << std::string(120, '\1');
  // The folder itself stands for a directory named as the map.
  for (const std::string & path : {dir.file("missing.pcd"), not_pcd, fifo, huge, dir.file("")})
  {
    SCOPED_TRACE(path);
    fillWithSentinel(Access::cameraCloud(*node_));
    fillWithSentinel(Access::workingCloud(*node_));
    test_support::LogCapture capture;
    auto request = std::make_shared<MapSrv::Request>();
    request->pointcloud_pcd_path = path;
    const auto response = call<MapSrv>(map_client_, request);
    ASSERT_TRUE(response);
    EXPECT_EQ(-1, response->success);
    EXPECT_EQ("Couldn't read pcd file", response->message);
    EXPECT_NE(std::string::npos, capture.text().find("[ERROR] Couldn't read pcd file: " + path));
    EXPECT_EQ(std::string::npos, capture.text().find("updateOctomap octomap_tree"));
    EXPECT_TRUE(holdsSentinel(Access::cameraCloud(*node_)));
    EXPECT_TRUE(holdsSentinel(Access::workingCloud(*node_)));
  }
  ::unlink(fifo.c_str());

  // A transform that is no rotation is refused before the file is read.
  struct Refusal
  {
    const char * label;
    geometry_msgs::msg::Pose transform;
    std::string message;
  };
  geometry_msgs::msg::Pose not_finite = pose(0.0, 0.0, 0.0, 1.0, 0.0);
  not_finite.position.y = std::numeric_limits<double>::infinity();
  const std::vector<Refusal> refusals = {
    {"quaternion of no length", pose(0.0, 0.0, 0.0, 0.0, 0.0),
      "transform quaternion is not finite or has no length"},
    {"quaternion not a number", pose(0.0, 0.0, 0.0, std::nan(""), 1.0),
      "transform quaternion is not finite or has no length"},
    {"position not finite", not_finite, "transform position is not finite"},
  };
  const std::string map = dir.file("refused_map.pcd");
  ASSERT_EQ(0, pcl::io::savePCDFileASCII(map, gridMap()));
  for (const auto & r : refusals) {
    SCOPED_TRACE(r.label);
    fillWithSentinel(Access::cameraCloud(*node_));
    fillWithSentinel(Access::workingCloud(*node_));
    test_support::LogCapture capture;
    auto request = std::make_shared<MapSrv::Request>();
    request->pointcloud_pcd_path = map;
    request->transform = r.transform;
    const auto response = call<MapSrv>(map_client_, request);
    ASSERT_TRUE(response);
    EXPECT_EQ(-1, response->success);
    EXPECT_EQ(r.message, response->message);
    EXPECT_NE(std::string::npos,
      capture.text().find("[ERROR] armUpdateMapCallback: " + r.message + ", map unchanged"));
    EXPECT_EQ(std::string::npos, capture.text().find("updateOctomap octomap_tree"));
    EXPECT_TRUE(holdsSentinel(Access::cameraCloud(*node_)));
    EXPECT_TRUE(holdsSentinel(Access::workingCloud(*node_)));
  }
}

struct ToolStep
{
  int tool_index;
  int success;
  std::string message;
  const char * tool;  // mounted afterwards ("" none); nullptr: the earlier mesh stays shown
};

TEST_F(SceneServices, EndEffectorIsSwitchedByOneBasedIndex)
{
  // The configured table: 1 gripper (0.12 m along the flange axis), 2 brush (0.02, 0, 0.18).
  const Eigen::Matrix4d configured = Access::toolMatrix(*node_);
  Eigen::Matrix4d gripper = Eigen::Matrix4d::Identity();
  gripper(2, 3) = 0.12;
  Eigen::Matrix4d brush = Eigen::Matrix4d::Identity();
  brush(0, 3) = 0.02;
  brush(2, 3) = 0.18;
  ASSERT_EQ(gripper, configured);
  const std::string out_of_range = "tool_index is out of range";
  const std::vector<ToolStep> steps = {
    {0, -1, out_of_range, ""},
    {2, 0, "updateEndEffector success", "brush.stl"},
    // Out of range after a tool was mounted: detached from the scene, the rest stays.
    {3, -1, out_of_range, nullptr},
    {-1, -1, out_of_range, nullptr},
    {1, 0, "updateEndEffector success", "gripper.stl"},
    {1, 0, "updateEndEffector success", "gripper.stl"},
  };
  std::string shown_mesh;
  Eigen::Matrix4d mounted = configured;
  for (const auto & step : steps) {
    SCOPED_TRACE("tool_index " + std::to_string(step.tool_index));
    test_support::LogCapture capture;
    const std::size_t statics_before = statics_->size();
    auto request = std::make_shared<EndEffectorSrv::Request>();
    request->tool_index = step.tool_index;
    const auto response = call<EndEffectorSrv>(end_effector_client_, request);
    ASSERT_TRUE(response);
    EXPECT_EQ(step.success, response->success);
    EXPECT_EQ(step.message, response->message);
    const auto logs = capture.messages();
    EXPECT_TRUE(contains(logs, "tool_index_max: 2"));
    const bool mounts = step.success == 0;
    if (mounts) {
      shown_mesh = std::string("package://rm_description/meshes/tool/") + step.tool;
      mounted = std::string(step.tool) == "brush.stl" ? brush : gripper;
      EXPECT_EQ(std::vector<std::string>{"end_effector"}, Access::attached(*node_));
      EXPECT_TRUE(contains(logs, "Published transform from link6 to end_effector"));
      bool matrix_logged = false;
      for (const auto & line : logs) {
        matrix_logged = matrix_logged || line.rfind("\033[2;33mupdated tool_matrix_:\n", 0) == 0;
      }
      EXPECT_TRUE(matrix_logged);
      geometry_msgs::msg::TransformStamped sent;
      ASSERT_TRUE(statics_->waitFor(
          statics_before, [](const geometry_msgs::msg::TransformStamped & t) {
            return t.child_frame_id == "end_effector";
          }, 10s, &sent));
      EXPECT_EQ("link6", sent.header.frame_id);
      EXPECT_DOUBLE_EQ(mounted(0, 3), sent.transform.translation.x);
      EXPECT_DOUBLE_EQ(mounted(2, 3), sent.transform.translation.z);
      EXPECT_DOUBLE_EQ(1.0, sent.transform.rotation.w);
    } else {
      EXPECT_TRUE(Access::attached(*node_).empty());
      EXPECT_NE(std::string::npos, capture.text().find("[ERROR] " + out_of_range));
      EXPECT_FALSE(contains(logs, "Published transform from link6 to end_effector"));
    }
    EXPECT_EQ(mounted, Access::toolMatrix(*node_));
    EXPECT_EQ(shown_mesh, Access::meshResource(*node_));
  }

  // The real joint-state callback shows the mounted tool's mesh on the flange.
  const std::size_t meshes_before = meshes_->size();
  sensor_msgs::msg::JointState joints;
  joints.position.assign(6, 0.0);
  Access::jointStates(*node_, joints);
  Marker mesh;
  ASSERT_TRUE(meshes_->waitFor(meshes_before, [](const Marker &) {return true;}, 10s, &mesh));
  EXPECT_EQ("link6", mesh.header.frame_id);
  EXPECT_EQ(Marker::MESH_RESOURCE, mesh.type);
  EXPECT_EQ(shown_mesh, mesh.mesh_resource);
}

/// The configured second tool, as a tool-table entry.
const std::string kBrushEntry =
  "  - name: brush.stl\n"
  "    matrix: [1, 0, 0, 0.02, 0, 1, 0, 0, 0, 0, 1, 0.18, 0, 0, 0, 1]\n";

/// A tool table of this test's own, loaded as the node loads its table.
std::vector<ToolConfig> toolTable(const std::string & entries)
{
  const test_support::ScratchDir dir("scene_services_tools");
  const std::string path = dir.file("tools_config.yaml");
  std::ofstream(path) << "tools:\n" << entries;
  return loadToolTable(path);
}

// Entries that cannot be mounted keep their places: each answers why, and the tools after them
// still mount under their own indices, with their own matrix and mesh.
TEST_F(SceneServices, UnusableToolEntriesKeepTheIndicesOfTheOthers)
{
  const std::vector<ToolConfig> configured = Access::tools(*node_);
  Access::setTools(*node_, toolTable(
      "  - name: broken.stl\n    matrix: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5]\n"
      "  - name: sixteen.stl\n"
      "    matrix: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]\n" + kBrushEntry));
  expectRefused(1, "tool 1 (broken.stl) has 12 matrix numbers instead of 16");
  expectRefused(2, "tool 2 (sixteen.stl) matrix is no rigid transform (bottom row not 0 0 0 1)");
  {
    const auto response = mount(3);
    ASSERT_TRUE(response);
    EXPECT_EQ(0, response->success) << response->message;
    Eigen::Matrix4d brush = Eigen::Matrix4d::Identity();
    brush(0, 3) = 0.02;
    brush(2, 3) = 0.18;
    EXPECT_EQ(brush, Access::toolMatrix(*node_));
    EXPECT_EQ("package://rm_description/meshes/tool/brush.stl", Access::meshResource(*node_));
    EXPECT_EQ(std::vector<std::string>{"end_effector"}, Access::attached(*node_));
  }

  remountConfigured(configured);
}

// A tool the planning scene cannot load cannot be checked against the obstacles: it is not
// mounted, and the node stays as it is after any refusal (no end effector in the scene, the
// earlier tool's matrix, transform and marker). A good tool mounts afterwards as usual.
TEST_F(SceneServices, ToolWhoseMeshCannotBeAttachedIsRefused)
{
  const std::vector<ToolConfig> configured = Access::tools(*node_);
  Access::setTools(*node_, toolTable(
      "  - name: missing.stl\n"
      "    matrix: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.3, 0, 0, 0, 1]\n"
      // A file of the description package that is no mesh.
      "  - name: ../../config/dh_table.yaml\n"
      "    matrix: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.3, 0, 0, 0, 1]\n" + kBrushEntry +
      "  - name: gripper.stl\n"
      "    matrix: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.12, 0, 0, 0, 1]\n"));
  {
    const auto response = mount(3);
    ASSERT_TRUE(response);
    ASSERT_EQ(0, response->success) << response->message;
  }
  const std::string prefix = "package://rm_description/meshes/tool/";
  expectRefused(1, "mesh " + prefix + "missing.stl not attached: not found");
  expectRefused(2, "mesh " + prefix + "../../config/dh_table.yaml not attached: found but not "
    "readable as a mesh");
  {
    const std::size_t statics_before = statics_->size();
    const auto response = mount(4);
    ASSERT_TRUE(response);
    EXPECT_EQ(0, response->success) << response->message;
    EXPECT_EQ(std::vector<std::string>{"end_effector"}, Access::attached(*node_));
    EXPECT_DOUBLE_EQ(0.12, Access::toolMatrix(*node_)(2, 3));
    EXPECT_EQ(prefix + "gripper.stl", Access::meshResource(*node_));
    EXPECT_DOUBLE_EQ(0.12, toolTransformSince(statics_before).transform.translation.z);
  }
  remountConfigured(configured);
}

// A tool matrix written by hand to three decimals: every pose computed with the tool is a rigid
// transform, so inverse kinematics with it succeeds (the planning core refuses targets that are
// not rigid to 1e-6).
TEST_F(SceneServices, ToolWrittenWithRoundedValuesIsComputedWithAsARigidTransform)
{
  const std::vector<ToolConfig> configured = Access::tools(*node_);
  Access::setTools(*node_, toolTable(
      "  - name: gripper.stl\n"
      "    matrix: [0.866, -0.5, 0, 0, 0.5, 0.866, 0, 0, 0, 0, 1, 0.12, 0, 0, 0, 1]\n"));
  const std::size_t statics_before = statics_->size();
  {
    const auto response = mount(1);
    ASSERT_TRUE(response);
    ASSERT_EQ(0, response->success) << response->message;
  }
  // The intended tool: 30 degrees about the flange axis, 0.12 m along it.
  Eigen::Matrix4d intended = Eigen::Matrix4d::Identity();
  intended.topLeftCorner<3, 3>() =
    Eigen::AngleAxisd(M_PI / 6.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  intended(2, 3) = 0.12;
  const Eigen::Matrix4d tool = Access::toolMatrix(*node_);
  const Eigen::Matrix3d rotation = tool.topLeftCorner<3, 3>();
  EXPECT_LT((tool - intended).norm(), 3e-3);
  EXPECT_LT((rotation.transpose() * rotation - Eigen::Matrix3d::Identity()).norm(), 1e-12);

  // The tool end 0.42 m in front of the base, pointing down: a rigid pose, as a grasp is.
  const std::vector<double> posture = {0.0, 0.9, 1.6, 0.0, 0.64, 0.0};
  const Eigen::Matrix4d goal = Access::flangePose(*node_, posture) * intended;
  std::vector<double> q;
  ASSERT_EQ(0, Access::grabManagerMoveGoal(*node_, goal, q));
  EXPECT_LT((Access::flangePose(*node_, q) * tool - goal).cwiseAbs().maxCoeff(), 1e-6);

  // The static transform is the rigid one's: a unit quaternion of 30 degrees about z.
  const auto r = toolTransformSince(statics_before).transform.rotation;
  EXPECT_NEAR(1.0, std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w), 1e-12);
  EXPECT_NEAR(std::sin(M_PI / 12.0), r.z, 1e-3);

  remountConfigured(configured);
}

struct BoxCase
{
  const char * name;
  Eigen::Matrix4d pose;
  Eigen::Vector3d corner0;
  Eigen::Vector3d corner6;
};

Eigen::Matrix4d turnedAboutZ(double x, double y, double z)
{
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 3>(0, 0) << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  m.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
  return m;
}

TEST_F(SceneServices, BoxMarkerIsTheTwelveEdgesOfTheOrientedBox)
{
  // Size (0.2, 0.1, 0.3): half extents (0.1, 0.05, 0.15); a quarter turn swaps the x and y
  // extents of the corners.
  const std::vector<BoxCase> cases = {
    {"identity", Eigen::Matrix4d::Identity(), {-0.1, -0.05, -0.15}, {0.1, 0.05, 0.15}},
    {"turned about z", turnedAboutZ(1.0, 2.0, 3.0), {1.05, 1.9, 2.85}, {0.95, 2.1, 3.15}},
  };
  geometry_msgs::msg::Point size;
  size.x = 0.2;
  size.y = 0.1;
  size.z = 0.3;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture capture;
    const std::size_t before = boxes_->size();
    Access::obbMarker(*node_, "map", c.pose, size);
    Marker box;
    ASSERT_TRUE(boxes_->waitFor(before, [](const Marker &) {return true;}, 10s, &box));
    EXPECT_EQ("map", box.header.frame_id);
    EXPECT_EQ(Marker::LINE_LIST, box.type);
    EXPECT_EQ(Marker::ADD, box.action);
    EXPECT_EQ(0, box.id);
    EXPECT_DOUBLE_EQ(0.01, box.scale.x);
    EXPECT_EQ(1.0F, box.color.g);
    EXPECT_EQ(0.0F, box.color.r);
    ASSERT_EQ(24U, box.points.size());
    // Edge (0, 1) comes first; corner 6 opens the +z face's third edge (6, 7).
    const auto at = [](const geometry_msgs::msg::Point & p) {
        return Eigen::Vector3d(p.x, p.y, p.z);
      };
    EXPECT_TRUE(at(box.points[0]).isApprox(c.corner0, 1e-12));
    EXPECT_TRUE(at(box.points[12]).isApprox(c.corner6, 1e-12));
    // Every edge is parallel to a box axis: its ends differ along exactly one box axis.
    const Eigen::Matrix3d axes = c.pose.block<3, 3>(0, 0);
    for (std::size_t e = 0; e < 24; e += 2) {
      const Eigen::Vector3d local = axes.transpose() * (at(box.points[e + 1]) - at(box.points[e]));
      EXPECT_EQ(1, (local.array().abs() > 1e-9).count()) << "edge " << e / 2;
    }
    // Other threads of the node may log meanwhile: only the box's lines are looked at.
    std::vector<std::string> logs;
    for (const auto & line : capture.messages()) {
      for (const char * name :
        {"rotation_matrix:", "position:", "half_dimensions:", "corners_3d:"})
      {
        if (line.rfind(name, 0) == 0) {
          logs.push_back(line);
        }
      }
    }
    ASSERT_EQ(11U, logs.size());
    EXPECT_EQ(0U, logs[0].rfind("rotation_matrix:\n", 0));
    EXPECT_EQ(0U, logs[1].rfind("position:\n", 0));
    EXPECT_EQ(0U, logs[2].rfind("half_dimensions:\n", 0));
    for (std::size_t i = 3; i < logs.size(); ++i) {
      EXPECT_EQ(0U, logs[i].rfind("corners_3d:\n", 0));
    }
  }
}

}  // namespace
