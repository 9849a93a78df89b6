#ifndef VELMARIN_ARM_PLANNING__ROS_TWO_WRAPPER_HPP_
#define VELMARIN_ARM_PLANNING__ROS_TWO_WRAPPER_HPP_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <control_msgs/action/follow_joint_trajectory.hpp>
#include <geometry_msgs/msg/pose.hpp>
#include <geometry_msgs/msg/transform_stamped.hpp>
#include <message_filters/subscriber.h>
#include <message_filters/sync_policies/approximate_time.h>
#include <message_filters/synchronizer.h>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/bool.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/string.hpp>
#include <std_srvs/srv/set_bool.hpp>
#include <tf2_ros/buffer.h>
#include <tf2_ros/static_transform_broadcaster.h>
#include <tf2_ros/transform_broadcaster.h>
#include <tf2_ros/transform_listener.h>
#include <visualization_msgs/msg/marker.hpp>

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

#include "velmarin_arm_planning/config_types.hpp"
#include "velmarin_arm_planning/drop_counter.hpp"
#include "velmarin_arm_planning/task_lock.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

// The heavy libraries stay out of this header: the utility classes, the clouds and the octree are
// only named here.
namespace octomap
{
class OcTree;
}
namespace pcl
{
struct PointXYZ;
template<typename PointT>
class PointCloud;
}
class PointcloudsDeal;
class DataSaver;
class GrabManager;
class PipeLine;
class LayeredYamlConfig;
template<class Owner>
class ConfigReadIn;

/// The arm planning node: four rclcpp nodes, their interfaces, the configuration and the
/// planning objects. One object per process, made by main and never destroyed by it.
///
/// Threads: the main thread spins node1_ (services, action goal handling, "/move_to_goal", the
/// description timer) inside run(); spinThread spins node2_ (sensors) through executor1_;
/// spinThread3 spins node3_ (the trajectory action client) through executor2_; node4_ is spun
/// only by a thread that waits for an arm-driver answer. Tasks (every request that moves the arm
/// or changes the planning scene or the obstacle map, and every action run) hold task_lock_ and
/// run one at a time on the task thread, so the main thread never waits for one. Members shared
/// between these threads are atomic or name the mutex that guards them.
class RosTwoWrapper
{
public:
  using PointCloudXYZ = pcl::PointCloud<pcl::PointXYZ>;
  using PointCloudXYZPtr = std::shared_ptr<PointCloudXYZ>;
  using ArmToiletPlanning = velmarin_protocol::action::ArmToiletPlanning;
  using ArmCleanPaperOnToilet = velmarin_protocol::action::ArmCleanPaperOnToilet;
  using ToiletLidGoalHandle = rclcpp_action::ServerGoalHandle<ArmToiletPlanning>;
  using CleanPaperGoalHandle = rclcpp_action::ServerGoalHandle<ArmCleanPaperOnToilet>;

  using TwoCloudsPolicy = message_filters::sync_policies::ApproximateTime<
    sensor_msgs::msg::PointCloud2, sensor_msgs::msg::PointCloud2>;
  using ThreeCloudsPolicy = message_filters::sync_policies::ApproximateTime<
    sensor_msgs::msg::PointCloud2, sensor_msgs::msg::PointCloud2, sensor_msgs::msg::PointCloud2>;
  using TwoDepthMapsPolicy = message_filters::sync_policies::ApproximateTime<
    sensor_msgs::msg::Image, sensor_msgs::msg::Image>;
  using ThreeDepthMapsPolicy = message_filters::sync_policies::ApproximateTime<
    sensor_msgs::msg::Image, sensor_msgs::msg::Image, sensor_msgs::msg::Image>;

  /// Builds the whole node from the configuration files, in command-line order. Throws when the
  /// configuration, the tool table, the arm's DH table or the planning scene cannot be had
  /// (StartupFailure for the DH table, whose reason is already logged).
  explicit RosTwoWrapper(std::vector<std::string> config_files);
  ~RosTwoWrapper();

  // One node object owns the process's ROS interfaces and threads.
  RosTwoWrapper(const RosTwoWrapper &) = delete;
  RosTwoWrapper & operator=(const RosTwoWrapper &) = delete;

  /// Spins until rclcpp shuts down, then joins the spin threads and the task thread.
  void run();

  /// Asks the running task to end before its next stage: a motion in flight is cancelled, a wait
  /// for the arm driver ends, and the task's own failure path (force control switched off
  /// included) runs while ROS is still up. Called from the thread that handles SIGINT and
  /// SIGTERM, before rclcpp shuts down. Also stops a recorder started by the node.
  void requestStop();
  /// Waits up to `timeout` for the running task to release the task lock; true when none holds
  /// it any more.
  bool waitForTaskEnd(std::chrono::milliseconds timeout) const;

  /// Start-up failure that has been logged already; main ends the process with `exit_code`.
  struct StartupFailure
  {
    int exit_code;
  };

  /// Test builds only: when VELMARIN_START_HOLD names `point`, the start is held there (logged
  /// as "start held at <point>") until `released` is true, at most 30 s, so that a test can stop
  /// the process at exactly that moment. Does nothing in other builds.
  static void holdStart(const char * point, const std::function<bool()> & released);

private:
  friend class ConfigReadIn<RosTwoWrapper>;
  // Tests of the motion and perception layers drive the private operations directly.
  friend struct RosTwoWrapperTestAccess;

