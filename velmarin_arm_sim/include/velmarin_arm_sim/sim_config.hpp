#ifndef VELMARIN_ARM_SIM__SIM_CONFIG_HPP_
#define VELMARIN_ARM_SIM__SIM_CONFIG_HPP_

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "velmarin_arm_sim/depth_renderer.hpp"
#include "velmarin_arm_sim/fault_config.hpp"

namespace velmarin_arm_sim
{

class ConfigError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// Read-only view of the node's layered configuration: a key path is looked up in each file in
/// turn and the first file that holds it wins, as the node itself reads them.
class LayeredConfig
{
public:
  /// @throws ConfigError when a file cannot be read or parsed
  explicit LayeredConfig(const std::vector<std::string> & files);
  ~LayeredConfig();

  bool has(const std::vector<std::string> & path) const;
  std::string getString(const std::vector<std::string> & path, const std::string & fallback) const;
  double getDouble(const std::vector<std::string> & path, double fallback) const;
  int getInt(const std::vector<std::string> & path, int fallback) const;
  bool getBool(const std::vector<std::string> & path, bool fallback) const;
  /// Empty when missing.
  std::vector<double> getDoubles(const std::vector<std::string> & path) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// One simulated depth camera.
struct SimCamera
{
  int index = 0;                 ///< 1 and 2 fixed, 3 on the arm
  bool enabled = true;
  PinholeIntrinsics intrinsics;
  /// Cameras 1 and 2: optical frame to robot base. Camera 3: optical frame to tool centre point.
  Eigen::Isometry3d extrinsic = Eigen::Isometry3d::Identity();
  std::string cloud_topic;
  std::string depth_topic;
  std::string frame_id;
  /// Colour image topics (arm camera only); several consumers may listen on different names.
  std::vector<std::string> color_topics;
  /// Further depth topics the same images go to (the take-photo depth topic, for instance).
  std::vector<std::string> extra_depth_topics;
  bool onArm() const {return index == 3;}
};

struct CameraRigConfig
{
  std::vector<SimCamera> cameras;  ///< cameras 1, 2, 3 in this order
  double rate = 5.0;               ///< frames per second, all cameras share the stamp of a tick
  RenderOptions render;
  bool publish_clouds = true;
  bool publish_depth = true;
  bool publish_simulation_cloud = true;
  std::string simulation_cloud_topic = "/pointcloud/output";
  std::string base_frame = "base_link";
  std::string scene_file;
  std::string joint_states_topic = "/joint_states";
  std::string dh_table_file;
  std::vector<std::string> joint_names;
  /// Publish each camera's optical frame on /tf under `base_frame`.
  bool publish_tf = true;
  /// Publish "arm_camera_tool_link" under "arm_base_link" on /tf, as the robot's state publisher
  /// does on the real robot (the take-photo service looks it up). Defaults to the node's
  /// real_robot_flag: in simulation the node broadcasts every link itself.
  bool publish_arm_camera_tool_link = false;
  /// "arm_camera_tool_link" in the flange frame (the sample arm's URDF chain), metres.
  Eigen::Vector3d arm_camera_tool_in_flange{0.08, 0.0, 0.03};
  /// The fixed cameras also see the arm, posed by the joint states, as cylinders of
  /// `arm_radius` along its DH chain (see dhArmSolids). The arm camera never sees it.
  bool render_arm = false;
  double arm_radius = 0.04;
};

struct DriverConfig
{
  std::vector<std::string> joint_names;
  std::vector<double> initial_positions;
  double joint_state_rate = 50.0;  ///< Hz, also the feedback rate
  double max_joint_speed = 1.0;    ///< rad/s of a joint move at speed ratio 1
  std::string dh_table_file;
  std::string request_log;
  std::string action_name = "/rm_65/follow_joint_trajectory";
  std::string joint_states_topic = "/joint_states";
  FaultConfig faults;
};

/// Driver settings: the simulator file (sections `arm_driver` and `faults`) over the defaults,
/// with the action name and joint-state topic taken from the node's configuration unless the
/// simulator file names them.
DriverConfig loadDriverConfig(
  const std::vector<std::string> & node_config_files, const std::string & sim_config_file);

/// Camera settings: intrinsics, extrinsics and topics from the node's configuration (with the
/// node's defaults), rates, sizes, noise and the scene from the simulator file (`cameras`).
CameraRigConfig loadCameraConfig(
  const std::vector<std::string> & node_config_files, const std::string & sim_config_file);

/// The node's default extrinsics, row-major, for cameras 1 to 3.
Eigen::Matrix4d defaultExtrinsic(int camera_index);

}  // namespace velmarin_arm_sim

#endif  // VELMARIN_ARM_SIM__SIM_CONFIG_HPP_
