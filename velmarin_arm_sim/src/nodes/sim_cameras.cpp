// Simulated depth cameras: the two fixed cameras and the arm camera render the scene each tick
// and publish organised clouds, 16-bit depth images, the arm camera's colour image and, for the
// node's simulation mode, one cloud of the fixed cameras in the robot base frame.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <ament_index_cpp/get_package_share_directory.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <sensor_msgs/msg/point_field.hpp>
#include <tf2_msgs/msg/tf_message.hpp>

#include "command_line.hpp"
#include "spin_until_stopped.hpp"
#include "velmarin_arm_sim/depth_renderer.hpp"
#include "velmarin_arm_sim/dh_kinematics.hpp"
#include "velmarin_arm_sim/scene.hpp"
#include "velmarin_arm_sim/sim_config.hpp"

namespace velmarin_arm_sim
{
namespace
{

using sensor_msgs::msg::Image;
using sensor_msgs::msg::PointCloud2;

void setXyzFields(PointCloud2 & msg)
{
  msg.fields.resize(3);
  const char * names[] = {"x", "y", "z"};
  for (std::size_t i = 0; i < 3; ++i) {
    msg.fields[i].name = names[i];
    msg.fields[i].offset = static_cast<std::uint32_t>(4 * i);
    msg.fields[i].datatype = sensor_msgs::msg::PointField::FLOAT32;
    msg.fields[i].count = 1;
  }
  // Packed x, y, z: a 640 x 480 cloud stays under 4 MB, a quarter less than with PCL's padding.
  msg.point_step = 12;
  msg.is_bigendian = false;
}

void fillCloud(
  PointCloud2 & msg, const std::vector<Eigen::Vector3f> & points, std::uint32_t width,
  std::uint32_t height, bool dense)
{
  setXyzFields(msg);
  msg.width = width;
  msg.height = height;
  msg.row_step = msg.point_step * width;
  msg.is_dense = dense;
  msg.data.assign(static_cast<std::size_t>(msg.row_step) * height, 0);
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::memcpy(&msg.data[i * 12], points[i].data(), 12);
  }
}

geometry_msgs::msg::TransformStamped toTransform(
  const Eigen::Isometry3d & pose, const std::string & parent, const std::string & child,
  const builtin_interfaces::msg::Time & stamp)
{
  geometry_msgs::msg::TransformStamped t;
  t.header.stamp = stamp;
  t.header.frame_id = parent;
  t.child_frame_id = child;
  t.transform.translation.x = pose.translation().x();
  t.transform.translation.y = pose.translation().y();
  t.transform.translation.z = pose.translation().z();
  const Eigen::Quaterniond q(pose.linear());
  t.transform.rotation.x = q.x();
  t.transform.rotation.y = q.y();
  t.transform.rotation.z = q.z();
  t.transform.rotation.w = q.w();
  return t;
}

std::string shareFile(const std::string & package, const std::string & relative)
{
  return ament_index_cpp::get_package_share_directory(package) + "/" + relative;
}

}  // namespace

class SimCameras : public rclcpp::Node
{
public:
  SimCameras(CameraRigConfig config, Scene scene, DhTable dh)
  : rclcpp::Node("sim_cameras"),
    config_(std::move(config)),
    scene_(std::move(scene)),
    renderer_(scene_),
    dh_(std::move(dh)),
    joints_(dh_.joints(), 0.0)
  {
    const rclcpp::QoS reliable = rclcpp::QoS(5).reliable();
    for (const SimCamera & cam : config_.cameras) {
      Outputs out;
      if (cam.enabled) {
        if (config_.publish_clouds) {
          out.cloud = create_publisher<PointCloud2>(cam.cloud_topic, reliable);
        }
        if (config_.publish_depth) {
          out.depth.push_back(create_publisher<Image>(cam.depth_topic, reliable));
          for (const auto & t : cam.extra_depth_topics) {
            out.depth.push_back(create_publisher<Image>(t, reliable));
          }
        }
        for (const auto & t : cam.color_topics) {
          out.color.push_back(create_publisher<Image>(t, reliable));
        }
        RCLCPP_INFO(get_logger(),
          "camera %d: %dx%d fx %.1f fy %.1f cx %.1f cy %.1f%s, cloud '%s', depth '%s'", cam.index,
          cam.intrinsics.width, cam.intrinsics.height, cam.intrinsics.fx, cam.intrinsics.fy,
          cam.intrinsics.cx, cam.intrinsics.cy, cam.onArm() ? " (on the arm)" : "",
          out.cloud ? cam.cloud_topic.c_str() : "-", config_.publish_depth ? cam.depth_topic.c_str() : "-");
      }
      outputs_.push_back(std::move(out));
    }
    if (config_.publish_simulation_cloud) {
      sim_cloud_pub_ = create_publisher<PointCloud2>(config_.simulation_cloud_topic, reliable);
    }
    if (config_.publish_tf || config_.publish_arm_camera_tool_link) {
      tf_pub_ = create_publisher<tf2_msgs::msg::TFMessage>("/tf", rclcpp::QoS(100).reliable());
    }
    joint_sub_ = create_subscription<sensor_msgs::msg::JointState>(
      config_.joint_states_topic, rclcpp::QoS(10).reliable(),
      [this](const sensor_msgs::msg::JointState::SharedPtr msg) {onJoints(*msg);});
    const auto period = std::chrono::duration<double>(1.0 / config_.rate);
    timer_ = create_wall_timer(
      std::chrono::duration_cast<std::chrono::nanoseconds>(period), [this]() {tick();});
    RCLCPP_INFO(get_logger(), "cameras ready: %zu solids, %.1f frames/s, noise %.4f m",
      scene_.solids().size(), config_.rate, config_.render.noise_stddev);
  }

private:
  struct Outputs
  {
    rclcpp::Publisher<PointCloud2>::SharedPtr cloud;
    std::vector<rclcpp::Publisher<Image>::SharedPtr> depth;
    std::vector<rclcpp::Publisher<Image>::SharedPtr> color;
  };