  // ---- Node core: construction, interfaces, spinning (ros_two_wrapper.cpp)
  void initRosNode();
  void initSensorInputs();
  bool getArmDHparas();
  void publishRobotDescriptionParam();
  void spinThread();
  void spinThread3();
  void printCurrentTime(const std::string & step_name, bool print_time_difference);
  /// False, with an error line naming `caller`, when construction ended before the grab
  /// manager, the description timer and the TF broadcaster were made; handlers that need them
  /// answer a failure then.
  bool constructionComplete(const std::string & caller) const;
  /// The tool matrix every computation uses (the rigid one), read and replaced under
  /// tool_matrix_mutex_ (a task reads it while the test hook's thread may). A replacement gives
  /// the matrix as written and its rigid transform; the rigid one also goes to the grab manager.
  Eigen::Matrix4d toolMatrix() const;
  void replaceToolMatrix(const Eigen::Matrix4d & tool_matrix, const Eigen::Matrix4d & rigid);
  /// A service of node1_ whose requests are tasks: a request that finds the task lock held is
  /// answered busy at once; otherwise `handler` runs on the task thread and its answer is sent
  /// when it returns (an exception is logged and answered as a failure).
  template<typename ServiceT>
  typename rclcpp::Service<ServiceT>::SharedPtr createTaskService(
    const std::string & service_name,
    void (RosTwoWrapper::*handler)(
      std::shared_ptr<typename ServiceT::Request>, std::shared_ptr<typename ServiceT::Response>),
    const std::string & callback_name);
  /// Runs `work` on the task thread. `hold` is the caller's holding of the task lock; the thread
  /// releases it after `work` unless `work` did so first. Joins the previous task thread, which
  /// has released the lock already and is at most sending its answer.
  void startTask(TaskHold hold, std::function<void(TaskHold &)> work, const std::string & name);
  void joinTaskThread();
  /// "/move_to_goal" on the main thread: the goal becomes a task, or is dropped when one runs.
  /// A goal of the wrong size or with a value that is not finite or outside its joint's limits
  /// is refused first. Drops and refusals are logged at most once a second each.
  void moveToGoalTopicCallback(const std_msgs::msg::Float64MultiArray & msg);
  bool stopRequested() const {return stop_requested_.load();}
  /// Waits `duration` unless the node is asked to stop, which ends the wait at once; false when
  /// a stop came before or during it. Every fixed pause and polling step of a task waits here,
  /// so that a stop ends the task within its bound.
  bool pauseUnlessStopped(std::chrono::steady_clock::duration duration);
  /// Test builds only: throws once when the seam `name` is listed in VELMARIN_FAULT_SEAMS.
  void faultSeam(const char * name);
  /// With print_debug_flag_ set, holds the calling handler `seconds` after a failure so that the
  /// scene can be inspected; returns at once otherwise.
  void debugPauseAfterFailure(int seconds) const;

  // ---- Configuration loading (ros_two_wrapper_config.cpp)
  void initParam2();

  // ---- Perception and planning-scene updates (ros_two_wrapper_perception.cpp; scene services
  // and their markers in ros_two_wrapper_scene_services.cpp)
  void simulationPointCloudCallback(const sensor_msgs::msg::PointCloud2 & msg);
  void singlePointCloudCallback(const sensor_msgs::msg::PointCloud2 & msg);
  void twoPointCloudsCallback(
    const sensor_msgs::msg::PointCloud2::ConstSharedPtr & cloud1,
    const sensor_msgs::msg::PointCloud2::ConstSharedPtr & cloud2);
  void threePointCloudsCallback(
    const sensor_msgs::msg::PointCloud2::ConstSharedPtr & cloud1,
    const sensor_msgs::msg::PointCloud2::ConstSharedPtr & cloud2,
    const sensor_msgs::msg::PointCloud2::ConstSharedPtr & cloud3);
  void singleDepthMapCallback(const sensor_msgs::msg::Image::ConstSharedPtr & depth);
  void twoDepthMapCallback(
    const sensor_msgs::msg::Image::ConstSharedPtr & depth1,
    const sensor_msgs::msg::Image::ConstSharedPtr & depth2);
  void threeDepthMapCallback(
    const sensor_msgs::msg::Image::ConstSharedPtr & depth1,
    const sensor_msgs::msg::Image::ConstSharedPtr & depth2,
    const sensor_msgs::msg::Image::ConstSharedPtr & depth3);
  void depthMapCallback1(const sensor_msgs::msg::Image & msg);
  void depthMapCallback3(const sensor_msgs::msg::Image & msg);
  void simulationJointStatesCallback(const sensor_msgs::msg::JointState & msg);
  void jointStatesCallback(const sensor_msgs::msg::JointState & msg);
  /// Copies the planned joints' positions into current_joints_: by name when the message names
  /// every planned joint, else the first n_dof_ by index (with a rate-limited warning when the
  /// names are there but unusable). False (and a rate-limited error) for a message with too few
  /// positions or a non-finite taken one, which is then ignored.
  bool takeJointPositions(const sensor_msgs::msg::JointState & msg);
  /// Works out the places of the planned joints in messages that carry `names`.
  void learnJointStateOrder(const std::vector<std::string> & names);
  /// What the joint-state intake keeps between messages, on the sensor thread only: where each
  /// planned joint stands in a message, worked out for the last name list seen (a publisher
  /// sends the same list with every message), and when it last complained.
  struct JointStateIntake
  {
    bool known = false;
    std::vector<std::string> names;
    /// Place in the message of planned joint i; empty when messages are taken by index.
    std::vector<std::size_t> places;
    std::size_t farthest = 0;  ///< the planned joint with the largest place
    /// A planned joint named more than once when every one is named (places is empty then).
    std::string named_twice;
    std::chrono::steady_clock::time_point last_ignored;  ///< last "joint state ignored" error
    std::chrono::steady_clock::time_point last_by_index;  ///< last "taken by index" warning
  };
  JointStateIntake joint_state_intake_;
  std::vector<geometry_msgs::msg::TransformStamped> getLinkTransformStamped(double * joints);
  void publishEndEffectorMeshMarker(std::string mesh_resource);
  /// Cuts the arm's links at the current joints out of `in` into `out` (may be the same cloud);
  /// on failure `out` holds the unremoved input.
  void removeRobotLinksFromCloud(PointCloudXYZPtr in, PointCloudXYZPtr out);
  void publishPointCloud(PointCloudXYZPtr cloud, std::string frame_id);
  /// Builds a new octree from `cloud` under octomap_mutex_ and hands it to the planning scene.
  void updateOctomap(PointCloudXYZPtr cloud);
  double checkObjRegionUnderChair(PointCloudXYZPtr cloud, Eigen::Matrix4d obj_pose);
  Eigen::Matrix4d poseToMatrix(geometry_msgs::msg::Pose pose);
  geometry_msgs::msg::Pose matrixToPose(Eigen::Matrix4d matrix);
  void armUpdateMapCallback(
    const std::shared_ptr<velmarin_protocol::srv::ArmUpdatePlanSceneMap::Request> request,
    std::shared_ptr<velmarin_protocol::srv::ArmUpdatePlanSceneMap::Response> response);
  void armUpdateEndEffectorCallback(
    const std::shared_ptr<velmarin_protocol::srv::ArmUpdatePlanSceneEndEffector::Request> request,
    std::shared_ptr<velmarin_protocol::srv::ArmUpdatePlanSceneEndEffector::Response> response);
  /// Back-projects a 16-bit depth image (millimetres) with `intrinsic` into `out` (camera frame).
  /// 0, or -1 with `out` empty for an image that is refused: data shorter than width * height
  /// 16-bit values, or an encoding that names another pixel type.
  int depthImageToPointCloud(
    PointCloudXYZPtr out, const sensor_msgs::msg::Image::ConstSharedPtr & image,
    CameraIntrinsic intrinsic);
  int depthImageToPointCloud(
    PointCloudXYZPtr out, const sensor_msgs::msg::Image & image, CameraIntrinsic intrinsic);
  /// Flange pose of the current joints as floats; false when the kinematics gives none.
  bool currentFlangePose(Eigen::Matrix4f & pose);
  /// Sends the static transform "link6" -> "end_effector" (the tool matrix).
  void publish_transform(const Eigen::Matrix4d & transform);
  /// Green wireframe of an oriented box (`size`: full edge lengths) on "visualization_marker".
  void publishObbMarker(
    std::string frame_id, Eigen::Matrix4d pose, const geometry_msgs::msg::Point & size);

