#include "velmarin_arm_sim/sim_config.hpp"

#include <cmath>
#include <optional>

#include <yaml-cpp/yaml.h>

namespace velmarin_arm_sim
{

struct LayeredConfig::Impl
{
  std::vector<YAML::Node> documents;

  std::optional<YAML::Node> find(const std::vector<std::string> & path) const
  {
    for (const auto & doc : documents) {
      YAML::Node cur;
      cur.reset(doc);
      bool ok = true;
      for (const auto & key : path) {
        const YAML::Node & view = cur;  // const lookups never insert keys
        if (!view.IsMap() || !view[key]) {
          ok = false;
          break;
        }
        // reset() rebinds the handle; plain assignment would overwrite the document's node.
        cur.reset(view[key]);
      }
      if (ok) {
        return cur;
      }
    }
    return std::nullopt;
  }
};

LayeredConfig::LayeredConfig(const std::vector<std::string> & files)
: impl_(std::make_unique<Impl>())
{
  for (const auto & f : files) {
    try {
      impl_->documents.push_back(YAML::LoadFile(f));
    } catch (const YAML::Exception & e) {
      throw ConfigError("cannot load configuration '" + f + "': " + e.what());
    }
  }
}

LayeredConfig::~LayeredConfig() = default;

bool LayeredConfig::has(const std::vector<std::string> & path) const
{
  return impl_->find(path).has_value();
}

namespace
{
template<typename T>
T lookup(
  const std::optional<YAML::Node> & n, const T & fallback, const std::vector<std::string> & path)
{
  if (!n) {
    return fallback;
  }
  try {
    return n->as<T>();
  } catch (const YAML::Exception &) {
    std::string p;
    for (const auto & k : path) {
      p += (p.empty() ? "" : "/") + k;
    }
    throw ConfigError("configuration key '" + p + "' has the wrong type");
  }
}
}  // namespace

std::string LayeredConfig::getString(
  const std::vector<std::string> & path, const std::string & fallback) const
{
  return lookup<std::string>(impl_->find(path), fallback, path);
}

double LayeredConfig::getDouble(const std::vector<std::string> & path, double fallback) const
{
  return lookup<double>(impl_->find(path), fallback, path);
}

int LayeredConfig::getInt(const std::vector<std::string> & path, int fallback) const
{
  return lookup<int>(impl_->find(path), fallback, path);
}

bool LayeredConfig::getBool(const std::vector<std::string> & path, bool fallback) const
{
  return lookup<bool>(impl_->find(path), fallback, path);
}

std::vector<double> LayeredConfig::getDoubles(const std::vector<std::string> & path) const
{
  return lookup<std::vector<double>>(impl_->find(path), {}, path);
}

Eigen::Matrix4d defaultExtrinsic(int camera_index)
{
  Eigen::Matrix4d m;
  switch (camera_index) {
    case 1:
      m << -0.013954, 0.07791, -0.996863, -0.0675956,
        0.999505, -0.0270414, -0.0161044, -0.276547,
        -0.0282113, -0.996594, -0.077494, 0.485914,
        0, 0, 0, 1;
      break;
    case 2:
      m << -0.0108657, 0.790284, -0.612644, -0.0880592,
        0.999781, -0.00238063, -0.0208027, -0.27881,
        -0.0178986, -0.612736, -0.790085, 0.428541,
        0, 0, 0, 1;
      break;
    default:
      m << 0.0486913, -0.998812, -0.00200422, 0.0640325,
        0.998118, 0.0487322, -0.0372189, -0.0108591,
        0.0372724, -0.000188211, 0.999305, 0.0500725,
        0, 0, 0, 1;
      break;
  }
  // The node keeps these in single precision; round the same way so both sides agree exactly.
  return m.cast<float>().cast<double>();
}

namespace
{

YAML::Node loadSimFile(const std::string & path)
{
  if (path.empty()) {
    return YAML::Node(YAML::NodeType::Map);
  }
  try {
    YAML::Node n = YAML::LoadFile(path);
    if (n.IsNull()) {
      return YAML::Node(YAML::NodeType::Map);
    }
    if (!n.IsMap()) {
      throw ConfigError("simulator configuration '" + path + "' must be a map");
    }
    // The simulator keys may also sit under one top-level key, so they can share a file with
    // the node's configuration.
    if (n["velmarin_arm_sim"]) {
      return n["velmarin_arm_sim"];
    }
    return n;
  } catch (const YAML::Exception & e) {
    throw ConfigError("cannot load simulator configuration '" + path + "': " + e.what());
  }
}

template<typename T>
T simValue(const YAML::Node & section, const char * key, const T & fallback)
{
  if (!section || !section.IsMap() || !section[key]) {
    return fallback;
  }
  try {
    return section[key].as<T>();
  } catch (const YAML::Exception &) {
    throw ConfigError(std::string("simulator configuration: key '") + key + "' has the wrong type");
  }
}

const std::vector<std::string> kDefaultJoints = {
  "joint1", "joint2", "joint3", "joint4", "joint5", "joint6"};

}  // namespace

DriverConfig loadDriverConfig(
  const std::vector<std::string> & node_files, const std::string & sim_file)
{
  const LayeredConfig node(node_files);
  const YAML::Node sim = loadSimFile(sim_file);
  const YAML::Node drv = sim["arm_driver"];
  DriverConfig c;
  c.joint_names = simValue(drv, "joint_names", kDefaultJoints);
  if (c.joint_names.empty()) {
    throw ConfigError("simulator configuration: arm_driver/joint_names is empty");
  }
  c.initial_positions = simValue(drv, "initial_positions",
      std::vector<double>(c.joint_names.size(), 0.0));
  if (c.initial_positions.size() != c.joint_names.size()) {
    throw ConfigError("simulator configuration: initial_positions needs one value per joint");
  }
  c.joint_state_rate = simValue(drv, "joint_state_rate", c.joint_state_rate);
  if (!(c.joint_state_rate > 0.0 && c.joint_state_rate <= 1000.0)) {
    throw ConfigError("simulator configuration: joint_state_rate must lie in (0, 1000] Hz");
  }
  c.max_joint_speed = simValue(drv, "max_joint_speed", c.max_joint_speed);
  if (!(c.max_joint_speed > 0.0)) {
    throw ConfigError("simulator configuration: max_joint_speed must be positive");
  }
  c.dh_table_file = simValue(drv, "dh_table_file", std::string());
  c.request_log = simValue(drv, "request_log", std::string());
  c.action_name = simValue(drv, "action_name",
      node.getString({"robot_avoid_obstacle", "robot_follow_joint_trajectory_topic"},
      c.action_name));
  c.joint_states_topic = simValue(drv, "joint_states_topic",
      node.getString({"robot_avoid_obstacle", "joints_state_topic"}, c.joint_states_topic));
  if (sim["faults"]) {
    try {
      c.faults = applyFaultYaml(c.faults, YAML::Dump(sim["faults"]));
    } catch (const FaultConfigError & e) {
      throw ConfigError(e.what());
    }
  }
  return c;
}

CameraRigConfig loadCameraConfig(
  const std::vector<std::string> & node_files, const std::string & sim_file)
{
  const LayeredConfig node(node_files);
  const YAML::Node sim = loadSimFile(sim_file);
  const YAML::Node cams = sim["cameras"];
  const YAML::Node drv = sim["arm_driver"];
  CameraRigConfig c;
  c.rate = simValue(cams, "rate", c.rate);
  if (!(c.rate > 0.0 && c.rate <= 100.0)) {
    throw ConfigError("simulator configuration: cameras/rate must lie in (0, 100] Hz");
  }
  c.render.noise_stddev = simValue(cams, "noise_stddev", 0.0);
  c.render.seed = simValue<std::uint64_t>(cams, "seed", 1);
  c.render.min_range = simValue(cams, "min_range", c.render.min_range);
  c.render.max_range = simValue(cams, "max_range", c.render.max_range);
  if (!(c.render.noise_stddev >= 0.0) || !(c.render.min_range >= 0.0) ||
    !(c.render.max_range > c.render.min_range))
  {
    throw ConfigError("simulator configuration: noise and ranges must satisfy "
            "noise_stddev >= 0 and 0 <= min_range < max_range");
  }
  c.publish_clouds = simValue(cams, "publish_clouds", c.publish_clouds);
  c.publish_depth = simValue(cams, "publish_depth", c.publish_depth);
  c.publish_simulation_cloud = simValue(cams, "simulation_cloud", c.publish_simulation_cloud);
  c.simulation_cloud_topic = simValue(cams, "simulation_cloud_topic", c.simulation_cloud_topic);
  c.base_frame = simValue(cams, "base_frame", c.base_frame);
  c.scene_file = simValue(cams, "scene_file", std::string());
  c.publish_tf = simValue(cams, "publish_tf", c.publish_tf);
  c.publish_arm_camera_tool_link = simValue(cams, "publish_arm_camera_tool_link",
      node.getBool({"robot_avoid_obstacle", "real_robot_flag"}, false));
  const auto tool = simValue(cams, "arm_camera_tool_in_flange", std::vector<double>{0.08, 0.0, 0.03});
  if (tool.size() != 3) {
    throw ConfigError("simulator configuration: cameras/arm_camera_tool_in_flange needs x, y, z");
  }
  c.arm_camera_tool_in_flange = Eigen::Vector3d(tool[0], tool[1], tool[2]);
  c.render_arm = simValue(cams, "render_arm", c.render_arm);
  c.arm_radius = simValue(cams, "arm_radius", c.arm_radius);
  if (!(c.arm_radius > 0.0 && c.arm_radius < 1.0)) {
    throw ConfigError("simulator configuration: cameras/arm_radius must lie in (0, 1) m");
  }
  c.joint_states_topic = simValue(drv, "joint_states_topic",
      node.getString({"robot_avoid_obstacle", "joints_state_topic"}, c.joint_states_topic));
  c.dh_table_file = simValue(drv, "dh_table_file", std::string());
  c.joint_names = simValue(drv, "joint_names", kDefaultJoints);

  for (int i = 1; i <= 3; ++i) {
    const std::string section = "color_camera" + std::to_string(i);
    const std::string key = "camera" + std::to_string(i);
    const YAML::Node own = cams && cams.IsMap() ? cams[key] : YAML::Node();
    SimCamera cam;
    cam.index = i;
    cam.enabled = simValue(own, "enabled", true);

    Eigen::Matrix4d m = defaultExtrinsic(i);
    const auto data = node.getDoubles({section, "camera_extrinsic", "data"});
    if (data.size() >= 16) {
      for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) {
          m(r, k) = static_cast<double>(static_cast<float>(data[static_cast<std::size_t>(4 * r + k)]));
        }
      }
    }
    cam.extrinsic.matrix() = m;