  void onJoints(const sensor_msgs::msg::JointState & msg)
  {
    std::lock_guard<std::mutex> lock(joints_mutex_);
    // By name when the message names the arm's joints, otherwise by index as the node reads them.
    for (std::size_t j = 0; j < joints_.size(); ++j) {
      std::size_t k = j;
      if (j < config_.joint_names.size()) {
        for (std::size_t i = 0; i < msg.name.size(); ++i) {
          if (msg.name[i] == config_.joint_names[j]) {
            k = i;
            break;
          }
        }
      }
      if (k < msg.position.size()) {
        joints_[j] = msg.position[k];
      }
    }
  }

  Eigen::Isometry3d cameraPose(const SimCamera & cam, const std::vector<double> & joints) const
  {
    if (!cam.onArm()) {
      return cam.extrinsic;
    }
    // The node places the arm camera at the flange pose of the current joints times its
    // camera-to-tool transform; the picture has to come from the same place.
    return dhForwardKinematics(dh_, joints) * cam.extrinsic;
  }

  void tick()
  {
    std::vector<double> joints;
    {
      std::lock_guard<std::mutex> lock(joints_mutex_);
      joints = joints_;
    }
    const builtin_interfaces::msg::Time stamp = now();
    RenderOptions options = config_.render;
    options.frame_index = frame_++;

    // The fixed cameras see the arm where the joint states put it: a scene of this tick only.
    std::unique_ptr<Scene> with_arm;
    std::unique_ptr<DepthRenderer> with_arm_renderer;
    if (config_.render_arm) {
      with_arm = std::make_unique<Scene>(scene_);
      for (Solid & solid : dhArmSolids(dh_, joints, config_.arm_radius)) {
        with_arm->addSolid(std::move(solid));
      }
      with_arm_renderer = std::make_unique<DepthRenderer>(*with_arm);
    }

    std::vector<Eigen::Isometry3d> poses;
    std::vector<std::future<DepthFrame>> frames;
    for (const SimCamera & cam : config_.cameras) {
      poses.push_back(cameraPose(cam, joints));
      if (!cam.enabled) {
        frames.emplace_back();
        continue;
      }
      RenderOptions o = options;
      o.with_color = !cam.color_topics.empty();
      // Each camera's noise differs from the others' in the same tick.
      o.seed = options.seed * 31 + static_cast<std::uint64_t>(cam.index);
      const DepthRenderer & renderer =
        with_arm_renderer && !cam.onArm() ? *with_arm_renderer : renderer_;
      frames.push_back(std::async(std::launch::async,
        [&renderer, &cam, pose = poses.back(), o]() {return renderer.render(cam.intrinsics, pose, o);}));
    }

    std::vector<Eigen::Vector3f> base_points;
    tf2_msgs::msg::TFMessage tf;
    for (std::size_t c = 0; c < config_.cameras.size(); ++c) {
      const SimCamera & cam = config_.cameras[c];
      if (!cam.enabled) {
        continue;
      }
      const DepthFrame f = frames[c].get();
      publishFrame(cam, outputs_[c], f, stamp);
      if (!cam.onArm()) {
        const auto pts = transformValidPoints(f, poses[c]);
        base_points.insert(base_points.end(), pts.begin(), pts.end());
      }
      if (config_.publish_tf) {
        tf.transforms.push_back(toTransform(poses[c], config_.base_frame, cam.frame_id, stamp));
      }
    }
    if (sim_cloud_pub_) {
      PointCloud2 msg;
      msg.header.stamp = stamp;
      msg.header.frame_id = config_.base_frame;
      fillCloud(msg, base_points, static_cast<std::uint32_t>(base_points.size()), 1, true);
      sim_cloud_pub_->publish(msg);
    }
    if (config_.publish_arm_camera_tool_link) {
      Eigen::Isometry3d tool = dhForwardKinematics(dh_, joints);
      tool.translate(config_.arm_camera_tool_in_flange);
      tf.transforms.push_back(toTransform(tool, "arm_base_link", "arm_camera_tool_link", stamp));
    }
    if (tf_pub_ && !tf.transforms.empty()) {
      tf_pub_->publish(tf);
    }
  }

