// Every interface the node serves, calls or publishes must exist as a generated C++ type with the
// field names and, because CDR is positional, the field order and types its peers use. The
// introspection type support is what the transport serialises from, so the order is checked there.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <rosidl_typesupport_introspection_cpp/field_types.hpp>
#include <rosidl_typesupport_introspection_cpp/message_introspection.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>

#include <control_msgs/action/follow_joint_trajectory.hpp>
#include <geometry_msgs/msg/transform_stamped.hpp>
#include <rcl_interfaces/msg/log.hpp>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <std_msgs/msg/header.hpp>
#include <std_srvs/srv/set_bool.hpp>
#include <tf2_msgs/msg/tf_message.hpp>
#include <trajectory_msgs/msg/joint_trajectory.hpp>
#include <visualization_msgs/msg/marker_array.hpp>

#include <velmarin_protocol/action/arm_clean_paper_on_toilet.hpp>
#include <velmarin_protocol/action/arm_toilet_planning.hpp>
#include <velmarin_protocol/srv/arm_grab.hpp>
#include <velmarin_protocol/srv/arm_move_joints.hpp>
#include <velmarin_protocol/srv/arm_release.hpp>
#include <velmarin_protocol/srv/arm_single_force_pos_ctrl_paras.hpp>
#include <velmarin_protocol/srv/arm_take_photo.hpp>
#include <velmarin_protocol/srv/arm_update_plan_scene_end_effector.hpp>
#include <velmarin_protocol/srv/arm_update_plan_scene_map.hpp>
#include <velmarin_protocol/srv/armdh_paras.hpp>
#include <velmarin_protocol/srv/first_point.hpp>
#include <velmarin_protocol/srv/fix_trajectory.hpp>
#include <velmarin_protocol/srv/one_objective_joint.hpp>
#include <velmarin_protocol/srv/water_button.hpp>

namespace
{
namespace its = rosidl_typesupport_introspection_cpp;

// (field name, ROS type id, nested type name or "") in wire order.
struct Field
{
  std::string name;
  uint8_t type_id;
  std::string nested;
};

template<typename MsgT>
std::vector<Field> fieldsOf()
{
  const rosidl_message_type_support_t * ts = its::get_message_type_support_handle<MsgT>();
  const auto * members = static_cast<const its::MessageMembers *>(ts->data);
  std::vector<Field> out;
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    const auto & m = members->members_[i];
    std::string nested;
    if (m.type_id_ == its::ROS_TYPE_MESSAGE) {
      const auto * sub = static_cast<const its::MessageMembers *>(m.members_->data);
      nested = std::string(sub->message_namespace_) + "::" + sub->message_name_;
    }
    out.push_back({m.name_, m.type_id_, nested});
  }
  return out;
}

constexpr uint8_t I32 = its::ROS_TYPE_INT32;
constexpr uint8_t U8 = its::ROS_TYPE_UINT8;
constexpr uint8_t F32 = its::ROS_TYPE_FLOAT;
constexpr uint8_t F64 = its::ROS_TYPE_DOUBLE;
constexpr uint8_t BOOL = its::ROS_TYPE_BOOLEAN;
constexpr uint8_t STR = its::ROS_TYPE_STRING;
constexpr uint8_t MSG = its::ROS_TYPE_MESSAGE;
const std::string POSE = "geometry_msgs::msg::Pose";
const std::string POINT = "geometry_msgs::msg::Point";
const std::string F64MA = "std_msgs::msg::Float64MultiArray";
const std::vector<Field> RESULT_PAIR = {{"success", I32, ""}, {"message", STR, ""}};

void expectFields(const std::vector<Field> & actual, const std::vector<Field> & expected)
{
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("field " + std::to_string(i) + " " + expected[i].name);
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].type_id, expected[i].type_id);
    EXPECT_EQ(actual[i].nested, expected[i].nested);
  }
}

struct InterfaceCase
{
  const char * name;
  std::vector<Field> (* actual)();
  std::vector<Field> expected;
};

using namespace velmarin_protocol;  // NOLINT

