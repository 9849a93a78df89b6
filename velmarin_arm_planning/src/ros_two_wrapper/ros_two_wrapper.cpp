#include "velmarin_arm_planning/ros_two_wrapper.hpp"

#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include <octomap/OcTree.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/camera_input_choice.hpp"
#include "velmarin_arm_planning/data_saver.hpp"
#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/layered_yaml_config.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/pipe_line.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"
#include "velmarin_arm_planning_core/logging.hpp"

using namespace std::chrono_literals;

namespace
{
const char kDescriptionParameter[] = "/velmarinpro_robot_description";

rclcpp::QoS depth(std::size_t n) {return rclcpp::QoS(rclcpp::KeepLast(n));}

/// Sensor inputs of the real robot: only the newest message matters, and a lost one is fine.
rclcpp::QoS realRobotInputProfile()
{
  return rclcpp::QoS(rclcpp::KeepLast(1)).best_effort();
}

rmw_qos_profile_t filterProfile(std::size_t n)
{
  rmw_qos_profile_t profile = rmw_qos_profile_default;
  profile.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  profile.depth = n;
  return profile;
}

/// Lines of the planning core go to the node's log, numbered like every other line.
void routePlanningCoreLog()
{
  velmarin_arm_planning_core::setLogHandler(
    [](velmarin_arm_planning_core::LogLevel level, const std::string & message) {
      switch (level) {
        case velmarin_arm_planning_core::LogLevel::ERROR:
          velmarinLogError("{}", message);
          break;
        case velmarin_arm_planning_core::LogLevel::WARN:
          velmarinLogWarn("{}", message);
          break;
        default:
          velmarinLogInfo("{}", message);
          break;
      }
    });
}
/// The answer of a task service that did not run: busy, or stopped by an error.
template<typename ResponseT>
void answerTaskRefused(ResponseT & response, const std::string & message)
{
  response.success = ServiceResultCode::GENERAL_FAILURE;
  response.message = message;
}

/// Sends a deferred answer; after a stop the service may no longer reach its client.
template<typename ServiceT>
void sendAnswer(
  rclcpp::Service<ServiceT> & service, rmw_request_id_t & header,
  typename ServiceT::Response & response, const std::string & callback_name)
{
  try {
    service.send_response(header, response);
  } catch (const std::exception & e) {
    velmarinLogError("{}: the answer could not be sent: {}", callback_name, e.what());
  }
}
}  // namespace

template<typename ServiceT>
typename rclcpp::Service<ServiceT>::SharedPtr RosTwoWrapper::createTaskService(
  const std::string & service_name,
  void (RosTwoWrapper::*handler)(
    std::shared_ptr<typename ServiceT::Request>, std::shared_ptr<typename ServiceT::Response>),
  const std::string & callback_name)
{
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  return node1_->create_service<ServiceT>(
    service_name,
    [this, handler, callback_name](
      std::shared_ptr<rclcpp::Service<ServiceT>> service, std::shared_ptr<rmw_request_id_t> header,
      std::shared_ptr<Request> request) {
      TaskHold hold(task_lock_);
      if (!hold.owns()) {
        velmarinLogInfo("{}: arm is busy with another task, refused", callback_name);
        Response busy;
        answerTaskRefused(busy, kTaskBusyMessage);
        sendAnswer(*service, *header, busy, callback_name);
        return;
      }
      startTask(
        std::move(hold),
        [this, handler, callback_name, service, header, request](TaskHold & task) {
          auto response = std::make_shared<Response>();
          try {
            faultSeam("service");
            (this->*handler)(request, response);
          } catch (const std::exception & e) {
            velmarinLogError("{} stopped by an error: {}", callback_name, e.what());
            answerTaskRefused(*response, "fail:" + callback_name + " stopped by an error");
          } catch (...) {
            velmarinLogError("{} stopped by an error: unknown exception", callback_name);
            answerTaskRefused(*response, "fail:" + callback_name + " stopped by an error");
          }
          // Free before the answer goes out: a client that sends its next request on the answer
          // must find the arm free.
          task.release();
          sendAnswer(*service, *header, *response, callback_name);
        },
        callback_name);
    });
}