    // The node's intrinsics when it has them; the simulator's own otherwise, so the camera still
    // renders (the node itself cannot back-project depth images without them).
    auto intr = [&](const char * k) {
        return static_cast<double>(static_cast<float>(
                 node.getDouble({section, "camera_intrinsic", k}, 0.0)));
      };
    cam.intrinsics.fx = intr("fx");
    cam.intrinsics.fy = intr("fy");
    cam.intrinsics.cx = intr("cx");
    cam.intrinsics.cy = intr("cy");
    if (!(cam.intrinsics.fx > 0 && cam.intrinsics.fy > 0 && cam.intrinsics.cx > 0 &&
      cam.intrinsics.cy > 0))
    {
      cam.intrinsics.fx = simValue(own, "fx", 380.0);
      cam.intrinsics.fy = simValue(own, "fy", 380.0);
      cam.intrinsics.cx = simValue(own, "cx", 320.0);
      cam.intrinsics.cy = simValue(own, "cy", 240.0);
    }
    // The principal point sits at the image centre, whether it is given as w / 2 or (w - 1) / 2.
    cam.intrinsics.width = simValue(own, "width",
        2 * static_cast<int>(std::ceil(cam.intrinsics.cx)));
    cam.intrinsics.height = simValue(own, "height",
        2 * static_cast<int>(std::ceil(cam.intrinsics.cy)));
    if (cam.intrinsics.width <= 0 || cam.intrinsics.height <= 0 ||
      cam.intrinsics.width > 4096 || cam.intrinsics.height > 4096)
    {
      throw ConfigError("simulator configuration: " + key + " image size must lie in 1..4096");
    }

