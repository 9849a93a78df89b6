#ifndef CONFIG_OWNER_HPP_
#define CONFIG_OWNER_HPP_

#include <atomic>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "velmarin_arm_planning/config_read_in.hpp"
#include "velmarin_arm_planning/config_types.hpp"

/// Stand-in for the node class with the configuration members under their names, types and
/// start values, so that the read-in table can be run without ROS.
struct ConfigOwner
{
  bool real_robot_flag_ = false;
  double resolution_ = 0.0;
  std::string robot_descriptions_path_;
  std::string urdf_path_;
  std::string srdf_path_;
  std::string planned_joint_group_;
  double point_cloud_minx_ = 0.0;
  double point_cloud_maxx_ = 0.0;
  double point_cloud_miny_ = 0.0;
  double point_cloud_maxy_ = 0.0;
  double point_cloud_minz_ = 0.0;
  double point_cloud_maxz_ = 0.0;
  double bottom_camera_point_cloud_minz_ = 0.0;
  Eigen::VectorXd right_rotate_90_degrees_waypoints_;
  Eigen::VectorXd onchair_right_observe_waypoints_;
  Eigen::VectorXd ground_right_observe_waypoints_;
  Eigen::VectorXd ground_left_observe_waypoints_;
  Eigen::VectorXd onchair_grab_waypoints_;
  Eigen::VectorXd ground_grab_waypoints_;
  Eigen::Matrix4f camera1_to_robot_base_ = Eigen::Matrix4f::Zero();
  Eigen::Matrix4f camera2_to_robot_base_ = Eigen::Matrix4f::Zero();
  Eigen::Matrix4f camera3_to_robot_tcp_ = Eigen::Matrix4f::Zero();
  int cameras_num_ = 0;
  bool async_update_camera_topic_flag_ = false;
  double robot_padding_ = 0.0;
  double robot_scale_ = 0.0;
  std::string robot_gripper_name_;
  double garbage_padding_ = 0.0;
  double garbage_size_margin_ = 0.0;
  double garbage_size_scale_ = 0.0;
  bool print_joint_state_flag_ = false;
  bool print_debug_flag_ = false;
  bool close_obstacle_pointcloud_flag_ = false;
  int mean_K_ = 0;
  double stddev_mul_thresh_ = 0.0;
  std::string camera1_pointcloud_topic_;
  std::string camera2_pointcloud_topic_;
  std::string camera3_pointcloud_topic_;
  std::string robot_follow_joint_trajectory_topic_;
  std::string joints_state_topic_;
  bool grab_garbage_flag_ = false;
  std::string arm_move_joints_srv_name_;
  std::string arm_grab_srv_name_;
  std::string arm_release_srv_name_;
  std::string arm_place_srv_name_;
  std::string arm_return_srv_name_;
  Eigen::Matrix4d tool_matrix_ = Eigen::Matrix4d::Zero();
  Eigen::Matrix4d rigid_tool_matrix_ = Eigen::Matrix4d::Zero();
  int pointcloud_input_source_ = 0;
  std::string camera1_depth_topic_;
  std::string camera2_depth_topic_;
  std::string camera3_depth_topic_;
  CameraIntrinsic camera1_intrinsic_;
  CameraIntrinsic camera2_intrinsic_;
  CameraIntrinsic camera3_intrinsic_;
  double camera3_sleep_time_ = 0.0;
  bool enable_move_base_ = false;
  float straight_dist_ = 0.0F;
  float straight_speed_ = 0.0F;
  Eigen::Vector3d trans_point_cloud_dist_ = Eigen::Vector3d::Zero();
  int filter_size_ = 0;
  int points_num_ = 0;
  bool force_control_ = false;
  std::vector<double> place_area_thmin_thmax_rmin_rmax_;
  double r_min_ = 0.6;
  double r_max_ = 0.9;
  double r_det_ = 0.3;
  double Ry_min_ = -45;
  double Ry_max_ = 45;
  double Ry_det_ = 30;
  double Rz_min_ = 45;
  double Rz_max_ = 135;
  double Rz_det_ = 30;
  double theta_p_min_ = -45;
  double theta_p_max_ = 45;
  double theta_p_det_ = 30;
  double theta_y_min_ = -45;
  double theta_y_max_ = 45;
  double theta_y_det_ = 30;
  std::string take_photo_color_topic_;
  std::string take_photo_depth_topic_;
  // ---- size caps of files a request names, in MiB (point clouds; pose and task files)
  double max_pcd_file_mb_ = 512;
  double max_task_file_mb_ = 64;
  std::atomic<bool> enable_record_bag_{false};
  std::string bag_files_home_;
  std::vector<std::string> topics_;
  std::string arm_cam_color_topic_;
  int suck_sleep_ms_ = 3000;
  double var_max_open_angle_ = -5;
  double release_stop_angle_ = 20;
  double release_stop_angle_2_ = 40;
  double step_angle_ = 10;
  Eigen::Quaterniond lift_suck_init_q_ = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond release_suck_init_q_ = Eigen::Quaterniond::Identity();
  Eigen::Vector3d suck_pose_translation_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d suck_ready_pose_translation_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d release_suck_pose_translation_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d release_suck_ready_pose_translation_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d release_quit_transition_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d tcp_translation_ = Eigen::Vector3d::Zero();
  double transition_pose_z_ = 0.1;
  double clean_dist_ = 0.15;
  double rm_cloud_radius_ = 0.2;
  double rm_cloud_z_down_ = 0.01;
  double rm_cloud_z_up_ = 0.04;
  std::vector<ToolConfig> tools_;
};

#endif  // CONFIG_OWNER_HPP_
