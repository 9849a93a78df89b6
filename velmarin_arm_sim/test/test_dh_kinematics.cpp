#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "velmarin_arm_sim/dh_kinematics.hpp"

using velmarin_arm_sim::DhTable;
using velmarin_arm_sim::dhForwardKinematics;
using velmarin_arm_sim::parseDhTable;

TEST(DhKinematics, PlanarTwoLinkArmByHand)
{
  // Two parallel z axes 0.5 m apart, then a flange 0.3 m further along the second link's x.
  DhTable t;
  t.alpha = {0.0, 0.0, 0.0};
  t.a = {0.0, 0.5, 0.3};
  t.d = {0.1, 0.0, 0.0};
  t.theta_offset = {0.0, 0.0, 0.0};
  struct Case
  {
    double q1;
    double q2;
  };
  for (const Case c : {Case{0, 0}, Case{M_PI / 2, 0}, Case{0.3, -1.1}, Case{-2.0, 2.5}}) {
    SCOPED_TRACE(std::to_string(c.q1) + " " + std::to_string(c.q2));
    const Eigen::Isometry3d p = dhForwardKinematics(t, {c.q1, c.q2, 0.0});
    const Eigen::Vector3d expect(0.5 * std::cos(c.q1) + 0.3 * std::cos(c.q1 + c.q2),
      0.5 * std::sin(c.q1) + 0.3 * std::sin(c.q1 + c.q2), 0.1);
    EXPECT_NEAR((p.translation() - expect).norm(), 0.0, 1e-12);
    EXPECT_NEAR(std::atan2(p.linear()(1, 0), p.linear()(0, 0)),
      std::remainder(c.q1 + c.q2, 2 * M_PI), 1e-12);
  }
}

TEST(DhKinematics, AlphaTwistsAndOffsetsApply)
{
  DhTable t;
  t.alpha = {0.0, -M_PI / 2};
  t.a = {0.0, 0.0};
  t.d = {0.2, 0.0};
  t.theta_offset = {0.0, -M_PI / 2};
  // Joint 2 turns about the base's y axis after the -90 deg twist; its offset turns its x down.
  const Eigen::Isometry3d p = dhForwardKinematics(t, {0.0, 0.0});
  EXPECT_NEAR((p.translation() - Eigen::Vector3d(0, 0, 0.2)).norm(), 0.0, 1e-12);
  EXPECT_NEAR((p.linear() * Eigen::Vector3d::UnitZ() - Eigen::Vector3d(0, 1, 0)).norm(), 0.0, 1e-12);
  EXPECT_NEAR((p.linear() * Eigen::Vector3d::UnitX() - Eigen::Vector3d(0, 0, 1)).norm(), 0.0, 1e-12);
}

TEST(DhKinematics, ParsesTheAcceptedForms)
{
  const char * forms[] = {
    "{alpha: [0, 1], a: [2, 3], d: [4, 5], theta: [6, 7]}",
    "{dh: {alpha: [0, 1], a: [2, 3], d: [4, 5], theta_offset: [6, 7]}}",
    "[[0, 1], [2, 3], [4, 5], [6, 7]]",
    "{dh_paras_1: [0, 1], dh_paras_2: [2, 3], dh_paras_3: [6, 7], dh_paras_4: [4, 5]}",
  };
  for (const char * text : forms) {
    SCOPED_TRACE(text);
    const DhTable t = parseDhTable(text);
    EXPECT_EQ(t.rows(), (std::vector<std::vector<double>>{{0, 1}, {2, 3}, {4, 5}, {6, 7}}));
  }
  const char * bad[] = {
    "{alpha: [0, 1], a: [2], d: [4, 5], theta: [6, 7]}",
    "{alpha: [], a: [], d: [], theta: []}",
    "[[0], [1], [2]]",
    "{alpha: [0], a: [0], d: [0]}",
    "42",
    "{dh_paras_1: [0, 1], dh_paras_2: [2, 3], dh_paras_3: [6, 7]}",
  };
  for (const char * text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parseDhTable(text), std::runtime_error);
  }
}

