// The node's configuration members after the read-in, on the node class itself: every key
// without a value takes its default, and every member the read-in leaves alone keeps the start
// value the class gives it. The read-in table is run without ROS on a stand-in class (see
// config_owner.hpp and test_config_read_in.cpp); here the node class, built in the test process
// from no configuration file at all against a stand-in DH-table service, must end up exactly
// like the stand-in and log the same transcript.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config_owner.hpp"
#include "log_capture.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/layered_yaml_config.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning/tool_table.hpp"

namespace
{

using Members = std::vector<std::pair<std::string, std::string>>;

// Turns one member value into text so that two objects can be compared entry by entry as strings;
// `if constexpr` picks the branch from the type at compile time, and any type not listed falls
// through to the plain stream at the end.
template<typename T>
std::string text(const T & value)
{
  std::ostringstream out;
  // Seventeen significant digits let different doubles print differently, so equal text means
  // equal values; 0.6, for example, prints as 0.59999999999999998, as the check on r_min_ below
  // expects.
  out.precision(17);
  if constexpr (std::is_same_v<T, std::string>) {
    out << value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    out << value;
  } else if constexpr (std::is_same_v<T, std::atomic<bool>>) {
    // The atomic is read once with `load()`, and the plain bool is streamed as 0 or 1.
    out << value.load();
  } else if constexpr (std::is_same_v<T, Eigen::Quaterniond>) {
    // Eigen stores quaternion coefficients as x, y, z, w, so the identity rotation prints as "0 0
    // 0 1".
    out << value.coeffs().transpose();
  } else if constexpr (std::is_same_v<T, CameraIntrinsic>) {
    // The intrinsic is written field by field in a fixed order (fx, cx, fy, cy, then the five
    // distortion terms), separated by spaces.
    out << value.fx << ' ' << value.cx << ' ' << value.fy << ' ' << value.cy << ' ' << value.k1 <<
      ' ' << value.k2 << ' ' << value.p1 << ' ' << value.p2 << ' ' << value.k3;
  } else if constexpr (std::is_same_v<T, std::vector<ToolConfig>>) {
    // Each tool is written as its name line followed by its matrix, so both the order of the tools
    // and their matrices must match.
    for (const auto & tool : value) {
      out << tool.name << ":\n" << tool.matrix << "\n";
    }
  } else if constexpr (std::is_same_v<T, std::vector<double>> ||
    std::is_same_v<T, std::vector<std::string>>)
  {
    // Every element is followed by ", ", so an empty vector gives an empty string and {1, 2} gives
    // "1, 2, ".
    for (const auto & item : value) {
      out << item << ", ";
    }
  } else {
    out << value;  // Eigen matrices and vectors
  }
  return out.str();
}

// Reads the whole file into one string; a path that cannot be opened yields an empty string, so
// the comparison then fails instead of throwing.
std::string readFile(const std::string & path)
{
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

struct RosTwoWrapperTestAccess
{
  /// Every configuration member of `o` (the node class or its stand-in) by name.
  template<typename O>
  static Members members(const O & o)
  {
    Members out;
    // The lambda appends to `out` by reference and takes each value by const reference, so nothing
    // is copied before `text` formats it.
    const auto add = [&out](const char * name, const auto & value) {
        out.emplace_back(name, text(value));
      };
    // The order of these calls fixes the order of the pairs, and the test compares the pairs index
    // by index; a member added here must exist on both classes, or this does not compile.
    add("real_robot_flag_", o.real_robot_flag_);
    add("resolution_", o.resolution_);
    add("robot_descriptions_path_", o.robot_descriptions_path_);
    add("urdf_path_", o.urdf_path_);
    add("srdf_path_", o.srdf_path_);
    add("planned_joint_group_", o.planned_joint_group_);
    add("point_cloud_minx_", o.point_cloud_minx_);
    add("point_cloud_maxx_", o.point_cloud_maxx_);
    add("point_cloud_miny_", o.point_cloud_miny_);
    add("point_cloud_maxy_", o.point_cloud_maxy_);
    add("point_cloud_minz_", o.point_cloud_minz_);
    add("point_cloud_maxz_", o.point_cloud_maxz_);
    add("bottom_camera_point_cloud_minz_", o.bottom_camera_point_cloud_minz_);
    add("right_rotate_90_degrees_waypoints_", o.right_rotate_90_degrees_waypoints_);
    add("onchair_right_observe_waypoints_", o.onchair_right_observe_waypoints_);
    add("ground_right_observe_waypoints_", o.ground_right_observe_waypoints_);
    add("ground_left_observe_waypoints_", o.ground_left_observe_waypoints_);
    add("onchair_grab_waypoints_", o.onchair_grab_waypoints_);
    add("ground_grab_waypoints_", o.ground_grab_waypoints_);
    add("camera1_to_robot_base_", o.camera1_to_robot_base_);
    add("camera2_to_robot_base_", o.camera2_to_robot_base_);
    add("camera3_to_robot_tcp_", o.camera3_to_robot_tcp_);
    add("cameras_num_", o.cameras_num_);
    add("async_update_camera_topic_flag_", o.async_update_camera_topic_flag_);
    add("robot_padding_", o.robot_padding_);
    add("robot_scale_", o.robot_scale_);
    add("robot_gripper_name_", o.robot_gripper_name_);
    add("garbage_padding_", o.garbage_padding_);
    add("garbage_size_margin_", o.garbage_size_margin_);
    add("garbage_size_scale_", o.garbage_size_scale_);
    add("print_joint_state_flag_", o.print_joint_state_flag_);
    add("print_debug_flag_", o.print_debug_flag_);
    add("close_obstacle_pointcloud_flag_", o.close_obstacle_pointcloud_flag_);
    add("mean_K_", o.mean_K_);
    add("stddev_mul_thresh_", o.stddev_mul_thresh_);
    add("camera1_pointcloud_topic_", o.camera1_pointcloud_topic_);
    add("camera2_pointcloud_topic_", o.camera2_pointcloud_topic_);
    add("camera3_pointcloud_topic_", o.camera3_pointcloud_topic_);
    add("robot_follow_joint_trajectory_topic_", o.robot_follow_joint_trajectory_topic_);
    add("joints_state_topic_", o.joints_state_topic_);
    add("grab_garbage_flag_", o.grab_garbage_flag_);
    add("arm_move_joints_srv_name_", o.arm_move_joints_srv_name_);
    add("arm_grab_srv_name_", o.arm_grab_srv_name_);
    add("arm_release_srv_name_", o.arm_release_srv_name_);
    add("arm_place_srv_name_", o.arm_place_srv_name_);
    add("arm_return_srv_name_", o.arm_return_srv_name_);
    add("tool_matrix_", o.tool_matrix_);
    add("rigid_tool_matrix_", o.rigid_tool_matrix_);
    add("pointcloud_input_source_", o.pointcloud_input_source_);
    add("camera1_depth_topic_", o.camera1_depth_topic_);
    add("camera2_depth_topic_", o.camera2_depth_topic_);
    add("camera3_depth_topic_", o.camera3_depth_topic_);
    add("camera1_intrinsic_", o.camera1_intrinsic_);
    add("camera2_intrinsic_", o.camera2_intrinsic_);
    add("camera3_intrinsic_", o.camera3_intrinsic_);
    add("camera3_sleep_time_", o.camera3_sleep_time_);
    add("enable_move_base_", o.enable_move_base_);
    add("straight_dist_", o.straight_dist_);
    add("straight_speed_", o.straight_speed_);
    add("trans_point_cloud_dist_", o.trans_point_cloud_dist_);
    add("filter_size_", o.filter_size_);
    add("points_num_", o.points_num_);
    add("force_control_", o.force_control_);
    add("place_area_thmin_thmax_rmin_rmax_", o.place_area_thmin_thmax_rmin_rmax_);
    add("r_min_", o.r_min_);
    add("r_max_", o.r_max_);
    add("r_det_", o.r_det_);
    add("Ry_min_", o.Ry_min_);
    add("Ry_max_", o.Ry_max_);
    add("Ry_det_", o.Ry_det_);
    add("Rz_min_", o.Rz_min_);
    add("Rz_max_", o.Rz_max_);
    add("Rz_det_", o.Rz_det_);
    add("theta_p_min_", o.theta_p_min_);
    add("theta_p_max_", o.theta_p_max_);
    add("theta_p_det_", o.theta_p_det_);
    add("theta_y_min_", o.theta_y_min_);
    add("theta_y_max_", o.theta_y_max_);
    add("theta_y_det_", o.theta_y_det_);
    add("take_photo_color_topic_", o.take_photo_color_topic_);
    add("take_photo_depth_topic_", o.take_photo_depth_topic_);
    add("enable_record_bag_", o.enable_record_bag_);
    add("bag_files_home_", o.bag_files_home_);
    add("topics_", o.topics_);
    add("arm_cam_color_topic_", o.arm_cam_color_topic_);
    add("suck_sleep_ms_", o.suck_sleep_ms_);
    add("var_max_open_angle_", o.var_max_open_angle_);
    add("release_stop_angle_", o.release_stop_angle_);
    add("release_stop_angle_2_", o.release_stop_angle_2_);
    add("step_angle_", o.step_angle_);
    add("lift_suck_init_q_", o.lift_suck_init_q_);
    add("release_suck_init_q_", o.release_suck_init_q_);
    add("suck_pose_translation_", o.suck_pose_translation_);
    add("suck_ready_pose_translation_", o.suck_ready_pose_translation_);
    add("release_suck_pose_translation_", o.release_suck_pose_translation_);
    add("release_suck_ready_pose_translation_", o.release_suck_ready_pose_translation_);
    add("release_quit_transition_", o.release_quit_transition_);
    add("tcp_translation_", o.tcp_translation_);
    add("transition_pose_z_", o.transition_pose_z_);
    add("clean_dist_", o.clean_dist_);
    add("rm_cloud_radius_", o.rm_cloud_radius_);
    add("rm_cloud_z_down_", o.rm_cloud_z_down_);
    add("rm_cloud_z_up_", o.rm_cloud_z_up_);
    // The tool table comes last; `text` writes each tool's name and matrix.
    add("tools_", o.tools_);
    return out;
  }
};

namespace
{
using Access = RosTwoWrapperTestAccess;

TEST(NodeStartValues, WithoutConfigurationTheNodeClassHoldsTheDefaultsAndItsOwnStartValues)
{
  test_support::useThisInstallTree();

  ConfigOwner stand_in;
  {
    // No configuration files at all, so every key the read-in looks up takes its default.
    LayeredYamlConfig no_files(std::vector<std::string>{});
    // The tool table is loaded through the callback at the moment the read-in asks for it.
    ConfigReadIn<ConfigOwner>::run(
      stand_in, no_files, []() {return loadToolTable(toolTablePath());}, VELMARIN_LOG_LOCATION);
  }

  test_support::FakeDhServer driver(test_support::sampleDhArrays());
  // The capture is created before the node so that every construction log line is kept, including
  // the read-in's transcript.
  test_support::LogCapture capture;
  // The default description path does not exist here, so construction ends once the
  // configuration is read; the members are all there is to look at.
  RosTwoWrapper node(std::vector<std::string>{});

  // The read-in's transcript, from its first line to its last.
  std::string transcript;
  // Collection starts at the first line containing "para2 start" and stops after the line
  // containing "para2 end"; if the start marker never appears, the transcript stays empty.
  for (const auto & m : capture.messages()) {
    if (!transcript.empty() || m.find("para2 start") != std::string::npos) {
      transcript += m + "\n";
    }
    if (m.find("para2 end") != std::string::npos) {
      break;
    }
  }
  // The transcript must match the stored file exactly, byte for byte, including the trailing
  // newline after each line.
  EXPECT_EQ(
    readFile(test_support::env("VELMARIN_TEST_DATA") + "/config_defaults_transcript.txt"),
    transcript);

  // Both lists come from the same `members` code, so they have the same names in the same order;
  // only the values can differ.
  const Members expected = Access::members(stand_in);
  const Members actual = Access::members(node);
  // The assertion stops the test before the loop could index past the shorter list.
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // On a mismatch the member's name is streamed into the failure message.
    EXPECT_EQ(expected[i].second, actual[i].second) << expected[i].first;
  }

  // A few that no key sets, by value: the task constants the actions start from.
  const auto value = [&actual](const std::string & name) {
      // Searches the node's list by name and returns "<missing>" when the name is absent, so the
      // expectation below fails with readable text.
      for (const auto & [member, text] : actual) {
        if (member == name) {
          return text;
        }
      }
      return std::string("<missing>");
    };
  // This is 0.6 printed to seventeen digits by `text`.
  EXPECT_EQ("0.59999999999999998", value("r_min_"));
  // An integer prints without a decimal point, so the expected text is just "3000".
  EXPECT_EQ("3000", value("suck_sleep_ms_"));
  EXPECT_EQ("0.10000000000000001", value("transition_pose_z_"));
  // The identity rotation in Eigen's x, y, z, w coefficient order.
  EXPECT_EQ("0 0 0 1", value("lift_suck_init_q_"));
}

}  // namespace