RosTwoWrapper::RosTwoWrapper(std::vector<std::string> config_files)
{
  node1_ = std::make_shared<rclcpp::Node>("node1");
  node2_ = std::make_shared<rclcpp::Node>("node2");
  image_wait_group_ =
    node2_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, false);
  executor1_.add_node(node2_);
  node3_ = std::make_shared<rclcpp::Node>("node3");
  executor2_.add_node(node3_);
  node4_ = std::make_shared<rclcpp::Node>("node4");

  yaml_config_ = std::make_unique<LayeredYamlConfig>(config_files);
  initParam2();
  // The single point-cloud camera is transformed with this matrix; the depth-image callback
  // replaces it, the cloud callback does not, so it must hold camera 1's extrinsic from the start.
  camera_transform_ = camera1_to_robot_base_;

  octomap_tree_ = std::make_shared<octomap::OcTree>(resolution_);
  pointclouds_deal_ = std::make_unique<PointcloudsDeal>();
  data_saver_ = std::make_unique<DataSaver>();
  pointclouds_deal_->setCropBox(
    point_cloud_minx_, point_cloud_maxx_, point_cloud_miny_, point_cloud_maxy_, point_cloud_minz_,
    point_cloud_maxz_);
  pointclouds_deal_->setOutlierRemovalParams(mean_K_, stddev_mul_thresh_);
  pointclouds_deal_->setVoxelLeafSize(resolution_);
  pc_robot_filter_ = std::make_shared<PointCloudXYZ>();
  arm_pc_robot_filter_ = std::make_shared<PointCloudXYZ>();
  octomap_pc_robot_filter_ = std::make_shared<PointCloudXYZ>();
  remove_obb_pc_robot_filter_ = std::make_shared<PointCloudXYZ>();

  initRosNode();

  routePlanningCoreLog();
  plan_scene_ = std::make_unique<ManipulatorPlanScene>(
    robot_descriptions_path_, urdf_path_, srdf_path_, planned_joint_group_, robot_padding_,
    robot_scale_, robot_gripper_name_, arm_dh_paras_);
  pipe_line_ = std::make_shared<PipeLine>(plan_scene_.get(), real_robot_flag_);

  std::vector<std::pair<double, double>> joint_limits;
  n_dof_ = plan_scene_->getJointLimits(joint_limits);
  if (n_dof_ <= 0) {
    velmarinLogInfo("n_dof <=0");
    return;
  }
  velmarinLogInfo("position limit: ");
  for (const auto & [lower, upper] : joint_limits) {
    velmarinLogInfo("{}, {}", lower, upper);
  }
  velmarinLogInfo("max velocity and acc: ");
  std::vector<double> vmax;
  std::vector<double> amax;
  plan_scene_->getJointVelAccLimits(vmax, amax);
  for (int i = 0; i < n_dof_; ++i) {
    const auto index = static_cast<std::size_t>(i);
    // The scene promises one entry per joint; a short list must not be read past its end.
    const double v = index < vmax.size() ? vmax[index] : 0.0;
    const double a = index < amax.size() ? amax[index] : 0.0;
    velmarinLogInfo("the {} axis vmax: {}, amax: {}", i + 1, v, a);
  }
  {
    std::lock_guard<std::mutex> lock(joint_state_mutex_);
    current_joints_.assign(static_cast<std::size_t>(n_dof_), 0.0);
  }
  const int n = plan_scene_->getPlanedJointNames(planned_joint_names_);
  if (n != n_dof_) {
    velmarinLogInfo("n={} is not equal n_dof ={}!", n, n_dof_);
    return;
  }

  grab_manager_ = std::make_unique<GrabManager>(plan_scene_.get());
  grab_manager_->setToolMatrix(toolMatrix());
  // Searches change the scene-wide paddings: they share the motions' lock so that a search on one
  // thread never changes the padding under a plan running on another.
  grab_manager_->setSceneMutex(&motion_mutex_);

  node1_->declare_parameter(
    kDescriptionParameter, rclcpp::ParameterType::PARAMETER_STRING,
    rcl_interfaces::msg::ParameterDescriptor(), false);
  robot_description_timer_ = node1_->create_wall_timer(
    std::chrono::milliseconds(1000), [this]() {publishRobotDescriptionParam();});

  robot_base_link_name_ = plan_scene_->getRobotBaseLinkName();
  tf_broadcaster_ = std::make_unique<tf2_ros::TransformBroadcaster>(node2_);
}

