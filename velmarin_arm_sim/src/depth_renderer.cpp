#include "velmarin_arm_sim/depth_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace velmarin_arm_sim
{

DepthFrame DepthRenderer::render(
  const PinholeIntrinsics & in, const Eigen::Isometry3d & camera_to_scene,
  const RenderOptions & options) const
{
  DepthFrame frame;
  if (!in.valid()) {
    return frame;
  }
  frame.width = in.width;
  frame.height = in.height;
  const std::size_t n = static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  frame.points.assign(n, Eigen::Vector3f(nan, nan, nan));
  frame.depth_mm.assign(n, 0);
  if (options.with_color) {
    frame.rgb.assign(n * 3, 0);
  }

  // One generator per frame, seeded from the configured seed and the frame number, so a rerun
  // gives the same noisy frames and consecutive frames differ.
  std::seed_seq seq{static_cast<std::uint32_t>(options.seed),
    static_cast<std::uint32_t>(options.seed >> 32),
    static_cast<std::uint32_t>(options.frame_index),
    static_cast<std::uint32_t>(options.frame_index >> 32)};
  std::mt19937_64 rng(seq);
  std::normal_distribution<double> noise(0.0, options.noise_stddev > 0 ? options.noise_stddev : 1.0);

  const Eigen::Vector3d origin = camera_to_scene.translation();
  const Eigen::Matrix3d rot = camera_to_scene.linear();
  const Scene::RayFan fan(scene_, origin);
  const double max_mm = std::min(options.max_range * 1000.0, 65535.0);
  RayHit hit;
  for (int v = 0; v < in.height; ++v) {
    for (int u = 0; u < in.width; ++u) {
      const std::size_t i = static_cast<std::size_t>(v) * static_cast<std::size_t>(in.width) +
        static_cast<std::size_t>(u);
      // With z = 1 in the optical frame, the ray parameter at a hit is the depth itself.
      const Eigen::Vector3d dir_cam((u - in.cx) / in.fx, (v - in.cy) / in.fy, 1.0);
      const Eigen::Vector3d dir = rot * dir_cam;
      if (!fan.intersect(dir, 1e-9, options.max_range, hit)) {
        continue;
      }
      double z = hit.t;
      if (options.noise_stddev > 0) {
        z += noise(rng);
      }
      const double mm = std::round(z * 1000.0);
      if (z < options.min_range || mm < 1.0 || mm > max_mm) {
        continue;
      }
      frame.depth_mm[i] = static_cast<std::uint16_t>(mm);
      const float zf = static_cast<float>(mm / 1000.0);
      frame.points[i] = Eigen::Vector3f(
        static_cast<float>((u - in.cx) * zf / in.fx),
        static_cast<float>((v - in.cy) * zf / in.fy), zf);
      if (options.with_color) {
        // Lambert shading against the viewing ray keeps edges between faces visible.
        const double shade = 0.35 + 0.65 * std::abs(hit.normal.dot(dir.normalized()));
        for (std::size_t c = 0; c < 3; ++c) {
          frame.rgb[i * 3 + c] = static_cast<std::uint8_t>(
            std::clamp(hit.solid->color[c] * shade, 0.0, 255.0));
        }
      }
    }
  }
  return frame;
}

std::vector<Eigen::Vector3f> transformValidPoints(
  const DepthFrame & frame, const Eigen::Isometry3d & camera_to_target)
{
  std::vector<Eigen::Vector3f> out;
  out.reserve(frame.points.size());
  const Eigen::Isometry3f t = camera_to_target.cast<float>();
  for (const auto & p : frame.points) {
    if (std::isfinite(p.z())) {
      out.push_back(t * p);
    }
  }
  return out;
}

}  // namespace velmarin_arm_sim
