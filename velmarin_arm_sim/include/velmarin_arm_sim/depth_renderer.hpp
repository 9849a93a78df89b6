#ifndef VELMARIN_ARM_SIM__DEPTH_RENDERER_HPP_
#define VELMARIN_ARM_SIM__DEPTH_RENDERER_HPP_

#include <cstdint>
#include <vector>

#include <Eigen/Geometry>

#include "velmarin_arm_sim/scene.hpp"

namespace velmarin_arm_sim
{

/// Pinhole model as the node uses it: pixel (u, v) at depth z lies at x = (u - cx) z / fx,
/// y = (v - cy) z / fy in the optical frame (x right, y down, z forward). No lens distortion.
struct PinholeIntrinsics
{
  double fx = 0.0;
  double fy = 0.0;
  double cx = 0.0;
  double cy = 0.0;
  int width = 0;
  int height = 0;

  bool valid() const {return fx > 0 && fy > 0 && width > 0 && height > 0;}
};

struct RenderOptions
{
  double min_range = 0.05;   ///< metres along the optical axis; nearer hits read as no measurement
  double max_range = 10.0;   ///< metres; farther hits read as no measurement (16-bit mm caps at 65 m)
  double noise_stddev = 0.0; ///< Gaussian depth noise, metres (0: exact)
  std::uint64_t seed = 1;    ///< with the frame index, fixes the noise of one frame
  std::uint64_t frame_index = 0;
  bool with_color = false;
};

/// One rendered frame, row-major, `width` * `height` entries per buffer.
struct DepthFrame
{
  int width = 0;
  int height = 0;
  /// Optical-frame points in metres, NaN where nothing was measured. They are back-projected from
  /// the millimetre depth, so a consumer that back-projects the depth image gets the same points.
  std::vector<Eigen::Vector3f> points;
  /// Depth along the optical axis in millimetres, 0 where nothing was measured.
  std::vector<std::uint16_t> depth_mm;
  /// rgb8, three bytes per pixel; empty unless asked for. Misses show a dark background.
  std::vector<std::uint8_t> rgb;
};

/// Ray caster for one scene. Stateless apart from the borrowed scene, which must outlive it.
class DepthRenderer
{
public:
  explicit DepthRenderer(const Scene & scene)
  : scene_(scene) {}

  /// @param camera_to_scene pose of the optical frame in the scene frame
  DepthFrame render(
    const PinholeIntrinsics & intrinsics, const Eigen::Isometry3d & camera_to_scene,
    const RenderOptions & options) const;

private:
  const Scene & scene_;
};

/// Points of a frame moved into another frame, misses dropped (an unorganised cloud).
std::vector<Eigen::Vector3f> transformValidPoints(
  const DepthFrame & frame, const Eigen::Isometry3d & camera_to_target);

}  // namespace velmarin_arm_sim

#endif  // VELMARIN_ARM_SIM__DEPTH_RENDERER_HPP_