RosTwoWrapper::~RosTwoWrapper()
{
  // No task may run on an object that is going away.
  joinTaskThread();
  // Released in this order; the pipeline and the grab manager only borrow the scene and do not
  // touch it when they go.
  pointclouds_deal_.reset();
  plan_scene_.reset();
  yaml_config_.reset();
  grab_manager_.reset();
  data_saver_.reset();
}

void RosTwoWrapper::initRosNode()
{
  using std::placeholders::_1;
  using std::placeholders::_2;

  if (!real_robot_flag_) {
    initSensorInputs();
    follow_joint_trajectory_client_ =
      rclcpp_action::create_client<control_msgs::action::FollowJointTrajectory>(
      node3_, robot_follow_joint_trajectory_topic_);
  } else {
    initSensorInputs();
    follow_joint_trajectory_client_ =
      rclcpp_action::create_client<control_msgs::action::FollowJointTrajectory>(
      node3_, robot_follow_joint_trajectory_topic_);
    collision_enable_pub_ =
      node2_->create_publisher<std_msgs::msg::Bool>("/robot/collision_enable_topic", depth(1));
    collision_sensitivity_pub_ = node2_->create_publisher<std_msgs::msg::Float64MultiArray>(
      "/robot/set_collision_sensitivity_topic", depth(1));
  }

  obstacle_pointcloud_pub_ =
    node2_->create_publisher<sensor_msgs::msg::PointCloud2>("/obstacle_pointcloud", depth(10));
  robot_description_pub_ = node2_->create_publisher<std_msgs::msg::String>(
    "/velmarinpro_robot_description", rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local());
  move_to_goal_sub_ = node1_->create_subscription<std_msgs::msg::Float64MultiArray>(
    "/move_to_goal", depth(10),
    [this](const std_msgs::msg::Float64MultiArray & msg) {moveToGoalTopicCallback(msg);});
  fix_trajectory_srv_ = createTaskService<velmarin_protocol::srv::FixTrajectory>(
    "/fix_trajectory_service", &RosTwoWrapper::fixedTrajectorycmdCallback,
    "fixedTrajectorycmdCallback");
  point_to_point_srv_ = createTaskService<velmarin_protocol::srv::FirstPoint>(
    "/point_to_point_service", &RosTwoWrapper::FirstPointCallback, "FirstPointCallback");
  water_button_srv_ = createTaskService<velmarin_protocol::srv::WaterButton>(
    "/water_button_service", &RosTwoWrapper::WaterButtonCallback, "WaterButtonCallback");
  movj_client_ = node4_->create_client<velmarin_protocol::srv::OneObjectiveJoint>(
    "/robot/movj_service");
  dh_paras_client_ =
    node4_->create_client<velmarin_protocol::srv::ArmdhParas>("/robot/get_DH_para_service");
  force_position_enable_client_ =
    node4_->create_client<std_srvs::srv::SetBool>("/robot/force_position_enable_service");
  force_position_single_paras_client_ =
    node4_->create_client<velmarin_protocol::srv::ArmSingleForcePosCtrlParas>(
    "/robot/force_position_single_paras_service");
  force_p2p_client_ = node4_->create_client<velmarin_protocol::srv::ArmSingleForcePosCtrlParas>(
    "/robot/force_p2p_service");

  if (!getArmDHparas()) {
    velmarinLogError("Cannot get arm MDH paras. Please reboot service.");
    throw StartupFailure{1};
  }
  holdStart("after-dh-table", []() {return !rclcpp::ok();});

  if (grab_garbage_flag_) {
    arm_move_joints_srv_ = createTaskService<velmarin_protocol::srv::ArmMoveJoints>(
      arm_move_joints_srv_name_, &RosTwoWrapper::armMoveJointsCmdSrvCallback,
      "armMoveJointsCmdSrvCallback");
    arm_grab_srv_ = createTaskService<velmarin_protocol::srv::ArmGrab>(
      arm_grab_srv_name_, &RosTwoWrapper::armGrabCmdSrvCallback, "armGrabCmdSrvCallback");
    arm_release_srv_ = createTaskService<velmarin_protocol::srv::ArmRelease>(
      arm_release_srv_name_, &RosTwoWrapper::armReleaseCmdSrvCallback, "armReleaseCmdSrvCallback");
    arm_place_srv_ = createTaskService<velmarin_protocol::srv::ArmGrab>(
      arm_place_srv_name_, &RosTwoWrapper::armPlaceCmdSrvCallback, "armPlaceCmdSrvCallback");
    arm_return_srv_ = createTaskService<velmarin_protocol::srv::ArmRelease>(
      arm_return_srv_name_, &RosTwoWrapper::armReturnCmdSrvCallback, "armReturnCmdSrvCallback");
    arm_take_photo_srv_ = createTaskService<velmarin_protocol::srv::ArmTakePhoto>(
      "velmarinpro_service/arm_take_photo", &RosTwoWrapper::armTakePhotoSrvCallback,
      "armTakePhotoSrvCallback");
  }

  visualization_marker_pub_ =
    node1_->create_publisher<visualization_msgs::msg::Marker>("visualization_marker", depth(10));
  ref_traj_marker_pub_ =
    node1_->create_publisher<visualization_msgs::msg::Marker>("ref_traj_marker", depth(10));
  act_traj_marker_pub_ =
    node1_->create_publisher<visualization_msgs::msg::Marker>("act_traj_marker", depth(10));
  movj_canfd_pub_ = node1_->create_publisher<std_msgs::msg::Float64MultiArray>(
    "/robot/movj_CANFD_topic", depth(10));
  tf_buffer_ = std::make_shared<tf2_ros::Buffer>(
    node1_->get_clock(), tf2::Duration(std::chrono::seconds(10)));
  // The listener brings its own node and spin thread, so transforms keep arriving while the
  // main thread is busy inside a request.
  tf_listener_ = std::make_shared<tf2_ros::TransformListener>(*tf_buffer_);
  static_tf_broadcaster_ = std::make_shared<tf2_ros::StaticTransformBroadcaster>(node1_);
  ee_mesh_marker_pub_ =
    node1_->create_publisher<visualization_msgs::msg::Marker>("ee_mesh_marker", depth(10));
  update_plan_scene_map_srv_ = createTaskService<velmarin_protocol::srv::ArmUpdatePlanSceneMap>(
    "arm_planning/update_plan_scene_map", &RosTwoWrapper::armUpdateMapCallback,
    "armUpdateMapCallback");
  update_plan_scene_end_effector_srv_ =
    createTaskService<velmarin_protocol::srv::ArmUpdatePlanSceneEndEffector>(
    "arm_planning/update_plan_scene_end_effector", &RosTwoWrapper::armUpdateEndEffectorCallback,
    "armUpdateEndEffectorCallback");
  toilet_lid_action_server_ = rclcpp_action::create_server<ArmToiletPlanning>(
    node1_, "arm_planning/lift_or_release_toilet_lid",
    std::bind(&RosTwoWrapper::armToiletLidActionHandleGoal, this, _1, _2),
    std::bind(&RosTwoWrapper::armToiletLidActionHandleCancel, this, _1),
    std::bind(&RosTwoWrapper::armToiletLidActionHandleAccepted, this, _1));
  clean_paper_action_server_ = rclcpp_action::create_server<ArmCleanPaperOnToilet>(
    node1_, "arm_planning/clean_paper_on_toilet",
    std::bind(&RosTwoWrapper::armCleanPaperActionHandleGoal, this, _1, _2),
    std::bind(&RosTwoWrapper::armCleanPaperActionHandleCancel, this, _1),
    std::bind(&RosTwoWrapper::armCleanPaperActionHandleAccepted, this, _1));
}