  // ---- Motion planning and execution (ros_two_wrapper_motion.cpp)
  // Every motion holds motion_mutex_ from its first plan to the end of its wait.
  using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
  using FollowJointTrajectoryGoalHandle = rclcpp_action::ClientGoalHandle<FollowJointTrajectory>;
  int moveToGoalCallback(const std_msgs::msg::Float64MultiArray & msg);
  int moveToGoalNeedUpdateObstacle(std::vector<double> goal, int padding_type);
  int moveToGoalNotUpdateObstacle(
    std::vector<double> goal, int padding_type, std::vector<std::vector<double>> & path);
  int moveToWaypointsNotUpdateObstacle(
    const std::vector<std::vector<double>> & waypoints, int padding_type);
  /// Waits up to 20 s for the mobile base's outcome (no base is driven yet, so it times out);
  /// a stop ends the wait as a failure.
  int moveBase();
  FollowJointTrajectory::Goal generateFollowJointTrajectoryMsg(
    const std::vector<TrajectoryData> & samples);
  bool appendTrajectory(
    std::vector<TrajectoryData> & target, const std::vector<TrajectoryData> & segment);
  void publishTrajectoryMarker(const std::vector<TrajectoryData> & samples);
  /// Sends `goal` and polls for its outcome every 100 ms, at most `poll_limit` times; a
  /// timed-out goal is cancelled. `server_missing` (optional) tells -3 for a missing server
  /// apart from -3 for a cancelled goal. A stop cancels the goal, and in simulation also ends
  /// the wait for the controller's server; on the real robot that wait has no limit.
  int sendGoalAndWait(
    const FollowJointTrajectory::Goal & goal, int poll_limit, const std::string & timeout_text,
    const std::string & reject_text, bool * server_missing = nullptr);
  void cancelAwaitedGoal();
  void goalResponseCallback(const FollowJointTrajectoryGoalHandle::SharedPtr & goal_handle);
  void feedbackCallback(
    FollowJointTrajectoryGoalHandle::SharedPtr goal_handle,
    const std::shared_ptr<const FollowJointTrajectory::Feedback> feedback);
  void resultCallback(const FollowJointTrajectoryGoalHandle::WrappedResult & result);
  /// False, with an error line, when a sample holds fewer than n_dof_ values or no trajectory
  /// goal can name n_dof_ joints.
  bool checkTrajectorySamples(
    const std::vector<TrajectoryData> & samples, const std::string & caller) const;
  /// Copy of current_joints_ taken under joint_state_mutex_.
  std::vector<double> currentJoints();
  /// Empty when every value of the joint goal `goal` (n_dof_ values) is finite and within its
  /// joint's limits; otherwise why not.
  std::string jointGoalValueRefusal(const std::vector<double> & goal);

