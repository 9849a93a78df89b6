#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "velmarin_arm_sim/depth_renderer.hpp"
#include "velmarin_arm_sim/scene.hpp"

using namespace velmarin_arm_sim;

namespace
{

// A wide box whose near face lies 1.2 m in front of a camera at the origin looking along +x of
// the scene (optical z = scene x, optical x = scene -y, optical y = scene -z).
class RendererFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Solid box;
    box.name = "target";
    box.half_extents = Eigen::Vector3d(0.1, 0.3, 0.2);
    box.pose.translation() = Eigen::Vector3d(1.3, 0.05, -0.02);
    box.color = {200, 20, 20};
    scene_.addSolid(box);
    camera_.linear() << 0, 0, 1,
      -1, 0, 0,
      0, -1, 0;
    intrinsics_ = {300.0, 310.0, 80.0, 60.0, 160, 120};
  }

  Scene scene_;
  Eigen::Isometry3d camera_ = Eigen::Isometry3d::Identity();
  PinholeIntrinsics intrinsics_;
};

}  // namespace

TEST_F(RendererFixture, KnownBoxAppearsWhereItIsWithinAMillimetrePlusNoise)
{
  for (double noise : {0.0, 0.002}) {
    SCOPED_TRACE("noise " + std::to_string(noise));
    RenderOptions opt;
    opt.noise_stddev = noise;
    opt.seed = 7;
    const DepthFrame f = DepthRenderer(scene_).render(intrinsics_, camera_, opt);
    ASSERT_EQ(f.points.size(), 160u * 120u);
    // The box spans scene y in [-0.25, 0.35] and z in [-0.22, 0.18]: optical x in [-0.35, 0.25],
    // optical y in [-0.18, 0.22], at depth 1.2.
    int inside = 0;
    for (int v = 0; v < 120; ++v) {
      for (int u = 0; u < 160; ++u) {
        const Eigen::Vector3f & p = f.points[static_cast<std::size_t>(v * 160 + u)];
        const double x = (u - 80.0) * 1.2 / 300.0;
        const double y = (v - 60.0) * 1.2 / 310.0;
        const bool on_box = x > -0.35 + 0.01 && x < 0.25 - 0.01 && y > -0.18 + 0.01 && y < 0.22 - 0.01;
        const bool off_box = x < -0.35 - 0.01 || x > 0.25 + 0.01 || y < -0.18 - 0.01 || y > 0.22 + 0.01;
        if (on_box) {
          ++inside;
          ASSERT_TRUE(std::isfinite(p.z())) << u << "," << v;
          // Quantisation to whole millimetres, plus five sigma of the noise.
          EXPECT_NEAR(p.z(), 1.2, 0.0005 + 1e-6 + 5 * noise);
          EXPECT_NEAR(p.x(), (u - 80.0) * p.z() / 300.0, 1e-6);
          EXPECT_NEAR(p.y(), (v - 60.0) * p.z() / 310.0, 1e-6);
          // Back in the scene frame the point lies on the box's near face.
          const Eigen::Vector3d s = camera_ * p.cast<double>();
          EXPECT_NEAR(s.x(), 1.2, 0.001 + 5 * noise);
        } else if (off_box) {
          EXPECT_TRUE(std::isnan(p.z())) << u << "," << v;
          EXPECT_EQ(f.depth_mm[static_cast<std::size_t>(v * 160 + u)], 0);
        }
      }
    }
    EXPECT_GT(inside, 2000);
  }
}

TEST_F(RendererFixture, DepthImageAndCloudAgreePixelByPixel)
{
  RenderOptions opt;
  opt.noise_stddev = 0.003;
  opt.with_color = true;
  const DepthFrame f = DepthRenderer(scene_).render(intrinsics_, camera_, opt);
  ASSERT_EQ(f.depth_mm.size(), f.points.size());
  ASSERT_EQ(f.rgb.size(), f.points.size() * 3);
  for (std::size_t i = 0; i < f.points.size(); ++i) {
    const int u = static_cast<int>(i % 160);
    const int v = static_cast<int>(i / 160);
    const std::uint16_t d = f.depth_mm[i];
    if (d == 0) {
      EXPECT_TRUE(std::isnan(f.points[i].z()));
      continue;
    }
    // What a consumer back-projecting the depth image computes.
    const float z = static_cast<float>(d) / 1000.0f;
    EXPECT_FLOAT_EQ(f.points[i].z(), z);
    EXPECT_NEAR(f.points[i].x(), (u - 80.0) * z / 300.0, 1e-6);
    EXPECT_NEAR(f.points[i].y(), (v - 60.0) * z / 310.0, 1e-6);
    // The red box is the only thing hit.
    EXPECT_GT(f.rgb[i * 3], f.rgb[i * 3 + 1]);
  }
}

TEST_F(RendererFixture, NoiseIsSeededPerFrame)
{
  RenderOptions opt;
  opt.noise_stddev = 0.005;
  opt.seed = 42;
  const DepthRenderer r(scene_);
  const DepthFrame a = r.render(intrinsics_, camera_, opt);
  const DepthFrame b = r.render(intrinsics_, camera_, opt);
  opt.frame_index = 1;
  const DepthFrame c = r.render(intrinsics_, camera_, opt);
  EXPECT_EQ(a.depth_mm, b.depth_mm);
  EXPECT_NE(a.depth_mm, c.depth_mm);
  // The noise has about the configured spread.
  double sum = 0;
  double sq = 0;
  int n = 0;
  for (auto d : a.depth_mm) {
    if (d) {
      sum += d - 1200.0;
      sq += (d - 1200.0) * (d - 1200.0);
      ++n;
    }
  }
  ASSERT_GT(n, 1000);
  EXPECT_NEAR(sum / n, 0.0, 0.5);
  EXPECT_NEAR(std::sqrt(sq / n), 5.0, 0.5);
}

TEST_F(RendererFixture, RangeLimitsAndInvalidIntrinsics)
{
  RenderOptions opt;
  opt.max_range = 1.0;
  const DepthFrame far = DepthRenderer(scene_).render(intrinsics_, camera_, opt);
  for (auto d : far.depth_mm) {
    EXPECT_EQ(d, 0);
  }
  opt = RenderOptions();
  opt.min_range = 1.5;
  const DepthFrame near = DepthRenderer(scene_).render(intrinsics_, camera_, opt);
  for (auto d : near.depth_mm) {
    EXPECT_EQ(d, 0);
  }
  PinholeIntrinsics bad = intrinsics_;
  bad.fx = 0;
  EXPECT_TRUE(DepthRenderer(scene_).render(bad, camera_, RenderOptions()).points.empty());
}

TEST_F(RendererFixture, TransformValidPointsDropsMissesAndMovesFrames)
{
  const DepthFrame f = DepthRenderer(scene_).render(intrinsics_, camera_, RenderOptions());
  const auto pts = transformValidPoints(f, camera_);
  std::size_t valid = 0;
  for (auto d : f.depth_mm) {
    valid += d ? 1 : 0;
  }
  ASSERT_EQ(pts.size(), valid);
  for (const auto & p : pts) {
    EXPECT_NEAR(p.x(), 1.2, 0.001);
  }
}