void RosTwoWrapper::initSensorInputs()
{
  using std::placeholders::_1;
  using std::placeholders::_2;
  using std::placeholders::_3;
  using sensor_msgs::msg::Image;
  using sensor_msgs::msg::JointState;
  using sensor_msgs::msg::PointCloud2;

  if (!real_robot_flag_) {
    pointcloud_sub_ = node2_->create_subscription<PointCloud2>(
      "/pointcloud/output", depth(3),
      [this](const PointCloud2 & msg) {simulationPointCloudCallback(msg);});
    joint_states_sub_ = node2_->create_subscription<JointState>(
      joints_state_topic_, depth(3),
      [this](const JointState & msg) {simulationJointStatesCallback(msg);});
    return;
  }

  const rclcpp::QoS input_profile = realRobotInputProfile();
  joint_states_sub_ = node2_->create_subscription<JointState>(
    joints_state_topic_, input_profile, [this](const JointState & msg) {jointStatesCallback(msg);});
  arm_cam_color_sub_ = node2_->create_subscription<Image>(
    arm_cam_color_topic_, input_profile, [this](const Image & msg) {armCamColorCallback(msg);});
  enable_record_bag_sub_ = node2_->create_subscription<std_msgs::msg::Bool>(
    "/enable_record_bag", input_profile,
    [this](const std_msgs::msg::Bool & msg) {enableRecordBagCallback(msg);});
  test_function_sub_ = node2_->create_subscription<std_msgs::msg::Int32>(
    "/test_function", input_profile,
    [this](const std_msgs::msg::Int32 & msg) {testFunctionCallback(msg);});

  const auto max_interval = rclcpp::Duration(5, 0);
  switch (chooseCameraInputs(
      async_update_camera_topic_flag_, cameras_num_, close_obstacle_pointcloud_flag_,
      pointcloud_input_source_))
  {
    case CameraInputChoice::ASYNC_DEPTH:
      std::cout <<
        "***********************async_update_camera_topic_flag_ = true**********************" <<
        std::endl;
      camera1_depth_sub_ = node2_->create_subscription<Image>(
        camera1_depth_topic_, input_profile, [this](const Image & msg) {depthMapCallback1(msg);});
      camera3_depth_sub_ = node2_->create_subscription<Image>(
        camera3_depth_topic_, input_profile, [this](const Image & msg) {depthMapCallback3(msg);});
      break;
    case CameraInputChoice::ONE_CLOUD:
      velmarinLogInfo("pointclouds subscribe topic: {}", camera1_pointcloud_topic_);
      pointcloud_sub_ = node2_->create_subscription<PointCloud2>(
        camera1_pointcloud_topic_, depth(10),
        [this](const PointCloud2 & msg) {singlePointCloudCallback(msg);});
      break;
    case CameraInputChoice::ONE_DEPTH:
      velmarinLogInfo("Depth map subscribe topic: {}", camera1_depth_topic_);
      depth_map_sub_ = node2_->create_subscription<Image>(
        camera1_depth_topic_, depth(10),
        [this](const Image::ConstSharedPtr msg) {singleDepthMapCallback(msg);});
      break;
    case CameraInputChoice::TWO_CLOUDS: {
        velmarinLogInfo(
          "pointclouds subscribe topic: <{}> and <{}>", camera1_pointcloud_topic_,
          camera2_pointcloud_topic_);
        camera1_cloud_filter_sub_.subscribe(node2_, camera1_pointcloud_topic_, filterProfile(2));
        camera2_cloud_filter_sub_.subscribe(node2_, camera2_pointcloud_topic_, filterProfile(2));
        TwoCloudsPolicy policy(10);
        policy.setMaxIntervalDuration(max_interval);
        two_clouds_sync_ = std::make_shared<message_filters::Synchronizer<TwoCloudsPolicy>>(
          static_cast<const TwoCloudsPolicy &>(policy),
          camera1_cloud_filter_sub_, camera2_cloud_filter_sub_);
        two_clouds_sync_->registerCallback(
          std::bind(&RosTwoWrapper::twoPointCloudsCallback, this, _1, _2));
        break;
      }
    case CameraInputChoice::TWO_DEPTHS: {
        velmarinLogInfo(
          "depth map subscribe topic: <{}> and <{}>", camera1_depth_topic_, camera2_depth_topic_);
        camera1_depth_filter_sub_.subscribe(node2_, camera1_depth_topic_, filterProfile(5));
        camera2_depth_filter_sub_.subscribe(node2_, camera2_depth_topic_, filterProfile(5));
        TwoDepthMapsPolicy policy(5);
        policy.setMaxIntervalDuration(max_interval);
        two_depth_maps_sync_ = std::make_shared<message_filters::Synchronizer<TwoDepthMapsPolicy>>(
          static_cast<const TwoDepthMapsPolicy &>(policy),
          camera1_depth_filter_sub_, camera2_depth_filter_sub_);
        two_depth_maps_sync_->registerCallback(
          std::bind(&RosTwoWrapper::twoDepthMapCallback, this, _1, _2));
        break;
      }
    case CameraInputChoice::THREE_CLOUDS: {
        velmarinLogInfo(
          "pointclouds subscribe topic: <{}>, <{}> and <{}>", camera1_pointcloud_topic_,
          camera2_pointcloud_topic_, camera3_pointcloud_topic_);
        camera1_cloud_filter_sub_.subscribe(node2_, camera1_pointcloud_topic_, filterProfile(3));
        camera2_cloud_filter_sub_.subscribe(node2_, camera2_pointcloud_topic_, filterProfile(3));
        camera3_cloud_filter_sub_.subscribe(node2_, camera3_pointcloud_topic_, filterProfile(3));
        ThreeCloudsPolicy policy(10);
        policy.setMaxIntervalDuration(max_interval);
        three_clouds_sync_ = std::make_shared<message_filters::Synchronizer<ThreeCloudsPolicy>>(
          static_cast<const ThreeCloudsPolicy &>(policy),
          camera1_cloud_filter_sub_, camera2_cloud_filter_sub_, camera3_cloud_filter_sub_);
        three_clouds_sync_->registerCallback(
          std::bind(&RosTwoWrapper::threePointCloudsCallback, this, _1, _2, _3));
        break;
      }
    case CameraInputChoice::THREE_DEPTHS: {
        velmarinLogInfo(
          "depth map subscribe topic: <{}>, <{}> and <{}>", camera1_depth_topic_,
          camera2_depth_topic_, camera3_depth_topic_);
        camera1_depth_filter_sub_.subscribe(node2_, camera1_depth_topic_, filterProfile(10));
        camera2_depth_filter_sub_.subscribe(node2_, camera2_depth_topic_, filterProfile(10));
        camera3_depth_filter_sub_.subscribe(node2_, camera3_depth_topic_, filterProfile(10));
        ThreeDepthMapsPolicy policy(10);
        policy.setMaxIntervalDuration(max_interval);
        three_depth_maps_sync_ =
          std::make_shared<message_filters::Synchronizer<ThreeDepthMapsPolicy>>(
          static_cast<const ThreeDepthMapsPolicy &>(policy),
          camera1_depth_filter_sub_, camera2_depth_filter_sub_, camera3_depth_filter_sub_);
        three_depth_maps_sync_->registerCallback(
          std::bind(&RosTwoWrapper::threeDepthMapCallback, this, _1, _2, _3));
        break;
      }
    case CameraInputChoice::CAMERA_COUNT_ERROR:
      velmarinLogInfo("cameras_num init error!");
      break;
    case CameraInputChoice::SOURCE_ERROR:
      velmarinLogInfo("pointcloud input source error");
      break;
  }
}