  // ---- Bag recording and arm-camera snapshots (ros_two_wrapper_recording.cpp)
  /// Starts a new time-stamp directory under bag_files_home_ when `new_stamp`; returns
  /// bag_save_path_ + `step`, the output directory of one recorded step (not created here).
  std::string makeTimeStampedBagPath(bool new_stamp, std::string step);
  /// Starts one `ros2 bag record` of `topics` into `directory` in the background, unless a
  /// recorder started here runs already; blocks until the shell has printed the recorder's pid.
  void startRecordBag(std::string directory, std::vector<std::string> topics);
  /// Sends SIGINT to the running recorder and closes its pipe; logs and returns when none runs.
  void stopRecordBag();
  void armCamColorCallback(const sensor_msgs::msg::Image & msg);
  void enableRecordBagCallback(const std_msgs::msg::Bool & msg);

  // ---- Take-photo sweep, pose, image and TF files, test hook (ros_two_wrapper_photo.cpp)
  void testFunctionCallback(const std_msgs::msg::Int32 & msg);
  void armTakePhotoSrvCallback(
    const std::shared_ptr<velmarin_protocol::srv::ArmTakePhoto::Request> request,
    std::shared_ptr<velmarin_protocol::srv::ArmTakePhoto::Response> response);
  /// After a 300 ms settling pause, writes the camera transforms, one colour and one depth image
  /// of the current pose under `index` into `save_path` (a plain prefix, not created). Blocks
  /// the calling thread for up to about 1.1 s; images are awaited through node2_. True when the
  /// transform file and the colour image were written and the depth step was done (a depth
  /// image in an encoding it cannot save gives no depth file). False when any of that failed,
  /// and then no file is left under `index`, so that the files of an index always belong to
  /// one saved pose; false at once when a stop ends the pause.
  bool saveCurrentPoseInfo(std::string save_path, int index);
  /// One image from `topic` through node2_: attempts of up to `attempt_time` each, a new attempt
  /// only while no more than `attempt_time` has passed since the first. `name` names the topic's
  /// setting in the log lines. The photo step waits 200 ms.
  bool waitForImage(
    const std::string & topic, const std::string & name, sensor_msgs::msg::Image & image,
    std::chrono::milliseconds attempt_time);
  /// Writes the transform file of `index`; true when it was written.
  bool saveTFYaml(
    const geometry_msgs::msg::TransformStamped & first,
    const geometry_msgs::msg::TransformStamped & second, std::string save_path, int index);

  // ---- Grab and move-joints services, cloud refresh (ros_two_wrapper_pick_place.cpp)
  void armMoveJointsCmdSrvCallback(
    const std::shared_ptr<velmarin_protocol::srv::ArmMoveJoints::Request> request,
    std::shared_ptr<velmarin_protocol::srv::ArmMoveJoints::Response> response);
  void armGrabCmdSrvCallback(
    const std::shared_ptr<velmarin_protocol::srv::ArmGrab::Request> request,
    std::shared_ptr<velmarin_protocol::srv::ArmGrab::Response> response);
  /// Gives a camera the chance to deliver a fresh cloud before a request reads it. Asynchronous
  /// camera mode: sets `update_flag` (update_camera1_cloud_flag_ or update_camera3_cloud_flag_)
  /// and waits camera3_sleep_time_ µs, in 20 slices that end early once the camera's callback has
  /// cleared the flag (`sliced_wait`) or in one piece, then clears it. Synchronised mode: clears
  /// not_update_obstacle_info_flag_, waits camera3_sleep_time_ µs and sets it again, which
  /// freezes the clouds until a request clears it. A stop ends either wait.
  void refreshCameraCloud(std::atomic<bool> & update_flag, bool sliced_wait);
  /// Real robot only: switches the arm driver's collision detection on, every joint at full
  /// sensitivity (true on "/robot/collision_enable_topic", n_dof_ + 1 ones on
  /// "/robot/set_collision_sensitivity_topic").
  void enableArmCollisionDetection();
  /// The box marker above for edge lengths held in three doubles, as the task code keeps them.
  void publishObbMarker(
    const std::string & frame_id, const Eigen::Matrix4d & pose, const double * size);
  /// Attaches the box `name` (pose in the frame of `link`, edge lengths `size`; an edge from 0 to
  /// 1 mm becomes 1 mm, so that a flat item is still a box) to the planning scene. Empty when
  /// attached; otherwise, after an error line, the reason a request answers with: the box and
  /// the scene's code.
  std::string attachSceneBox(
    const std::string & name, const std::string & link, const std::set<std::string> & touch_links,
    const Eigen::Matrix4d & pose, const double * size, double padding);

  // ---- Release, place and return services (ros_two_wrapper_release_place.cpp)
  /// Attaches the carried object's box (edge lengths `object`, with the garbage margin and cap)
  /// unless it is too thin to matter, at the tool end of `tool` (the flange-to-tool-end matrix
  /// the request computes with), and shows its marker. Empty, or the reason of attachSceneBox.
  std::string attachHeldObject(const Eigen::Vector3d & object, const Eigen::Matrix4d & tool);
  void armReleaseCmdSrvCallback(
    const std::shared_ptr<velmarin_protocol::srv::ArmRelease::Request> request,
    std::shared_ptr<velmarin_protocol::srv::ArmRelease::Response> response);
  void armPlaceCmdSrvCallback(
    const std::shared_ptr<velmarin_protocol::srv::ArmGrab::Request> request,
    std::shared_ptr<velmarin_protocol::srv::ArmGrab::Response> response);
  void armReturnCmdSrvCallback(
    const std::shared_ptr<velmarin_protocol::srv::ArmRelease::Request> request,
    std::shared_ptr<velmarin_protocol::srv::ArmRelease::Response> response);