const std::vector<InterfaceCase> & cases()
{
  static const std::vector<InterfaceCase> table = {
    {"ArmGrab request", &fieldsOf<srv::ArmGrab::Request>,
      {{"cmd", I32, ""}, {"trash_type", U8, ""}, {"target_pose", MSG, POSE},
        {"obb_pose", MSG, POSE}, {"obb_size", MSG, POINT}}},
    {"ArmGrab response", &fieldsOf<srv::ArmGrab::Response>, RESULT_PAIR},
    {"ArmMoveJoints request", &fieldsOf<srv::ArmMoveJoints::Request>,
      {{"cmd", I32, ""}, {"target_pose", MSG, POSE}, {"target_joints", MSG, F64MA}}},
    {"ArmMoveJoints response", &fieldsOf<srv::ArmMoveJoints::Response>, RESULT_PAIR},
    {"ArmRelease request", &fieldsOf<srv::ArmRelease::Request>,
      {{"cmd", I32, ""}, {"target_pose", MSG, POSE}, {"target_joints", MSG, F64MA},
        {"obb_pose", MSG, POSE}, {"obb_size", MSG, POINT}}},
    {"ArmRelease response", &fieldsOf<srv::ArmRelease::Response>, RESULT_PAIR},
    {"ArmTakePhoto request", &fieldsOf<srv::ArmTakePhoto::Request>,
      {{"cmd", I32, ""}, {"save_path", STR, ""}, {"pointcloud_pcd_path", STR, ""},
        {"photo_pose", MSG, POSE}}},
    {"ArmTakePhoto response", &fieldsOf<srv::ArmTakePhoto::Response>, RESULT_PAIR},
    {"ArmUpdatePlanSceneMap request", &fieldsOf<srv::ArmUpdatePlanSceneMap::Request>,
      {{"cmd", I32, ""}, {"pointcloud_pcd_path", STR, ""}, {"transform", MSG, POSE}}},
    {"ArmUpdatePlanSceneMap response", &fieldsOf<srv::ArmUpdatePlanSceneMap::Response>,
      RESULT_PAIR},
    {"ArmUpdatePlanSceneEndEffector request",
      &fieldsOf<srv::ArmUpdatePlanSceneEndEffector::Request>,
      {{"cmd", I32, ""}, {"tool_index", I32, ""}}},
    {"ArmUpdatePlanSceneEndEffector response",
      &fieldsOf<srv::ArmUpdatePlanSceneEndEffector::Response>, RESULT_PAIR},
    {"FirstPoint request", &fieldsOf<srv::FirstPoint::Request>,
      {{"transformation", F64, ""}, {"objective", F64, ""}, {"reserved_value", F64, ""}}},
    {"FirstPoint response", &fieldsOf<srv::FirstPoint::Response>, RESULT_PAIR},
    {"WaterButton request", &fieldsOf<srv::WaterButton::Request>,
      {{"transformation", F64, ""}, {"task_config", STR, ""}, {"reserved_values", F64, ""},
        {"reserved_value", F64, ""}}},
    {"WaterButton response", &fieldsOf<srv::WaterButton::Response>, RESULT_PAIR},
    {"FixTrajectory request", &fieldsOf<srv::FixTrajectory::Request>,
      {{"reserved_flag", BOOL, ""}, {"filter_flag", BOOL, ""}, {"canfd_flag", BOOL, ""},
        {"complete_orientation_flag", BOOL, ""}, {"transformation", F64, ""},
        {"task_config", STR, ""}, {"vel_scale", F64, ""}, {"acc_scale", F64, ""}}},
    {"FixTrajectory response", &fieldsOf<srv::FixTrajectory::Response>, RESULT_PAIR},
    {"OneObjectiveJoint request", &fieldsOf<srv::OneObjectiveJoint::Request>,
      {{"joints", F64, ""}, {"speed_ratio", F64, ""}, {"acc_ratio", F64, ""}, {"dof", I32, ""}}},
    {"OneObjectiveJoint response", &fieldsOf<srv::OneObjectiveJoint::Response>, RESULT_PAIR},
    {"ArmdhParas request", &fieldsOf<srv::ArmdhParas::Request>, {{"request_flag", BOOL, ""}}},
    {"ArmdhParas response", &fieldsOf<srv::ArmdhParas::Response>,
      {{"dh_paras_1", F64, ""}, {"dh_paras_2", F64, ""}, {"dh_paras_3", F64, ""},
        {"dh_paras_4", F64, ""}}},
    {"ArmSingleForcePosCtrlParas request", &fieldsOf<srv::ArmSingleForcePosCtrlParas::Request>,
      {{"force_frame", I32, ""}, {"force_direction", I32, ""}, {"force_size", F32, ""},
        {"error_length", F32, ""}}},
    {"ArmSingleForcePosCtrlParas response",
      &fieldsOf<srv::ArmSingleForcePosCtrlParas::Response>, {{"success", BOOL, ""}}},
    {"ArmToiletPlanning goal", &fieldsOf<action::ArmToiletPlanning::Goal>,
      {{"cmd", I32, ""}, {"reserved_value_1", F32, ""}, {"reserved_value_2", F32, ""},
        {"reserved_pose", MSG, POSE}, {"hinge_point_1", MSG, POINT},
        {"hinge_point_2", MSG, POINT}, {"close_top_point", MSG, POINT},
        {"open_top_point", MSG, POINT}, {"reserved_value_3", F32, ""},
        {"base_pose", MSG, POSE}}},
    {"ArmToiletPlanning result", &fieldsOf<action::ArmToiletPlanning::Result>, RESULT_PAIR},
    {"ArmCleanPaperOnToilet goal", &fieldsOf<action::ArmCleanPaperOnToilet::Goal>,
      {{"cmd", I32, ""}, {"toilt_center_pose", MSG, POSE}, {"target_paper_pose", MSG, POSE}}},
    {"ArmCleanPaperOnToilet result", &fieldsOf<action::ArmCleanPaperOnToilet::Result>,
      RESULT_PAIR},
    // Standard types whose Humble layout differs from the ROS 1 definitions Debian also ships.
    {"std_msgs Header", &fieldsOf<std_msgs::msg::Header>,
      {{"stamp", MSG, "builtin_interfaces::msg::Time"}, {"frame_id", STR, ""}}},
    {"FollowJointTrajectory result", &fieldsOf<control_msgs::action::FollowJointTrajectory::Result>,
      {{"error_code", I32, ""}, {"error_string", STR, ""}}},
    {"FollowJointTrajectory send-goal request",
      &fieldsOf<control_msgs::action::FollowJointTrajectory::Impl::SendGoalService::Request>,
      {{"goal_id", MSG, "unique_identifier_msgs::msg::UUID"},
        {"goal", MSG, "control_msgs::action::FollowJointTrajectory_Goal"}}},
  };
  return table;
}

