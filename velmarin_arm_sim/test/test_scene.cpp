#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "velmarin_arm_sim/scene.hpp"

using velmarin_arm_sim::RayHit;
using velmarin_arm_sim::Scene;
using velmarin_arm_sim::SceneError;
using velmarin_arm_sim::Solid;
using velmarin_arm_sim::SolidShape;

namespace
{

Solid makeSolid(SolidShape shape, const Eigen::Vector3d & half, const Eigen::Isometry3d & pose)
{
  Solid s;
  s.name = "s";
  s.shape = shape;
  s.half_extents = half;
  s.pose = pose;
  return s;
}

Eigen::Isometry3d at(double x, double y, double z)
{
  Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
  p.translation() = Eigen::Vector3d(x, y, z);
  return p;
}

}  // namespace

struct RayCase
{
  const char * label;
  SolidShape shape;
  Eigen::Vector3d half;
  Eigen::Isometry3d pose;
  Eigen::Vector3d origin;
  Eigen::Vector3d direction;
  bool hit;
  double t;
  Eigen::Vector3d normal;
};

TEST(SceneIntersect, PrimitivesGiveNearestSurfaceAndNormal)
{
  Eigen::Isometry3d tilted = at(2, 0, 0);
  tilted.rotate(Eigen::AngleAxisd(M_PI / 4, Eigen::Vector3d::UnitZ()));
  Eigen::Isometry3d lying = at(2, 0, 0);
  lying.rotate(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()));  // axis along x
  const RayCase cases[] = {
    {"box face", SolidShape::Box, {0.5, 0.5, 0.5}, at(2, 0, 0), {0, 0, 0}, {1, 0, 0}, true, 1.5, {-1, 0, 0}},
    {"box, unnormalised ray", SolidShape::Box, {0.5, 0.5, 0.5}, at(2, 0, 0), {0, 0, 0}, {2, 0, 0}, true, 0.75, {-1, 0, 0}},
    {"box miss", SolidShape::Box, {0.5, 0.5, 0.5}, at(2, 0, 0), {0, 1, 0}, {1, 0, 0}, false, 0, {}},
    {"box behind", SolidShape::Box, {0.5, 0.5, 0.5}, at(-2, 0, 0), {0, 0, 0}, {1, 0, 0}, false, 0, {}},
    {"box rotated 45 deg: corner first", SolidShape::Box, {0.5, 0.5, 0.5}, tilted, {0, 0, 0}, {1, 0, 0}, true, 2 - std::sqrt(0.5), {}},
    {"sphere", SolidShape::Sphere, {0.3, 0.3, 0.3}, at(0, 0, 1), {0, 0, 0}, {0, 0, 1}, true, 0.7, {0, 0, -1}},
    {"cylinder side", SolidShape::Cylinder, {0.2, 0.2, 0.5}, at(2, 0, 0), {0, 0, 0}, {1, 0, 0}, true, 1.8, {-1, 0, 0}},
    {"cylinder cap from above", SolidShape::Cylinder, {0.2, 0.2, 0.5}, at(0, 0, 0), {0.1, 0, 3}, {0, 0, -1}, true, 2.5, {0, 0, 1}},
    {"cylinder beyond its length", SolidShape::Cylinder, {0.2, 0.2, 0.5}, at(2, 0, 0), {0, 0, 0.6}, {1, 0, 0}, false, 0, {}},
    {"cylinder lying along the ray hits its cap", SolidShape::Cylinder, {0.2, 0.2, 0.5}, lying, {0, 0, 0}, {1, 0, 0}, true, 1.5, {-1, 0, 0}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene;
    scene.addSolid(makeSolid(c.shape, c.half, c.pose));
    RayHit hit;
    const bool got = scene.intersect(c.origin, c.direction, 1e-9, 100.0, hit);
    ASSERT_EQ(got, c.hit);
    if (!got) {
      continue;
    }
    EXPECT_NEAR(hit.t, c.t, 1e-9);
    if (c.normal.norm() > 0) {
      EXPECT_NEAR((hit.normal - c.normal).norm(), 0.0, 1e-9);
    }
  }
}

