// A node whose planning scene names fewer joints than it has stops its construction before the
// grab manager, the description timer and the TF broadcaster. It already holds joint states,
// so the callbacks and requests that would use the missing parts get as far as their guards.
// The node object is built in the test process against a stand-in DH-table service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <pcl/io/pcd_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <sensor_msgs/msg/joint_state.hpp>

#include "log_capture.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/pipe_line.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"

// The sample arm has six planned joints; this binary's scene names only five of them. Defined
// here, it takes the place of the planning core's own for this executable (the core is a shared
// library).
int velmarin_arm_planning_core::ManipulatorPlanScene::getPlanedJointNames(
  std::vector<std::string> & names)
{
  names = {"joint1", "joint2", "joint3", "joint4", "joint5"};
  return static_cast<int>(names.size());
}

struct RosTwoWrapperTestAccess
{
  static bool complete(RosTwoWrapper & n) {return n.constructionComplete("test");}
  static void jointState(RosTwoWrapper & n, const std::vector<double> & positions)
  {
    sensor_msgs::msg::JointState state;
    state.position = positions;
    n.simulationJointStatesCallback(state);
  }
  static std::vector<double> currentJoints(RosTwoWrapper & n) {return n.currentJoints();}
  static velmarin_protocol::srv::ArmUpdatePlanSceneMap::Response updateMap(
    RosTwoWrapper & n, const std::string & pcd)
  {
    auto request = std::make_shared<velmarin_protocol::srv::ArmUpdatePlanSceneMap::Request>();
    request->pointcloud_pcd_path = pcd;
    request->transform.orientation.w = 1.0;
    auto response = std::make_shared<velmarin_protocol::srv::ArmUpdatePlanSceneMap::Response>();
    n.armUpdateMapCallback(request, response);
    return *response;
  }
  static int waypointMotion(RosTwoWrapper & n, const std::vector<std::vector<double>> & waypoints)
  {
    return n.moveToWaypointsNotUpdateObstacle(waypoints, PipeLine::RESTORE_ROBOT_PADDING);
  }
  static velmarin_protocol::srv::FirstPoint::Response firstPoint(RosTwoWrapper & n)
  {
    auto request = std::make_shared<velmarin_protocol::srv::FirstPoint::Request>();
    request->transformation = {0, 0, 0, 1, 0, 0, 0};
    request->objective = {0.4, 0.0, 0.3, 1, 0, 0, 0};
    auto response = std::make_shared<velmarin_protocol::srv::FirstPoint::Response>();
    n.FirstPointCallback(request, response);
    return *response;
  }
};

namespace
{
using Access = RosTwoWrapperTestAccess;

bool logged(const std::vector<std::string> & messages, const std::string & text)
{
  for (const auto & m : messages) {
    if (m.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(PartialConstruction, JointNamesShortOfTheJointsStopTheBuildAndEveryUserOfTheMissingPartsRefuses)
{
  test_support::useThisInstallTree();
  test_support::FakeDhServer driver(test_support::sampleDhArrays());
  test_support::LogCapture capture;
  RosTwoWrapper node({test_support::configFile("sim_robot.yaml")});
  ASSERT_TRUE(logged(capture.messages(), "n=5 is not equal n_dof =6!")) << capture.text();
  EXPECT_FALSE(Access::complete(node));

  {
    SCOPED_TRACE("joint state without a TF broadcaster");
    const std::vector<double> joints = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    Access::jointState(node, joints);
    EXPECT_EQ(joints, Access::currentJoints(node));
    EXPECT_TRUE(logged(
      capture.messages(), "link transforms not broadcast: the node was not completely built"));
  }
  {
    SCOPED_TRACE("obstacle map without a grab manager");
    const test_support::ScratchDir dir("partial_construction");
    pcl::PointCloud<pcl::PointXYZ> map;
    map.push_back(pcl::PointXYZ(0.5F, 0.0F, 0.3F));
    map.push_back(pcl::PointXYZ(0.5F, 0.1F, 0.3F));
    ASSERT_EQ(0, pcl::io::savePCDFileASCII(dir.file("map.pcd"), map));
    const auto response = Access::updateMap(node, dir.file("map.pcd"));
    EXPECT_EQ(0, response.success) << response.message;
    EXPECT_TRUE(logged(
      capture.messages(),
      "updateOctomap: no grab manager, octree handed to the planning scene directly"));
  }
  {
    SCOPED_TRACE("motion and request without a grab manager");
    EXPECT_EQ(-3, Access::waypointMotion(node, {std::vector<double>(6, 0.0), {0.3, 0, 0, 0, 0, 0}}));
    const auto response = Access::firstPoint(node);
    EXPECT_EQ(TrajectoryTaskCode::TASK_REQUEST_FAILED, response.success) << response.message;
    EXPECT_TRUE(logged(
      capture.messages(), "FirstPointCallback: the node did not finish its construction"));
  }
}

}  // namespace