TEST(DhKinematics, SampleArmTableMatchesItsDescription)
{
  // The sample arm points straight up at zero joints: flange 0.24 + 0.30 + 0.30 + 0.10 m above
  // the base, frames parallel to the base.
  const DhTable t = velmarin_arm_sim::loadDhTable(SAMPLE_DH_TABLE);
  ASSERT_EQ(t.joints(), 6u);
  const Eigen::Isometry3d home = dhForwardKinematics(t, std::vector<double>(6, 0.0));
  EXPECT_NEAR((home.translation() - Eigen::Vector3d(0, 0, 0.94)).norm(), 0.0, 1e-9);
  EXPECT_TRUE(home.linear().isApprox(Eigen::Matrix3d::Identity(), 1e-9));
  // Joint 1 turns everything about the vertical; joint 2 tips the upper arm about y.
  const Eigen::Isometry3d bent = dhForwardKinematics(t, {0.0, M_PI / 2, 0, 0, 0, 0});
  EXPECT_NEAR((bent.translation() - Eigen::Vector3d(0.70, 0, 0.24)).norm(), 0.0, 1e-9);
  const Eigen::Isometry3d turned = dhForwardKinematics(t, {M_PI / 2, M_PI / 2, 0, 0, 0, 0});
  EXPECT_NEAR((turned.translation() - Eigen::Vector3d(0, 0.70, 0.24)).norm(), 0.0, 1e-9);
}

TEST(DhKinematics, ArmSolidsFollowTheChain)
{
  // Rays aimed at the sample arm's chain from 1 m away meet its surface one radius short of the
  // chain; rays past the flange or beside the bent arm meet nothing.
  const DhTable t = velmarin_arm_sim::loadDhTable(SAMPLE_DH_TABLE);
  const double r = 0.04;
  struct Ray
  {
    const char * label;
    std::vector<double> joints;
    Eigen::Vector3d origin;
    Eigen::Vector3d direction;
    double expected_t;  // negative: no hit
  };
  const std::vector<double> home(6, 0.0);
  const std::vector<double> bent = {0.0, M_PI / 2, 0, 0, 0, 0};
  const std::vector<Ray> rays = {
    {"upright, base column", home, {1.0, 0, 0.10}, {-1, 0, 0}, 1.0 - r},
    {"upright, upper arm", home, {0, -1.0, 0.40}, {0, 1, 0}, 1.0 - r},
    {"upright, forearm", home, {1.0, 0, 0.70}, {-1, 0, 0}, 1.0 - r},
    {"upright, wrist", home, {1.0, 0, 0.90}, {-1, 0, 0}, 1.0 - r},
    {"upright, above the flange", home, {0, 0, 2.0}, {0, 0, -1}, 2.0 - 0.94 - r},
    {"upright, past the flange sphere", home, {1.0, 0, 0.94 + 1.5 * r}, {-1, 0, 0}, -1},
    {"bent, down onto the upper arm", bent, {0.35, 0, 1.24}, {0, 0, -1}, 1.0 - r},
    {"bent, down onto the wrist", bent, {0.65, 0, 1.24}, {0, 0, -1}, 1.0 - r},
    {"bent, beyond the flange", bent, {0.70 + 1.5 * r, 0, 1.24}, {0, 0, -1}, -1},
    {"bent, where the upright arm was", bent, {1.0, 0, 0.70}, {-1, 0, 0}, -1},
  };
  for (const Ray & ray : rays) {
    SCOPED_TRACE(ray.label);
    velmarin_arm_sim::Scene scene;
    for (auto & solid : velmarin_arm_sim::dhArmSolids(t, ray.joints, r)) {
      scene.addSolid(std::move(solid));
    }
    velmarin_arm_sim::RayHit hit;
    const bool met = scene.intersect(ray.origin, ray.direction, 0.0, 10.0, hit);
    if (ray.expected_t < 0) {
      EXPECT_FALSE(met) << "hit at " << hit.t;
    } else {
      ASSERT_TRUE(met);
      EXPECT_NEAR(hit.t, ray.expected_t, 1e-9);
    }
  }
  EXPECT_TRUE(velmarin_arm_sim::dhArmSolids(t, home, 0.0).empty());
}