TEST(SceneIntersect, NearestOfSeveralSolidsAndRangeLimit)
{
  Scene scene;
  Solid far = makeSolid(SolidShape::Box, {0.1, 1, 1}, at(3, 0, 0));
  far.name = "far";
  Solid near = makeSolid(SolidShape::Box, {0.1, 1, 1}, at(2, 0, 0));
  near.name = "near";
  scene.addSolid(far);
  scene.addSolid(near);
  RayHit hit;
  ASSERT_TRUE(scene.intersect({0, 0, 0}, {1, 0, 0}, 1e-9, 100.0, hit));
  EXPECT_EQ(hit.solid->name, "near");
  EXPECT_NEAR(hit.t, 1.9, 1e-12);
  EXPECT_FALSE(scene.intersect({0, 0, 0}, {1, 0, 0}, 1e-9, 1.5, hit));
}

TEST(SceneYaml, CompoundObjectsExpandIntoPrimitives)
{
  const Scene scene = Scene::fromYamlString(R"(
objects:
  - {type: floor, height: -0.3}
  - {type: chair, name: chair, position: [-0.7, 0.2, -0.3], seat_height: 0.45}
  - {type: toilet, name: closed, position: [-1.0, -0.8, -0.3], lid_angle: 0.0}
  - {type: toilet, name: open, position: [-1.0, 0.8, -0.3], lid_angle: 1.5707963267948966}
  - {type: garbage, name: can, shape: cylinder, radius: 0.03, length: 0.12, position: [-0.5, 0, -0.24]}
  - {type: wall, name: wall, size: [0.1, 4, 2], position: [-1.6, 0, 0.7]}
)");
  const Solid * seat = scene.find("chair/seat");
  ASSERT_NE(seat, nullptr);
  // Seat top at floor + seat height.
  EXPECT_NEAR(seat->pose.translation().z() + seat->half_extents.z(), 0.15, 1e-12);
  ASSERT_NE(scene.find("chair/back"), nullptr);
  ASSERT_NE(scene.find("can"), nullptr);
  EXPECT_EQ(scene.find("can")->shape, SolidShape::Cylinder);

  // A closed lid lies flat on the bowl; an open one stands upright over the hinge.
  const Solid * closed = scene.find("closed/lid");
  const Solid * open = scene.find("open/lid");
  ASSERT_NE(closed, nullptr);
  ASSERT_NE(open, nullptr);
  const Eigen::Vector3d closed_normal = closed->pose.linear() * Eigen::Vector3d::UnitZ();
  const Eigen::Vector3d open_normal = open->pose.linear() * Eigen::Vector3d::UnitZ();
  EXPECT_NEAR(std::abs(closed_normal.z()), 1.0, 1e-9);
  EXPECT_NEAR(open_normal.z(), 0.0, 1e-9);
  EXPECT_GT(open->pose.translation().z(), closed->pose.translation().z() + 0.1);

  // The floor's top face is at the given height.
  RayHit hit;
  ASSERT_TRUE(scene.intersect({0, 0, 1}, {0, 0, -1}, 1e-9, 10, hit));
  EXPECT_NEAR(1.0 - hit.t, -0.3, 1e-12);
}

TEST(SceneYaml, MalformedDescriptionsNameTheirFault)
{
  struct Case
  {
    const char * text;
    const char * expect;
  };
  const Case cases[] = {
    {"[]", "'objects'"},
    {"objects: {}", "'objects' must be a sequence"},
    {"objects: [{name: x}]", "needs a 'type'"},
    {"objects: [{type: teapot, name: t}]", "unknown type 'teapot'"},
    {"objects: [{type: box, name: b}]", "object 'b': missing 'size'"},
    {"objects: [{type: box, name: b, size: [1, -1, 1]}]", "three positive numbers"},
    {"objects: [{type: box, name: b, size: [1, 1, 1], position: [0, 0]}]", "'position'"},
    {"objects: [{type: cylinder, name: c, radius: 0.1}]", "missing 'length'"},
    {"objects: [{type: garbage, name: g, shape: cone}]", "unknown garbage shape"},
    {"objects: [{type: chair, name: ch, seat_height: 0.01}]", "seat_height"},
    {"objects: [{type: sphere, name: s, radius: abc}]", "object 's'"},
    {"objects: [ {type: box", "not valid YAML"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Scene::fromYamlString(c.text);
      ADD_FAILURE() << "no error";
    } catch (const SceneError & e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
}

TEST(SceneYaml, ShippedSceneLoads)
{
  const Scene scene = Scene::fromYamlFile(std::string(SIM_CONFIG_DIR) + "/scene_default.yaml");
  EXPECT_GT(scene.solids().size(), 10u);
  EXPECT_THROW(Scene::fromYamlFile("/nonexistent/scene.yaml"), SceneError);
}