    const std::string prefix = "/berxel_camera" + std::to_string(i) + "/berxel_camera" +
      std::to_string(i) + "/depth/";
    cam.cloud_topic = node.getString({section, "ros2_topic"}, prefix + "berxel_cloudpoint");
    cam.depth_topic = node.getString({section, "depth_topic"}, prefix + "depth_raw");
    cam.frame_id = simValue(own, "frame_id", "camera" + std::to_string(i) + "_optical_frame");
    if (i == 3) {
      cam.frame_id = simValue(own, "frame_id", std::string("camera_06_color_optical_frame"));
      cam.color_topics.push_back(
        node.getString({"record_bag", "arm_cam_color_topic"}, "/camera_06/color/image_raw"));
      const std::string photo_color = node.getString({"take_photo", "take_photo_color_topic"}, "");
      if (!photo_color.empty() && photo_color != cam.color_topics.front()) {
        cam.color_topics.push_back(photo_color);
      }
      const std::string photo_depth = node.getString({"take_photo", "take_photo_depth_topic"}, "");
      if (!photo_depth.empty() && photo_depth != cam.depth_topic) {
        cam.extra_depth_topics.push_back(photo_depth);
      }
    }
    c.cameras.push_back(std::move(cam));
  }
  return c;
}

}  // namespace velmarin_arm_sim