bool RosTwoWrapper::getArmDHparas()
{
  while (!dh_paras_client_->wait_for_service(2s)) {
    if (!rclcpp::ok()) {
      velmarinLogError("Interrupted while waiting for the service. Exiting.");
      return false;
    }
    velmarinLogInfo("Service not available, waiting again...");
  }
  auto request = std::make_shared<velmarin_protocol::srv::ArmdhParas::Request>();
  request->request_flag = true;
  auto result = dh_paras_client_->async_send_request(request);
  if (rclcpp::spin_until_future_complete(node4_, result, 5s) != rclcpp::FutureReturnCode::SUCCESS) {
    velmarinLogError("Failed to call service getArmdhparas_service or timeout.");
    return false;
  }
  const auto response = result.get();
  // The driver's third and fourth arrays swap places: the planning core expects this order.
  arm_dh_paras_.clear();
  arm_dh_paras_.push_back(response->dh_paras_1);
  arm_dh_paras_.push_back(response->dh_paras_2);
  arm_dh_paras_.push_back(response->dh_paras_4);
  arm_dh_paras_.push_back(response->dh_paras_3);
  return true;
}

void RosTwoWrapper::publishRobotDescriptionParam()
{
  if (!plan_scene_) {
    return;
  }
  node1_->set_parameters({rclcpp::Parameter(kDescriptionParameter,
      plan_scene_->getRobotDescriptions())});
}

