#ifndef VELMARIN_ARM_PLANNING__CONFIG_READ_IN_HPP_
#define VELMARIN_ARM_PLANNING__CONFIG_READ_IN_HPP_

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "velmarin_arm_planning/config_types.hpp"
#include "velmarin_arm_planning/layered_yaml_config.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/rigid_transform_check.hpp"

/// The start-up read-in of every configuration key into the node's members, written as one table
/// of key descriptors: key path, member, default and how the row is logged. `Owner` is the node
/// class (a test stand-in with the same member names works as well); it grants this class access
/// to its members.
///
/// Every log line is reported from `location`, the place in the node that asked for the read-in.
/// Exceptions of the YAML library (a value of the wrong type, a path that runs into a plain value)
/// and of the tool-table loader leave `run`.
template<class Owner>
class ConfigReadIn
{
public:
  using ToolLoader = std::function<std::vector<ToolConfig>()>;

  static void run(
    Owner & owner, LayeredYamlConfig & config, const ToolLoader & load_tools,
    const spdlog::source_loc & location)
  {
    ConfigReadIn reader(owner, config, location);
    reader.readAll(load_tools);
  }

private:
  using Path = std::vector<std::string>;
  using Row = std::function<void ()>;

  ConfigReadIn(Owner & owner, LayeredYamlConfig & config, const spdlog::source_loc & location)
  : o_(owner), config_(config), loc_(location) {}

  // ------------------------------------------------------------------ row kinds

  /// Found: "<name>: {}"; missing: default and "<name> not found, default: {}". Both lines show
  /// the member's value after the assignment.
  template<typename T, typename D>
  Row logged(Path path, T Owner::* member, D default_value, std::string name)
  {
    return loggedAt<T>(
      std::move(path), [member](Owner & o) -> T & {return o.*member;}, T(default_value),
      name + ": {}", name + " not found, default: {}");
  }

  /// As `logged`, with both line formats given (for the few rows that log differently).
  template<typename T, typename D>
  Row loggedAs(
    Path path, T Owner::* member, D default_value, std::string found_format,
    std::string missing_format)
  {
    return loggedAt<T>(
      std::move(path), [member](Owner & o) -> T & {return o.*member;}, T(default_value),
      std::move(found_format), std::move(missing_format));
  }

  /// As `logged`, but a found value that fails `valid` cannot be used: an error line names it
  /// and `replacement` takes its place.
  template<typename T, typename D, typename R>
  Row loggedChecked(
    Path path, T Owner::* member, D default_value, std::string name,
    std::function<bool(const T &)> valid, R replacement, std::string requirement)
  {
    Row plain = logged(path, member, default_value, name);
    return [this, plain, member, name, valid, replacement, requirement]() {
        plain();
        T & value = o_.*member;
        if (!valid(value)) {
          velmarin::logErrorAt(
            loc_, "{} = {} {}, using {}", name, value, requirement, T(replacement));
          value = T(replacement);
        }
      };
  }

  /// A field of a camera's intrinsic record: a float lookup with the default 0.
  Row intrinsic(
    const std::string & section, const std::string & key, CameraIntrinsic Owner::* record,
    const std::string & log_name)
  {
    float CameraIntrinsic::* field = intrinsicField(key);
    return loggedAt<float>(
      {section, "camera_intrinsic", key},
      [record, field](Owner & o) -> float & {return (o.*record).*field;}, 0.0F,
      log_name + ": {}", log_name + " not found, default: {}");
  }

  template<typename T>
  Row loggedAt(
    Path path, std::function<T &(Owner &)> ref, T default_value, std::string found_format,
    std::string missing_format)
  {
    return [this, path, ref, default_value, found_format, missing_format]() {
        T & value = ref(o_);
        if (config_.getParam(path, value)) {
          velmarin::logInfoAt(loc_, found_format, shown(value));
        } else {
          value = default_value;
          velmarin::logInfoAt(loc_, missing_format, shown(value));
        }
      };
  }