  // ---- Toilet-lid and paper-cleaning actions (ros_two_wrapper_toilet_actions.cpp)
  rclcpp_action::GoalResponse armToiletLidActionHandleGoal(
    const rclcpp_action::GoalUUID & uuid, std::shared_ptr<const ArmToiletPlanning::Goal> goal);
  rclcpp_action::CancelResponse armToiletLidActionHandleCancel(
    const std::shared_ptr<ToiletLidGoalHandle> goal_handle);
  void armToiletLidActionHandleAccepted(const std::shared_ptr<ToiletLidGoalHandle> goal_handle);
  void armToiletLidActionExecute(
    const std::shared_ptr<ToiletLidGoalHandle> goal_handle, TaskHold & task);
  rclcpp_action::GoalResponse armCleanPaperActionHandleGoal(
    const rclcpp_action::GoalUUID & uuid, std::shared_ptr<const ArmCleanPaperOnToilet::Goal> goal);
  rclcpp_action::CancelResponse armCleanPaperActionHandleCancel(
    const std::shared_ptr<CleanPaperGoalHandle> goal_handle);
  void armCleanPaperActionHandleAccepted(const std::shared_ptr<CleanPaperGoalHandle> goal_handle);
  void armCleanPaperActionExecute(
    const std::shared_ptr<CleanPaperGoalHandle> goal_handle, TaskHold & task);

public:
  /// How a run ended: the result's two fields, whether the busy flag is cleared before the
  /// result is sent (no motion was made) or after it, and whether every stage was done. Public
  /// only so that the run's helpers in its source file can name it.
  struct ActionRunOutcome
  {
    std::int32_t success = 0;
    std::string message;
    bool clear_busy_before_result = false;
    bool done = false;
  };

private:
  /// The task runs hold motion_mutex_ from their first scene change to their last motion, so
  /// that no other motion plans against their cut obstacle map or moves the arm in between.
  ActionRunOutcome runToiletLidTask(const ArmToiletPlanning::Goal & goal);
  /// The lid's points and tool orientations in the arm base frame (defined with the runs).
  struct LidRunGeometry;
  ActionRunOutcome runToiletLidLift(const LidRunGeometry & lid, const Eigen::Matrix4d & tool);
  ActionRunOutcome runToiletLidRelease(const LidRunGeometry & lid, const Eigen::Matrix4d & tool);
  ActionRunOutcome runCleanPaperTask(const ArmCleanPaperOnToilet::Goal & goal);
  /// All inverse-kinematics solutions of the flange pose `target`, the one nearest to the current
  /// joints chosen into `joints`; logs `banner` on success. 0, or the failing call's code with
  /// `failure` filled in.
  int solveActionPose(
    const Eigen::MatrixXd & target, const std::string & banner, std::vector<double> & joints,
    ActionRunOutcome & failure);
  /// The end of a run whose motion returned `motion_result` (non-zero): logs `log_text`; on the
  /// real robot answers TARGET_PATH_PLAN_FAILED with `result_text` + "(plan)" for a planning
  /// failure and the controller's error code with `result_text` + "(arm controller run)"
  /// otherwise; in simulation leaves the result at 0 and "".
  /// Moves to the suck-ready joints, then onto the lid, and waits for the grip; false, with
  /// `failure` filled, when a motion fails.
  bool moveOntoLid(
    const std::vector<double> & ready_joints, const std::vector<double> & suck_joints,
    ActionRunOutcome & failure);
  ActionRunOutcome actionMotionFailed(
    int motion_result, const std::string & log_text, const std::string & result_text);
  /// Removes the points of `cloud` inside a finite cylinder, in place (the caller holds the
  /// cloud's lock when it is shared).
  void removePointsInCylinder(
    PointCloudXYZPtr cloud, Eigen::Vector3d centre, Eigen::Vector3d axis, double radius,
    double height);

  // ---- Trajectory-following and force-control services (ros_two_wrapper_trajectory.cpp)
  void fixedTrajectorycmdCallback(
    const std::shared_ptr<velmarin_protocol::srv::FixTrajectory::Request> request,
    std::shared_ptr<velmarin_protocol::srv::FixTrajectory::Response> response);
  void FirstPointCallback(
    const std::shared_ptr<velmarin_protocol::srv::FirstPoint::Request> request,
    std::shared_ptr<velmarin_protocol::srv::FirstPoint::Response> response);
  void WaterButtonCallback(
    const std::shared_ptr<velmarin_protocol::srv::WaterButton::Request> request,
    std::shared_ptr<velmarin_protocol::srv::WaterButton::Response> response);
  /// Force-controlled point-to-point press of the arm driver. A ForceCallResult.
  int waterbutton(int force_frame, int force_direction, float force_size, float error_length);
  /// Force-position control parameters of the arm driver. A ForceCallResult.
  int setForcePositionParas(
    int force_frame, int force_direction, float force_size, float error_length);
  /// Switches the driver's force-position control on or off. A ForceCallResult.
  int setForcePositionSwitch(bool on);
  /// Switches force control off when this node sent a switch-on request (answered or not) and a
  /// request ends before its own switch-off step; one line for the outcome.
  void switchForceOffAfterFailure();
  enum class JointMoveOutcome { NO_ANSWER, NOT_ARRIVED, ARRIVED };
  /// One joint move of the arm driver to `joints`, awaited up to 20 s on node4_.
  JointMoveOutcome moveJointsByDriver(const std::vector<double> & joints);
  /// Publishes every target on "/robot/movj_CANFD_topic", 5 ms apart; awaits nothing.
  void streamJointTargets(const std::vector<std::vector<double>> & targets);
  /// The driver joint move that ends the water-button and fixed-trajectory tasks: false with the
  /// failure answered in `response`, true after the arm arrived and settled for 1 s.
  template<typename ResponseT>
  bool answerJointMove(const std::vector<double> & joints, ResponseT & response);
  /// Command log (real robot) and debug pause after a failed point-to-point motion or a failed
  /// first or return motion of the fixed trajectory.
  void afterFailedMoveJointsMotion(int motion_result, const std::vector<std::vector<double>> & path);