void RosTwoWrapper::run()
{
  std::thread spin_thread([this]() {spinThread();});
  std::thread spin_thread3([this]() {spinThread3();});
  bool first_pass = true;
  rclcpp::WallRate rate(500);
  while (rclcpp::ok()) {
    // A callback's error must not end the process: it is logged and the loop goes on.
    try {
      rclcpp::spin_some(node1_);
    } catch (const std::exception & e) {
      velmarinLogError("main thread stopped by an error: {}", e.what());
    } catch (...) {
      velmarinLogError("main thread stopped by an error: unknown exception");
    }
    rate.sleep();
    if (first_pass) {
      first_pass = false;
      if (real_robot_flag_) {
        velmarinLogInfo("\033[42m initRosNode real robot success\033[0m");
      } else {
        velmarinLogInfo("\033[42m initRosNode simulation robot success\033[0m");
      }
    }
  }
  spin_thread.join();
  spin_thread3.join();
  joinTaskThread();
  // Every task has ended: a recorder still running was started by one of them and must not
  // outlive the node.
  if (file_ptr_ != nullptr) {
    stopRecordBag();
  }
}

namespace
{
/// Spins `executor` until it returns (ROS shut down, or the executor was cancelled); a callback's
/// error is logged and spinning goes on.
void spinGuarded(rclcpp::Executor & executor, const char * thread_name)
{
  while (rclcpp::ok()) {
    try {
      executor.spin();
      return;
    } catch (const std::exception & e) {
      velmarinLogError("{} stopped by an error: {}", thread_name, e.what());
    } catch (...) {
      velmarinLogError("{} stopped by an error: unknown exception", thread_name);
    }
  }
}
}  // namespace