TEST(InterfaceTypes, FieldsInWireOrder)
{
  for (const auto & c : cases()) {
    SCOPED_TRACE(c.name);
    expectFields(c.actual(), c.expected);
  }
}

TEST(InterfaceTypes, DefaultsAreZeroAndIdentityPose)
{
  srv::ArmGrab::Response grab_response;
  EXPECT_EQ(grab_response.success, 0);
  EXPECT_TRUE(grab_response.message.empty());

  action::ArmToiletPlanning::Goal lid_goal;
  EXPECT_EQ(lid_goal.base_pose.orientation.w, 1.0);
  EXPECT_EQ(lid_goal.base_pose.orientation.x, 0.0);
  EXPECT_EQ(lid_goal.base_pose.position.z, 0.0);
  EXPECT_EQ(lid_goal.reserved_value_3, 0.0f);

  srv::FixTrajectory::Request fix;
  EXPECT_FALSE(fix.canfd_flag);
  EXPECT_TRUE(fix.transformation.empty());
  EXPECT_EQ(fix.vel_scale, 0.0);
}

TEST(InterfaceTypes, BuildsEveryNodeTypeByFieldName)
{
  auto grab = std::make_shared<srv::ArmGrab::Request>();
  grab->cmd = 1;
  grab->trash_type = 3;
  grab->target_pose.position.x = 0.4;
  grab->obb_pose.orientation.z = 1.0;
  grab->obb_size.z = 0.05;

  srv::ArmMoveJoints::Request move;
  move.cmd = 0;
  move.target_joints.data = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};

  srv::ArmRelease::Request release;
  release.target_joints.data.assign(6, 0.0);
  release.obb_size.x = 0.1;

  srv::ArmTakePhoto::Request photo;
  photo.save_path = "/tmp/photos";
  photo.pointcloud_pcd_path = "/tmp/scene.pcd";

  srv::ArmUpdatePlanSceneMap::Request map;
  map.transform.position.y = 1.0;
  srv::ArmUpdatePlanSceneEndEffector::Request ee;
  ee.tool_index = 1;

  srv::FirstPoint::Request first;
  first.transformation = {0, 0, 0, 1, 0, 0, 0};
  first.objective = {0.3, 0, 0.4, 1, 0, 0, 0};
  srv::WaterButton::Request water;
  water.task_config = "trajectory_file: a.csv";
  water.reserved_values = {1.0};
  srv::FixTrajectory::Request fix;
  fix.filter_flag = true;
  fix.acc_scale = 0.5;

  srv::OneObjectiveJoint::Request movj;
  movj.joints.assign(6, 0.0);
  movj.speed_ratio = 0.5;
  movj.dof = 6;
  srv::ArmdhParas::Response dh;
  dh.dh_paras_3 = {0.1};
  srv::ArmSingleForcePosCtrlParas::Request force;
  force.force_size = 3.0f;
  force.error_length = 0.01f;

  action::ArmToiletPlanning::Goal lid;
  lid.hinge_point_2.x = 0.2;
  lid.open_top_point.z = 0.6;
  action::ArmCleanPaperOnToilet::Goal paper;
  paper.toilt_center_pose.position.x = 0.5;
  paper.target_paper_pose.position.z = 0.1;
  action::ArmCleanPaperOnToilet::Result paper_result;
  paper_result.message = "Finished executing arm armCleanPaperAction";

  control_msgs::action::FollowJointTrajectory::Goal fjt;
  fjt.trajectory.joint_names = {"joint1"};
  fjt.trajectory.points.resize(1);
  fjt.trajectory.points[0].time_from_start.sec = 1;
  fjt.trajectory.points[0].time_from_start.nanosec = 250000000u;
  control_msgs::action::FollowJointTrajectory::Result fjt_result;
  fjt_result.error_code = control_msgs::action::FollowJointTrajectory::Result::PATH_TOLERANCE_VIOLATED;

  sensor_msgs::msg::JointState js;
  js.name = {"joint1"};
  js.position = {0.0};
  sensor_msgs::msg::PointCloud2 cloud;
  cloud.fields.resize(1);
  cloud.fields[0].datatype = sensor_msgs::msg::PointField::FLOAT32;
  sensor_msgs::msg::Image image;
  image.encoding = "16UC1";
  std_msgs::msg::Float64MultiArray goal;
  goal.data = {0.0};
  visualization_msgs::msg::MarkerArray markers;
  markers.markers.resize(1);
  markers.markers[0].type = visualization_msgs::msg::Marker::MESH_RESOURCE;
  markers.markers[0].mesh_file.filename = "tool.stl";
  tf2_msgs::msg::TFMessage tf;
  tf.transforms.resize(1);
  tf.transforms[0].child_frame_id = "end_effector";
  std_srvs::srv::SetBool::Request enable;
  enable.data = true;
  trajectory_msgs::msg::JointTrajectory traj;
  traj.header.frame_id = "base_link";
  rcl_interfaces::msg::Log log;
  log.level = rcl_interfaces::msg::Log::ERROR;

  EXPECT_EQ(grab->trash_type, 3);
  EXPECT_EQ(move.target_joints.data.size(), 6u);
  EXPECT_EQ(fjt_result.error_code, -4);
  EXPECT_EQ(log.level, 40);
  EXPECT_EQ(cloud.fields[0].datatype, 7);
  EXPECT_EQ(markers.markers[0].type, 10);
}

}  // namespace