  /// The atomic recording switch: read through a plain flag, then stored.
  Row loggedAtomic(Path path, std::atomic<bool> Owner::* member, bool default_value,
    std::string name)
  {
    return [this, path, member, default_value, name]() {
        bool value = (o_.*member).load();
        if (config_.getParam(path, value)) {
          (o_.*member).store(value);
          velmarin::logInfoAt(loc_, name + ": {}", value);
        } else {
          (o_.*member).store(default_value);
          velmarin::logInfoAt(loc_, name + " not found, default: {}", default_value);
        }
      };
  }

  /// The description directory is taken relative to the configuration file that names it: the
  /// file's parent directory, "/", then the value, joined as text.
  Row descriptionDirectory(Path path, std::string Owner::* member, std::string default_value)
  {
    return [this, path, member, default_value]() {
        std::string value;
        std::string source_file;
        if (config_.getParam(path, value, source_file)) {
          o_.*member = parentDirectory(source_file) + "/" + value;
          velmarin::logInfoAt(loc_, "robot_descriptions_path_: {}", o_.*member);
        } else {
          o_.*member = default_value;
          velmarin::logInfoAt(loc_, "robot_descriptions_path_ not found, default: {}", o_.*member);
        }
      };
  }

  /// A list of numbers copied into an Eigen matrix or vector of fixed size, row by row; further
  /// numbers are ignored. A list too short to fill it is refused with an error line and the
  /// default is used.
  template<typename M>
  Row fixedList(
    Path path, M Owner::* member, M default_value, std::string found_name,
    std::string missing_name)
  {
    return [this, path, member, default_value, found_name, missing_name]() {
        std::vector<double> numbers;
        M & target = o_.*member;
        const Eigen::Index rows = M::RowsAtCompileTime;
        const Eigen::Index cols = M::ColsAtCompileTime;
        const std::size_t needed = static_cast<std::size_t>(rows * cols);
        const bool found = config_.getParam(path, numbers);
        if (found && numbers.size() >= needed) {
          for (Eigen::Index r = 0; r < rows; ++r) {
            for (Eigen::Index c = 0; c < cols; ++c) {
              target(r, c) =
                static_cast<typename M::Scalar>(numbers[static_cast<std::size_t>(r * cols + c)]);
            }
          }
          logMatrix(found_name, target);
          return;
        }
        if (found) {
          velmarin::logErrorAt(
            loc_, "{} needs {} numbers but has {}, using the default", found_name, needed,
            numbers.size());
        }
        target = default_value;
        logMatrix(missing_name, target);
      };
  }

  /// The tool matrix the computations use, from the one read into `written` (which keeps the
  /// value as written): the same matrix when it is a rigid transform, its nearest rigid transform
  /// with a warning when it was written with rounded values. Anything else stays as written,
  /// with an error line: the planning core refuses every pose computed with it.
  Row rigidTool(Eigen::Matrix4d Owner::* written, Eigen::Matrix4d Owner::* rigid,
    std::string name)
  {
    return [this, written, rigid, name]() {
        const RigidTransformCheck check = checkRigidTransform(o_.*written);
        o_.*rigid = check.rigid;
        if (check.kind == RigidTransformCheck::Kind::ROUNDED) {
          velmarin::logWarnAt(loc_, "{}", roundedMatrixWarning(name, check));
        } else if (check.kind == RigidTransformCheck::Kind::NOT_RIGID) {
          velmarin::logErrorAt(
            loc_, "{} is no rigid transform ({}): every pose goal with this tool will fail", name,
            check.reason);
        }
      };
  }