  void publishFrame(
    const SimCamera & cam, const Outputs & out, const DepthFrame & f,
    const builtin_interfaces::msg::Time & stamp)
  {
    const auto w = static_cast<std::uint32_t>(f.width);
    const auto h = static_cast<std::uint32_t>(f.height);
    if (out.cloud) {
      PointCloud2 msg;
      msg.header.stamp = stamp;
      msg.header.frame_id = cam.frame_id;
      fillCloud(msg, f.points, w, h, false);
      out.cloud->publish(msg);
    }
    if (!out.depth.empty()) {
      Image img;
      img.header.stamp = stamp;
      img.header.frame_id = cam.frame_id;
      img.width = w;
      img.height = h;
      img.encoding = "16UC1";
      img.is_bigendian = 0;
      img.step = w * 2;
      img.data.resize(f.depth_mm.size() * 2);
      for (std::size_t i = 0; i < f.depth_mm.size(); ++i) {
        img.data[2 * i] = static_cast<std::uint8_t>(f.depth_mm[i] & 0xff);
        img.data[2 * i + 1] = static_cast<std::uint8_t>(f.depth_mm[i] >> 8);
      }
      for (const auto & p : out.depth) {
        p->publish(img);
      }
    }
    if (!out.color.empty() && !f.rgb.empty()) {
      Image img;
      img.header.stamp = stamp;
      img.header.frame_id = cam.frame_id;
      img.width = w;
      img.height = h;
      img.encoding = "rgb8";
      img.is_bigendian = 0;
      img.step = w * 3;
      img.data = f.rgb;
      for (const auto & p : out.color) {
        p->publish(img);
      }
    }
  }

  const CameraRigConfig config_;
  const Scene scene_;
  const DepthRenderer renderer_;
  const DhTable dh_;
  std::mutex joints_mutex_;
  std::vector<double> joints_;  // guarded by joints_mutex_, controller joint order
  std::uint64_t frame_ = 0;

  std::vector<Outputs> outputs_;
  rclcpp::Publisher<PointCloud2>::SharedPtr sim_cloud_pub_;
  rclcpp::Publisher<tf2_msgs::msg::TFMessage>::SharedPtr tf_pub_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joint_sub_;
  rclcpp::TimerBase::SharedPtr timer_;
};

}  // namespace velmarin_arm_sim

int main(int argc, char ** argv)
{
  using namespace velmarin_arm_sim;
  const SimCommandLine cl = parseSimCommandLine(argc, argv, "--scene");
  if (!cl.error.empty()) {
    std::fprintf(stderr, "sim_cameras: %s\n", cl.error.c_str());
    return 2;
  }
  CameraRigConfig config;
  Scene scene;
  DhTable dh;
  try {
    config = loadCameraConfig(cl.node_config_files, cl.sim_config_file);
    if (!cl.extra.empty()) {
      config.scene_file = cl.extra;
    }
    if (config.scene_file.empty()) {
      config.scene_file = shareFile("velmarin_arm_sim", "config/scene_default.yaml");
    }
    scene = Scene::fromYamlFile(config.scene_file);
    dh = loadDhTable(config.dh_table_file.empty() ?
        shareFile("rm_description", "config/dh_table.yaml") : config.dh_table_file);
  } catch (const std::exception & e) {
    std::fprintf(stderr, "sim_cameras: %s\n", e.what());
    return 2;
  }
  std::vector<const char *> args;
  for (const auto & a : cl.ros_args) {
    args.push_back(a.c_str());
  }
  rclcpp::init(static_cast<int>(args.size()), args.data());
  return spinUntilStopped("sim_cameras", [&]() {
             return std::make_shared<SimCameras>(std::move(config), std::move(scene), std::move(dh));
           });
}