  // =============================================================================== members
  // Declared in construction order; destruction runs backwards.

  // ---- nodes, executors and owned objects
  std::shared_ptr<rclcpp::Node> node1_;
  std::shared_ptr<rclcpp::Node> node2_;
  std::shared_ptr<rclcpp::Node> node3_;
  std::shared_ptr<rclcpp::Node> node4_;
  /// Group of node2_ that no executor takes: the take-photo image waits subscribe in it.
  rclcpp::CallbackGroup::SharedPtr image_wait_group_;
  bool real_robot_flag_ = false;
  rclcpp::executors::SingleThreadedExecutor executor1_;
  rclcpp::executors::SingleThreadedExecutor executor2_;
  rclcpp::TimerBase::SharedPtr robot_description_timer_;
  std::unique_ptr<PointcloudsDeal> pointclouds_deal_;
  std::unique_ptr<DataSaver> data_saver_;
  double resolution_ = 0.0;  ///< octree resolution and voxel leaf size, metres
  std::shared_ptr<octomap::OcTree> octomap_tree_;

  // ---- robot description, crop box (metres, robot base frame) and joint waypoints (rad)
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

  // ---- clouds (guarded by point_cloud_mutex_), camera transforms and planning scene
  PointCloudXYZPtr pc_robot_filter_;
  PointCloudXYZPtr arm_pc_robot_filter_;
  PointCloudXYZPtr octomap_pc_robot_filter_;
  PointCloudXYZPtr remove_obb_pc_robot_filter_;
  /// Transform of the single fixed camera's cloud; camera 1's extrinsic until the single
  /// depth-image callback replaces it.
  Eigen::Matrix4f camera_transform_ = Eigen::Matrix4f::Identity();
  Eigen::Matrix4f camera1_to_robot_base_ = Eigen::Matrix4f::Identity();
  Eigen::Matrix4f camera2_to_robot_base_ = Eigen::Matrix4f::Identity();
  Eigen::Matrix4f camera3_to_robot_tcp_ = Eigen::Matrix4f::Identity();
  int cameras_num_ = 0;
  bool async_update_camera_topic_flag_ = false;
  std::unique_ptr<ManipulatorPlanScene> plan_scene_;
  double robot_padding_ = 0.0;  ///< metres
  double robot_scale_ = 0.0;
  std::string robot_gripper_name_;
  double garbage_padding_ = 0.0;  ///< metres
  double garbage_size_margin_ = 0.02;  ///< metres
  double garbage_size_scale_ = 1.0;
  std::shared_ptr<PipeLine> pipe_line_;
  int n_dof_ = 0;
  /// Latest joint positions (rad), guarded by joint_state_mutex_.
  std::vector<double> current_joints_;
  std::vector<std::string> planned_joint_names_;
  std::string robot_base_link_name_;

  // ---- debug flags and coordination state
  bool print_joint_state_flag_ = false;
  bool print_debug_flag_ = false;
  bool close_obstacle_pointcloud_flag_ = false;
  std::atomic<bool> not_update_obstacle_info_flag_{false};
  std::atomic<bool> update_camera1_cloud_flag_{false};
  std::atomic<bool> update_camera3_cloud_flag_{false};
  bool grab_goal_updated_flag_ = false;
  std::vector<double> grab_goal_joints_;
  std::vector<double> grab_transition_joints_;
  std::atomic<int> goal_result_code_{-1};
  std::mutex point_cloud_mutex_;
  std::mutex octomap_mutex_;
  /// Guards current_joints_ between the joint-state callbacks and the request handlers.
  std::mutex joint_state_mutex_;
  /// Until the first joint state arrives, current_joints_ holds zeros, not the arm's posture.
  bool joint_state_taken_ = false;  // guarded by joint_state_mutex_
  int mean_K_ = 0;
  double stddev_mul_thresh_ = 0.0;
  std::unique_ptr<tf2_ros::TransformBroadcaster> tf_broadcaster_;

  // ---- topics, service names, camera models and the grab manager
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
  /// Pose of the tool end in "link6", as configured or selected (written by hand, possibly with
  /// rounded values). Guarded by tool_matrix_mutex_ once the node runs; use toolMatrix() and
  /// replaceToolMatrix().
  Eigen::Matrix4d tool_matrix_ = Eigen::Matrix4d::Identity();
  /// The same pose as the rigid transform that every computation uses: tool_matrix_ itself, or
  /// its nearest rigid transform when it was written with rounded values. Guarded by
  /// tool_matrix_mutex_.
  Eigen::Matrix4d rigid_tool_matrix_ = Eigen::Matrix4d::Identity();
  mutable std::mutex tool_matrix_mutex_;
  std::atomic<bool> goal_done_flag_{false};
  int pointcloud_input_source_ = 0;
  std::string camera1_depth_topic_;
  std::string camera2_depth_topic_;
  std::string camera3_depth_topic_;
  CameraIntrinsic camera1_intrinsic_;
  CameraIntrinsic camera2_intrinsic_;
  CameraIntrinsic camera3_intrinsic_;
  double camera3_sleep_time_ = 0.0;  ///< microseconds
  std::unique_ptr<GrabManager> grab_manager_;