  /// A joint waypoint: any length, an empty list included.
  Row waypoint(Path path, Eigen::VectorXd Owner::* member, std::vector<double> default_value,
    std::string name)
  {
    return [this, path, member, default_value, name]() {
        std::vector<double> numbers;
        Eigen::VectorXd & target = o_.*member;
        if (config_.getParam(path, numbers)) {
          target = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(numbers.size()));
          for (std::size_t i = 0; i < numbers.size(); ++i) {
            target(static_cast<Eigen::Index>(i)) = numbers[i];
          }
          velmarinLogInfoEigen(name, target.transpose());
        } else {
          target = Eigen::Map<const Eigen::VectorXd>(
            default_value.data(), static_cast<Eigen::Index>(default_value.size()));
          velmarinLogInfoEigen(name + " not found, default", target.transpose());
        }
      };
  }

  /// The place area needs four numbers (two angles, two radii); a shorter list is refused.
  Row placeArea(Path path, std::vector<double> Owner::* member, std::vector<double> default_value,
    std::string name)
  {
    return [this, path, member, default_value, name]() {
        std::vector<double> & target = o_.*member;
        std::vector<double> numbers;
        const bool found = config_.getParam(path, numbers);
        if (found && numbers.size() >= default_value.size()) {
          target = numbers;
          velmarinLogInfoStd(name, target);
          return;
        }
        if (found) {
          velmarin::logErrorAt(
            loc_, "{} needs {} numbers but has {}, using the default", name,
            default_value.size(), numbers.size());
        }
        target = default_value;
        velmarinLogInfoStd(name + " not found, default", target);
      };
  }

  /// The recorded topics: a heading line, then one line per topic.
  Row topicList(Path path, std::vector<std::string> Owner::* member)
  {
    return [this, path, member]() {
        std::vector<std::string> & topics = o_.*member;
        if (config_.getParam(path, topics)) {
          velmarin::logInfoAt(loc_, "topics_:");
        } else {
          velmarin::logInfoAt(loc_, "topics_ not found, default:");
        }
        for (const auto & topic : topics) {
          velmarin::logInfoAt(loc_, "{}", topic);
        }
      };
  }

  /// A task constant: a found value replaces the constructor's value, nothing is logged.
  template<typename T>
  Row silent(Path path, T Owner::* member)
  {
    return [this, path, member]() {config_.getParam(path, o_.*member);};
  }

  /// A task offset of three numbers, logged only when found; a short list keeps the start value.
  Row silentVector3(Path path, Eigen::Vector3d Owner::* member, std::string name)
  {
    return [this, path, member, name]() {
        std::vector<double> numbers;
        if (!config_.getParam(path, numbers)) {
          return;
        }
        if (numbers.size() < 3) {
          velmarin::logErrorAt(
            loc_, "{} needs 3 numbers but has {}, keeping {}", name, numbers.size(),
            vectorText(o_.*member));
          return;
        }
        o_.*member = Eigen::Vector3d(numbers[0], numbers[1], numbers[2]);
        velmarinLogInfoEigen(name, (o_.*member).transpose());
      };
  }

  /// A quaternion written w, x, y, z; stored as given, not normalised.
  Row silentQuaternion(Path path, Eigen::Quaterniond Owner::* member, std::string name)
  {
    return [this, path, member, name]() {
        std::vector<double> numbers;
        if (!config_.getParam(path, numbers)) {
          return;
        }
        if (numbers.size() < 4) {
          velmarin::logErrorAt(
            loc_, "{} needs 4 numbers but has {}, keeping the start value", name,
            numbers.size());
          return;
        }
        o_.*member = Eigen::Quaterniond(numbers[0], numbers[1], numbers[2], numbers[3]);
        velmarinLogInfoEigen(name, o_.*member);
      };
  }

  template<typename T, typename V>
  Row assign(T Owner::* member, V value)
  {
    return [this, member, value]() {o_.*member = T(value);};
  }

  Row banner(std::string text)
  {
    return [this, text]() {velmarin::logInfoAt(loc_, text);};
  }

  // ------------------------------------------------------------------ helpers

  template<typename T>
  static const T & shown(const T & value) {return value;}

  static std::string parentDirectory(const std::string & file)
  {
    // Textual parent as std::filesystem::path::parent_path gives it: everything before the last
    // separator (with repeated separators before it dropped), empty when there is none.
    const auto slash = file.find_last_of('/');
    if (slash == std::string::npos) {
      return std::string();
    }
    auto end = slash;
    while (end > 0 && file[end - 1] == '/') {
      --end;
    }
    if (end == 0) {
      return "/";
    }
    return file.substr(0, end);
  }

  template<typename M>
  static void logMatrix(const std::string & name, const M & matrix)
  {
    if constexpr (M::ColsAtCompileTime == 1) {
      velmarinLogInfoEigen(name, matrix.transpose());
    } else {
      velmarinLogInfoEigen(name, matrix);
    }
  }

  static std::string vectorText(const Eigen::Vector3d & v)
  {
    return fmt::format("({}, {}, {})", v.x(), v.y(), v.z());
  }

  static float CameraIntrinsic::* intrinsicField(const std::string & key)
  {
    if (key == "fx") {return &CameraIntrinsic::fx;}
    if (key == "cx") {return &CameraIntrinsic::cx;}
    if (key == "fy") {return &CameraIntrinsic::fy;}
    if (key == "cy") {return &CameraIntrinsic::cy;}
    if (key == "k1") {return &CameraIntrinsic::k1;}
    if (key == "k2") {return &CameraIntrinsic::k2;}
    if (key == "p1") {return &CameraIntrinsic::p1;}
    if (key == "p2") {return &CameraIntrinsic::p2;}
    return &CameraIntrinsic::k3;
  }

  static Eigen::Matrix4f matrix4f(std::initializer_list<float> values)
  {
    Eigen::Matrix4f m;
    auto it = values.begin();
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        m(r, c) = *it++;
      }
    }
    return m;
  }

  /// The twelve (thirteen for camera 3) rows of one camera section.
  void cameraRows(
    std::vector<Row> & rows, int camera, Eigen::Matrix4f Owner::* extrinsic,
    const std::string & extrinsic_missing_name, const Eigen::Matrix4f & default_extrinsic,
    CameraIntrinsic Owner::* record, const std::vector<std::string> & intrinsic_names,
    std::string Owner::* cloud_topic, std::string Owner::* depth_topic)
  {
    const std::string section = "color_camera" + std::to_string(camera);
    const std::string member = extrinsicName(camera);
    rows.push_back(
      fixedList<Eigen::Matrix4f>(
        {section, "camera_extrinsic", "data"}, extrinsic, default_extrinsic, member,
        extrinsic_missing_name));
    static const char * const kKeys[] = {"fx", "cx", "fy", "cy", "k1", "k2", "p1", "p2", "k3"};
    for (std::size_t i = 0; i < 9; ++i) {
      rows.push_back(intrinsic(section, kKeys[i], record, intrinsic_names[i]));
    }
    const std::string n = std::to_string(camera);
    const std::string base = "/berxel_camera" + n + "/berxel_camera" + n + "/depth/";
    rows.push_back(
      logged({section, "ros2_topic"}, cloud_topic, base + "berxel_cloudpoint",
        "camera" + n + "_pointcloud_topic_"));
    rows.push_back(
      logged({section, "depth_topic"}, depth_topic, base + "depth_raw",
        "camera" + n + "_depth_topic_"));
  }

  static std::string extrinsicName(int camera)
  {
    return camera == 3 ? "camera3_to_robot_tcp_" :
           "camera" + std::to_string(camera) + "_to_robot_base_";
  }

  // Camera 1 names its intrinsics without an underscore before the dot, camera 2 with one, and
  // camera 3 with one for every field except fx. Monitoring greps for these exact names.
  static std::vector<std::string> intrinsicNames(int camera)
  {
    static const char * const kKeys[] = {"fx", "cx", "fy", "cy", "k1", "k2", "p1", "p2", "k3"};
    std::vector<std::string> names;
    const std::string n = std::to_string(camera);
    for (const char * key : kKeys) {
      const bool underscore = camera == 2 || (camera == 3 && std::string(key) != "fx");
      names.push_back("camera" + n + "_intrinsic" + (underscore ? "_." : ".") + key);
    }
    return names;
  }

  // ------------------------------------------------------------------ the table

  void readAll(const ToolLoader & load_tools)
  {
    using O = Owner;
    const std::string R = "robot_avoid_obstacle";
    const std::string PC = "point_clouds";
    const std::string WP = "waypoints";
    const std::string DBG = "debug_mode";
    const std::string GRAB = "grab_garbage_module";
    const std::string BAG = "record_bag";
    const std::string PHOTO = "take_photo";
    const std::string PAPER = "clean_paper_on_toilet";
    const std::string LID = "arm_toilet_lid_action";

    std::vector<Row> rows;
    rows.push_back(banner("\033[42m ==================para2 start==================\033[0m"));

    rows.push_back(logged({R, "real_robot_flag"}, &O::real_robot_flag_, false, "real_robot_flag_"));
    rows.push_back(logged({R, "cameras_num"}, &O::cameras_num_, 3, "cameras_num_"));
    rows.push_back(
      descriptionDirectory(
        {R, "robot_descriptions_path"}, &O::robot_descriptions_path_,
        "./src/robot_avoid_obstacle/resources/robot_descriptions/rm_65_description/"));
    rows.push_back(
      logged({R, "urdf_path"}, &O::urdf_path_,
        "urdf/rm_65_and_whole_gripper_linker_shim_camera.urdf", "urdf_path_"));
    rows.push_back(
      logged({R, "srdf_path"}, &O::srdf_path_, "srdf/rm_65_and_whole_gripper_linker.srdf",
        "srdf_path_"));
    rows.push_back(
      logged({R, "planned_joint_group"}, &O::planned_joint_group_, "arm", "planned_joint_group_"));
    rows.push_back(logged({R, "filter_size"}, &O::filter_size_, 10, "filter_size_"));
    rows.push_back(logged({R, "points_num"}, &O::points_num_, 20, "points_num_"));
    // Shown as 1 or 0, the way the trajectory tools have always printed it.
    rows.push_back(
      [this, R]() {
        bool & value = o_.force_control_;
        if (config_.getParam(Path{R, "force_control"}, value)) {
          velmarin::logInfoAt(loc_, "force_control_: {}", static_cast<int>(value));
        } else {
          value = true;
          velmarin::logInfoAt(loc_, "force_control_ not found, default: {}",
          static_cast<int>(value));
        }
      });

    // An octree cell or a voxel of zero or negative size, or an outlier filter without
    // neighbours, cannot be built: such values are refused here rather than where they break.
    rows.push_back(
      loggedChecked<double>(
        {PC, "resolution"}, &O::resolution_, 0.005, "resolution_",
        [](const double & v) {return v > 0.0;}, 0.005, "is not positive"));
    rows.push_back(logged({PC, "point_cloud_minx"}, &O::point_cloud_minx_, -0.85,
      "point_cloud_minx_"));
    rows.push_back(logged({PC, "point_cloud_maxx"}, &O::point_cloud_maxx_, 0.85,
      "point_cloud_maxx_"));
    rows.push_back(logged({PC, "point_cloud_miny"}, &O::point_cloud_miny_, -0.85,
      "point_cloud_miny_"));
    rows.push_back(logged({PC, "point_cloud_maxy"}, &O::point_cloud_maxy_, 0.85,
      "point_cloud_maxy_"));
    rows.push_back(logged({PC, "point_cloud_minz"}, &O::point_cloud_minz_, -0.85,
      "point_cloud_minz_"));
    rows.push_back(logged({PC, "point_cloud_maxz"}, &O::point_cloud_maxz_, 0.85,
      "point_cloud_maxz_"));
    rows.push_back(
      loggedChecked<int>(
        {PC, "mean_K"}, &O::mean_K_, 25, "mean_K_", [](const int & v) {return v >= 1;}, 25,
        "is less than 1"));
    rows.push_back(logged({PC, "stddev_mul_thresh"}, &O::stddev_mul_thresh_, 2.0,
      "stddev_mul_thresh_"));
    rows.push_back(
      logged({PC, "bottom_camera_point_cloud_minz"}, &O::bottom_camera_point_cloud_minz_, 0.14,
        "bottom_camera_point_cloud_minz_"));

    rows.push_back(waypoint({WP, "right_rotate_90_degrees"}, &O::right_rotate_90_degrees_waypoints_,
      {-1.5, 0.16, 1.0, 0.0, 0.0}, "right_rotate_90_degrees_waypoints_"));
    rows.push_back(waypoint({WP, "onchair_right_observe"}, &O::onchair_right_observe_waypoints_,
      {-1.091, -0.418, -0.412, 1.546, 0.0}, "onchair_right_observe_waypoints_"));
    rows.push_back(waypoint({WP, "ground_right_observe"}, &O::ground_right_observe_waypoints_,
      {-1.091, -0.28, 1.28, -0.759, 0.0}, "ground_right_observe_waypoints_"));
    rows.push_back(waypoint({WP, "ground_left_observe"}, &O::ground_left_observe_waypoints_,
      {0.609, -0.18, 1.312, -0.88, 0.0}, "ground_left_observe_waypoints_"));
    rows.push_back(waypoint({WP, "onchair_grab"}, &O::onchair_grab_waypoints_,
      {-1.091, -0.418, -0.412, 1.546, 0.0}, "onchair_grab_waypoints_"));
    rows.push_back(waypoint({WP, "ground_grab"}, &O::ground_grab_waypoints_,
      {-1.091, -0.418, -0.412, 1.546, 0.0}, "ground_grab_waypoints_"));

    cameraRows(rows, 1, &O::camera1_to_robot_base_, "camera1_to_robot_base_ not found, default",
      matrix4f({-0.013954F, 0.07791F, -0.996863F, -0.0675956F,
        0.999505F, -0.0270414F, -0.0161044F, -0.276547F,
        -0.0282113F, -0.996594F, -0.077494F, 0.485914F,
        0.0F, 0.0F, 0.0F, 1.0F}),
      &O::camera1_intrinsic_, intrinsicNames(1), &O::camera1_pointcloud_topic_,
      &O::camera1_depth_topic_);
    // Camera 2 has always logged its default matrix under the plain member name.
    cameraRows(rows, 2, &O::camera2_to_robot_base_, "camera2_to_robot_base_",
      matrix4f({-0.0108657F, 0.790284F, -0.612644F, -0.0880592F,
        0.999781F, -0.00238063F, -0.0208027F, -0.27881F,
        -0.0178986F, -0.612736F, -0.790085F, 0.428541F,
        0.0F, 0.0F, 0.0F, 1.0F}),
      &O::camera2_intrinsic_, intrinsicNames(2), &O::camera2_pointcloud_topic_,
      &O::camera2_depth_topic_);
    cameraRows(rows, 3, &O::camera3_to_robot_tcp_, "camera3_to_robot_tcp_ not found, default",
      matrix4f({0.0486913F, -0.998812F, -0.00200422F, 0.0640325F,
        0.998118F, 0.0487322F, -0.0372189F, -0.0108591F,
        0.0372724F, -0.000188211F, 0.999305F, 0.0500725F,
        0.0F, 0.0F, 0.0F, 1.0F}),
      &O::camera3_intrinsic_, intrinsicNames(3), &O::camera3_pointcloud_topic_,
      &O::camera3_depth_topic_);
    // A wait cannot be negative; the waits use this value as a duration.
    rows.push_back(
      loggedChecked<double>(
        {"color_camera3", "sleep_time"}, &O::camera3_sleep_time_, 1000000.0,
        "camera3_sleep_time_", [](const double & v) {return v >= 0.0;}, 0.0, "is negative"));

    rows.push_back(logged({R, "robot_padding"}, &O::robot_padding_, 0.01, "robot_padding_"));
    rows.push_back(logged({R, "robot_scale"}, &O::robot_scale_, 0.01, "robot_scale_"));
    rows.push_back(logged({R, "robot_gripper_name"}, &O::robot_gripper_name_, "tool_link",
      "robot_gripper_name_"));
    rows.push_back(logged({R, "garbage_padding"}, &O::garbage_padding_, 0.01, "garbage_padding_"));

    rows.push_back(logged({DBG, "print_joint_state_flag"}, &O::print_joint_state_flag_, false,
      "print_joint_state_flag_"));
    rows.push_back(logged({DBG, "print_debug_flag"}, &O::print_debug_flag_, false,
      "print_debug_flag_"));
    rows.push_back(
      logged({DBG, "close_obstacle_pointcloud_flag"}, &O::close_obstacle_pointcloud_flag_, false,
        "close_obstacle_pointcloud_flag_"));

    rows.push_back(logged({GRAB, "grab_garbage_flag"}, &O::grab_garbage_flag_, false,
      "grab_garbage_flag_"));
    rows.push_back(logged({GRAB, "arm_move_joints_srv_name"}, &O::arm_move_joints_srv_name_,
      "/arm_move_joints", "arm_move_joints_srv_name_"));
    rows.push_back(logged({GRAB, "arm_grab_srv_name"}, &O::arm_grab_srv_name_, "/arm_grab",
      "arm_grab_srv_name_"));
    rows.push_back(logged({GRAB, "arm_release_srv_name"}, &O::arm_release_srv_name_,
      "/arm_release", "arm_release_srv_name_"));
    rows.push_back(logged({GRAB, "arm_place_srv_name"}, &O::arm_place_srv_name_, "/arm_place",
      "arm_place_srv_name_"));
    rows.push_back(logged({GRAB, "arm_return_srv_name"}, &O::arm_return_srv_name_, "/arm_return",
      "arm_return_srv_name_"));
    rows.push_back(
      fixedList<Eigen::Matrix4d>(
        {GRAB, "tool_matrix", "data"}, &O::tool_matrix_, Eigen::Matrix4d::Identity(),
        "tool_matrix_", "tool_matrix_ not found, default"));
    rows.push_back(rigidTool(&O::tool_matrix_, &O::rigid_tool_matrix_, "tool_matrix_"));

    rows.push_back(logged({R, "pointcloud_input_source"}, &O::pointcloud_input_source_, 1,
      "pointcloud_input_source_"));
    rows.push_back(
      logged({R, "robot_follow_joint_trajectory_topic"}, &O::robot_follow_joint_trajectory_topic_,
        "/rm_65/follow_joint_trajectory", "robot_follow_joint_trajectory_topic_"));
    rows.push_back(logged({R, "joints_state_topic"}, &O::joints_state_topic_, "/joint_states",
      "joints_state_topic_"));

    rows.push_back(loggedAtomic({BAG, "enable_record_bag"}, &O::enable_record_bag_, false,
      "enable_record_bag_"));
    // The missing line of this key has never had a blank after the colon.
    rows.push_back(loggedAs({BAG, "bag_files_home"}, &O::bag_files_home_, "~/bagfiles/",
      "bag_files_home_: {}", "bag_files_home_ not found, default:{}"));
    rows.push_back(topicList({BAG, "topics"}, &O::topics_));
    rows.push_back(logged({BAG, "arm_cam_color_topic"}, &O::arm_cam_color_topic_,
      "/camera_06/color/image_raw", "arm_cam_color_topic_"));

    rows.push_back(logged({R, "enable_move_base"}, &O::enable_move_base_, false,
      "enable_move_base_"));
    rows.push_back(logged({R, "straight_dist"}, &O::straight_dist_, 0.1F, "straight_dist_"));
    rows.push_back(logged({R, "straight_speed"}, &O::straight_speed_, -0.1F, "straight_speed_"));
    rows.push_back(
      fixedList<Eigen::Vector3d>(
        {R, "trans_point_cloud_dist"}, &O::trans_point_cloud_dist_,
        Eigen::Vector3d(-0.07, 0.0, 0.0), "trans_point_cloud_dist_",
        "trans_point_cloud_dist_ not found, default"));

    rows.push_back(placeArea({GRAB, "place_area_thmin_thmax_rmin_rmax"},
      &O::place_area_thmin_thmax_rmin_rmax_, {-0.75, 0.75, 0.3, 0.6},
      "place_area_thmin_thmax_rmin_rmax_"));

    rows.push_back(
      logged({R, "async_update_camera_topic_flag"}, &O::async_update_camera_topic_flag_, true,
        "async_update_camera_topic_flag_"));
    rows.push_back(assign(&O::garbage_size_scale_, 1.0));
    rows.push_back(assign(&O::garbage_size_margin_, 0.02));

    rows.push_back(silent({PHOTO, "r_min"}, &O::r_min_));
    rows.push_back(silent({PHOTO, "r_max"}, &O::r_max_));
    rows.push_back(silent({PHOTO, "r_det"}, &O::r_det_));
    rows.push_back(silent({PHOTO, "Ry_min"}, &O::Ry_min_));
    rows.push_back(silent({PHOTO, "Ry_max"}, &O::Ry_max_));
    rows.push_back(silent({PHOTO, "Ry_det"}, &O::Ry_det_));
    rows.push_back(silent({PHOTO, "Rz_min"}, &O::Rz_min_));
    rows.push_back(silent({PHOTO, "Rz_max"}, &O::Rz_max_));
    rows.push_back(silent({PHOTO, "Rz_det"}, &O::Rz_det_));
    rows.push_back(silent({PHOTO, "theta_p_min"}, &O::theta_p_min_));
    rows.push_back(silent({PHOTO, "theta_p_max"}, &O::theta_p_max_));
    rows.push_back(silent({PHOTO, "theta_p_det"}, &O::theta_p_det_));
    rows.push_back(silent({PHOTO, "theta_y_min"}, &O::theta_y_min_));
    rows.push_back(silent({PHOTO, "theta_y_max"}, &O::theta_y_max_));
    rows.push_back(silent({PHOTO, "theta_y_det"}, &O::theta_y_det_));
    rows.push_back(silent({PHOTO, "take_photo_color_topic"}, &O::take_photo_color_topic_));
    rows.push_back(silent({PHOTO, "take_photo_depth_topic"}, &O::take_photo_depth_topic_));
    rows.push_back(silent({"input_files", "max_pcd_file_mb"}, &O::max_pcd_file_mb_));
    rows.push_back(silent({"input_files", "max_task_file_mb"}, &O::max_task_file_mb_));

    rows.push_back(silent({PAPER, "transition_pose_z"}, &O::transition_pose_z_));
    rows.push_back(silent({PAPER, "clean_dist"}, &O::clean_dist_));
    rows.push_back(silent({PAPER, "rm_cloud_radius"}, &O::rm_cloud_radius_));
    rows.push_back(silent({PAPER, "rm_cloud_z_down"}, &O::rm_cloud_z_down_));
    rows.push_back(silent({PAPER, "rm_cloud_z_up"}, &O::rm_cloud_z_up_));

    rows.push_back(silent({LID, "release_stop_angle"}, &O::release_stop_angle_));
    rows.push_back(silent({LID, "release_stop_angle_2"}, &O::release_stop_angle_2_));
    rows.push_back(silent({LID, "suck_sleep_ms"}, &O::suck_sleep_ms_));
    rows.push_back(silent({LID, "var_max_open_angle"}, &O::var_max_open_angle_));
    rows.push_back(silent({LID, "step_angle"}, &O::step_angle_));
    rows.push_back(silentVector3({LID, "suck_pose_translation"}, &O::suck_pose_translation_,
      "suck_pose_translation_"));
    rows.push_back(silentVector3({LID, "suck_ready_pose_translation"},
      &O::suck_ready_pose_translation_, "suck_ready_pose_translation_"));
    rows.push_back(silentVector3({LID, "tcp_translation"}, &O::tcp_translation_,
      "tcp_translation_"));
    rows.push_back(silentVector3({LID, "release_suck_pose_translation"},
      &O::release_suck_pose_translation_, "release_suck_pose_translation_"));
    rows.push_back(silentVector3({LID, "release_suck_ready_pose_translation"},
      &O::release_suck_ready_pose_translation_, "release_suck_ready_pose_translation_"));
    rows.push_back(silentVector3({LID, "release_quit_transition"}, &O::release_quit_transition_,
      "release_quit_transition_"));
    rows.push_back(silentQuaternion({LID, "lift_suck_init_q"}, &O::lift_suck_init_q_,
      "lift_suck_init_q_"));
    rows.push_back(silentQuaternion({LID, "release_suck_init_q"}, &O::release_suck_init_q_,
      "release_suck_init_q_"));

    rows.push_back([this, &load_tools]() {o_.tools_ = load_tools();});
    rows.push_back(banner("\033[42m ==================para2 end==================\033[0m"));

    for (const auto & row : rows) {
      row();
    }
  }

  Owner & o_;
  LayeredYamlConfig & config_;
  spdlog::source_loc loc_;
};

#endif  // VELMARIN_ARM_PLANNING__CONFIG_READ_IN_HPP_