void RosTwoWrapper::spinThread()
{
  velmarinLogInfo("spinThread start");
  spinGuarded(executor1_, "spinThread");
}

void RosTwoWrapper::spinThread3()
{
  velmarinLogInfo("spinThread3 start");
  spinGuarded(executor2_, "spinThread3");
}

void RosTwoWrapper::printCurrentTime(const std::string & step_name, bool print_time_difference)
{
  rclcpp::Clock clock(RCL_SYSTEM_TIME);
  const rclcpp::Time now = clock.now();
  // Held across both lines so that the difference is measured from the call logged just before.
  std::lock_guard<std::mutex> lock(last_print_time_mutex_);
  velmarinLogInfo("Current time(s): {}", now.seconds());
  if (print_time_difference) {
    velmarinLogInfo(
      "\033[33m{}, Time difference(s): {}\033[0m", step_name,
      now.seconds() - last_print_time_.seconds());
  }
  last_print_time_ = now;
}

bool RosTwoWrapper::constructionComplete(const std::string & caller) const
{
  if (grab_manager_ && tf_broadcaster_ && robot_description_timer_) {
    return true;
  }
  velmarinLogError(
    "{}: the node did not finish its construction (joint data of the planning scene), refused",
    caller);
  return false;
}

Eigen::Matrix4d RosTwoWrapper::toolMatrix() const
{
  std::lock_guard<std::mutex> lock(tool_matrix_mutex_);
  return rigid_tool_matrix_;
}

void RosTwoWrapper::replaceToolMatrix(
  const Eigen::Matrix4d & tool_matrix, const Eigen::Matrix4d & rigid)
{
  std::lock_guard<std::mutex> lock(tool_matrix_mutex_);
  tool_matrix_ = tool_matrix;
  rigid_tool_matrix_ = rigid;
  // The grab manager computes the pose goals of grasp, release, place and move-joints with its
  // own copy: it must follow the tool too.
  if (grab_manager_) {
    grab_manager_->setToolMatrix(rigid);
  }
}

void RosTwoWrapper::debugPauseAfterFailure(int seconds) const
{
  if (print_debug_flag_) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }
}