  // ---- publishers, subscriptions and the trajectory client
  rclcpp::Publisher<sensor_msgs::msg::PointCloud2>::SharedPtr obstacle_pointcloud_pub_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr robot_description_pub_;
  rclcpp::Publisher<visualization_msgs::msg::Marker>::SharedPtr visualization_marker_pub_;
  rclcpp::Publisher<visualization_msgs::msg::Marker>::SharedPtr ref_traj_marker_pub_;
  rclcpp::Publisher<visualization_msgs::msg::Marker>::SharedPtr act_traj_marker_pub_;
  rclcpp::Subscription<sensor_msgs::msg::PointCloud2>::SharedPtr pointcloud_sub_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joint_states_sub_;
  rclcpp::Subscription<sensor_msgs::msg::Image>::SharedPtr depth_map_sub_;
  rclcpp_action::Client<control_msgs::action::FollowJointTrajectory>::SharedPtr
    follow_joint_trajectory_client_;

  // ---- motion options and scaling
  bool enable_move_base_ = false;
  float straight_dist_ = 0.0F;
  float straight_speed_ = 0.0F;
  Eigen::Vector3d trans_point_cloud_dist_ = Eigen::Vector3d::Zero();  ///< metres
  int filter_size_ = 0;
  int points_num_ = 0;
  double vel_scale_ = 1.0;
  double acc_scale_ = 1.0;

  // ---- services, arm-driver interfaces and trajectory state
  rclcpp::Service<velmarin_protocol::srv::ArmMoveJoints>::SharedPtr arm_move_joints_srv_;
  rclcpp::Service<velmarin_protocol::srv::ArmGrab>::SharedPtr arm_grab_srv_;
  rclcpp::Service<velmarin_protocol::srv::ArmRelease>::SharedPtr arm_release_srv_;
  rclcpp::Service<velmarin_protocol::srv::ArmGrab>::SharedPtr arm_place_srv_;
  rclcpp::Service<velmarin_protocol::srv::ArmRelease>::SharedPtr arm_return_srv_;
  rclcpp::Service<velmarin_protocol::srv::ArmTakePhoto>::SharedPtr arm_take_photo_srv_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr move_to_goal_sub_;
  rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr collision_enable_pub_;
  rclcpp::Publisher<std_msgs::msg::Float64MultiArray>::SharedPtr collision_sensitivity_pub_;
  rclcpp::Publisher<std_msgs::msg::Float64MultiArray>::SharedPtr movj_canfd_pub_;
  rclcpp::Service<velmarin_protocol::srv::FixTrajectory>::SharedPtr fix_trajectory_srv_;
  rclcpp::Client<velmarin_protocol::srv::OneObjectiveJoint>::SharedPtr movj_client_;
  rclcpp::Service<velmarin_protocol::srv::WaterButton>::SharedPtr water_button_srv_;
  rclcpp::Service<velmarin_protocol::srv::FirstPoint>::SharedPtr point_to_point_srv_;
  rclcpp::Client<velmarin_protocol::srv::ArmdhParas>::SharedPtr dh_paras_client_;
  rclcpp::Client<std_srvs::srv::SetBool>::SharedPtr force_position_enable_client_;
  rclcpp::Client<velmarin_protocol::srv::ArmSingleForcePosCtrlParas>::SharedPtr
    force_position_single_paras_client_;
  rclcpp::Client<velmarin_protocol::srv::ArmSingleForcePosCtrlParas>::SharedPtr force_p2p_client_;
  bool force_control_ = false;
  std::atomic<int> goal_state_{0};
  /// Serialises the motions of the main thread and the action threads: the pipeline's start,
  /// goal and padding, the scene's paddings and the goal flags serve one motion at a time.
  /// Recursive, because a motion may call another operation that takes it; taken before
  /// point_cloud_mutex_ and octomap_mutex_, never inside them, and never by a callback.
  std::recursive_mutex motion_mutex_;
  /// Number of the goal being awaited; answers bound to another number are stale.
  std::atomic<std::uint64_t> goal_sequence_{0};
  /// Guards awaited_goal_handle_ (written by the trajectory client's thread).
  std::mutex goal_handle_mutex_;
  FollowJointTrajectoryGoalHandle::SharedPtr awaited_goal_handle_;

  // ---- camera synchronisers
  message_filters::Subscriber<sensor_msgs::msg::PointCloud2> camera1_cloud_filter_sub_;
  message_filters::Subscriber<sensor_msgs::msg::PointCloud2> camera2_cloud_filter_sub_;
  message_filters::Subscriber<sensor_msgs::msg::PointCloud2> camera3_cloud_filter_sub_;
  std::shared_ptr<message_filters::Synchronizer<TwoCloudsPolicy>> two_clouds_sync_;
  std::shared_ptr<message_filters::Synchronizer<ThreeCloudsPolicy>> three_clouds_sync_;
  message_filters::Subscriber<sensor_msgs::msg::Image> camera1_depth_filter_sub_;
  message_filters::Subscriber<sensor_msgs::msg::Image> camera2_depth_filter_sub_;
  message_filters::Subscriber<sensor_msgs::msg::Image> camera3_depth_filter_sub_;
  std::shared_ptr<message_filters::Synchronizer<TwoDepthMapsPolicy>> two_depth_maps_sync_;
  std::shared_ptr<message_filters::Synchronizer<ThreeDepthMapsPolicy>> three_depth_maps_sync_;
  rclcpp::Subscription<sensor_msgs::msg::Image>::SharedPtr camera1_depth_sub_;
  rclcpp::Subscription<sensor_msgs::msg::Image>::SharedPtr camera3_depth_sub_;

  // ---- configuration object, grab results and TF
  std::unique_ptr<LayeredYamlConfig> yaml_config_;
  Eigen::Matrix4d tcp_to_obb_matrix_ = Eigen::Matrix4d::Identity();
  Eigen::Matrix4d grab_tool_end_matrix_ = Eigen::Matrix4d::Identity();
  Eigen::Matrix4d place_tool_end_matrix_ = Eigen::Matrix4d::Identity();
  double obb_size_[3] = {0.0, 0.0, 0.0};  ///< metres
  /// error_code of the last FollowJointTrajectory result ever received, never reset. Until one
  /// arrives it is -100, which no controller answers: callers that report it after a motion
  /// that failed before any result must not report success (0).
  std::atomic<int> controller_error_code_{-100};
  int trash_type_ = 0;
  int env_type_ = 0;
  bool is_located_chair_region_ = false;
  std::vector<double> place_area_thmin_thmax_rmin_rmax_;
  std::vector<std::vector<double>> arm_dh_paras_;
  std::shared_ptr<tf2_ros::Buffer> tf_buffer_;
  std::shared_ptr<tf2_ros::TransformListener> tf_listener_;

  // ---- photo sweep (radii in metres, angles in degrees)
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

  // ---- recording and end effector
  std::string bag_save_path_;
  /// Guards bag_save_path_ between the service thread and the arm-camera callback.
  std::mutex bag_save_path_mutex_;
  FILE * file_ptr_ = nullptr;
  int ros2bag_pid_ = 0;
  /// Output directory of the running recorder, as the recorder was given it.
  std::string recording_directory_;
  bool is_recording_bag_ = false;
  std::atomic<bool> enable_record_bag_{false};
  std::string bag_files_home_;
  std::vector<std::string> topics_;
  std::atomic<bool> take_picture_flag_{false};
  rclcpp::Subscription<sensor_msgs::msg::Image>::SharedPtr arm_cam_color_sub_;
  std::string arm_cam_color_topic_;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr enable_record_bag_sub_;
  rclcpp::Subscription<std_msgs::msg::Int32>::SharedPtr test_function_sub_;
  /// Time of the previous step-timer call, guarded by last_print_time_mutex_.
  rclcpp::Time last_print_time_{0, 0, RCL_SYSTEM_TIME};
  std::mutex last_print_time_mutex_;
  std::string ee_mesh_resource_;
  std::shared_ptr<tf2_ros::StaticTransformBroadcaster> static_tf_broadcaster_;
  rclcpp::Publisher<visualization_msgs::msg::Marker>::SharedPtr ee_mesh_marker_pub_;
  rclcpp::Service<velmarin_protocol::srv::ArmUpdatePlanSceneMap>::SharedPtr
    update_plan_scene_map_srv_;
  rclcpp::Service<velmarin_protocol::srv::ArmUpdatePlanSceneEndEffector>::SharedPtr
    update_plan_scene_end_effector_srv_;

  // ---- toilet-lid and paper-cleaning actions (angles in degrees, offsets in metres)
  rclcpp_action::Server<ArmToiletPlanning>::SharedPtr toilet_lid_action_server_;
  std::atomic<bool> toilet_lid_busy_{false};
  int suck_sleep_ms_ = 3000;
  double var_max_open_angle_ = -5;
  double release_stop_angle_ = 20;
  double release_stop_angle_2_ = 40;
  double step_angle_ = 10;
  Eigen::Quaterniond lift_suck_init_q_ = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond release_suck_init_q_ = Eigen::Quaterniond::Identity();
  // Offsets without a configured value are zero, so a missing key moves nothing.
  Eigen::Vector3d suck_pose_translation_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d suck_ready_pose_translation_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d release_suck_pose_translation_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d release_suck_ready_pose_translation_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d release_quit_transition_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d tcp_translation_ = Eigen::Vector3d::Zero();
  rclcpp_action::Server<ArmCleanPaperOnToilet>::SharedPtr clean_paper_action_server_;
  std::atomic<bool> clean_paper_busy_{false};
  double transition_pose_z_ = 0.1;
  double clean_dist_ = 0.15;
  double rm_cloud_radius_ = 0.2;
  double rm_cloud_z_down_ = 0.01;
  double rm_cloud_z_up_ = 0.04;
  std::vector<ToolConfig> tools_;

  // ---- tasks and stop
  TaskLock task_lock_;
  /// The lock of an action goal accepted by its goal handler, handed to its run by the accepted
  /// handler (both on the main thread).
  TaskHold accepted_goal_task_;
  /// Guards task_thread_: started on the main thread, joined there and at stop.
  std::mutex task_thread_mutex_;
  std::thread task_thread_;
  /// "/move_to_goal" goals dropped because a task runs, refused for their size and refused for
  /// their values: each kind is logged at most once a second (main thread only).
  DropCounter move_to_goal_busy_drops_;
  DropCounter move_to_goal_size_refusals_;
  DropCounter move_to_goal_value_refusals_;
  std::atomic<bool> stop_requested_{false};
  /// Set together with stop_requested_ (under stop_mutex_) to wake pauseUnlessStopped.
  std::mutex stop_mutex_;
  std::condition_variable stop_condition_;
  /// A switch-on request of force control was sent by this node and no switch-off has been
  /// answered yet: the driver may have switched on, whatever its answer said or whenever it came.
  std::atomic<bool> force_control_on_{false};
  std::string fault_seams_;  // guarded by fault_seams_mutex_
  std::mutex fault_seams_mutex_;
};

/// Code and text with which a request answers while its handler is not built into this node.
inline constexpr int kNotAvailableCode = -1;
inline constexpr char kNotAvailableMessage[] = "not available";

#endif  // VELMARIN_ARM_PLANNING__ROS_TWO_WRAPPER_HPP_
