// The simulator poses the arm camera with forward kinematics from the DH table; the node uses the
// planning core's kinematics on the URDF. Both must put the flange at the same place, or the arm
// camera's picture would come from somewhere the node does not expect.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <velmarin_arm_planning_core/manipulator_plan_scene.hpp>

#include "velmarin_arm_sim/dh_kinematics.hpp"
#include "velmarin_arm_sim/sim_config.hpp"

TEST(ArmCameraKinematics, DhTableAndPlanningCoreAgreeOnTheFlangeAndJointOrder)
{
  const velmarin_arm_sim::DhTable dh = velmarin_arm_sim::loadDhTable(
    std::string(SAMPLE_DESCRIPTION_DIR) + "/config/dh_table.yaml");
  velmarin_arm_planning_core::ManipulatorPlanScene scene(
    SAMPLE_DESCRIPTION_DIR, "urdf/rm_arm.urdf", "srdf/rm_arm.srdf", "arm", 0.01, 0.01,
    "tool_link", dh.rows());
  ASSERT_EQ(scene.getDof(), 6);

  // Joint states carry the joints in the planned order, which the node reads by index.
  std::vector<std::string> planned;
  scene.getPlanedJointNames(planned);
  EXPECT_EQ(planned, velmarin_arm_sim::loadDriverConfig({}, "").joint_names);

  std::mt19937 rng(20261214);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  for (int k = 0; k < 200; ++k) {
    std::vector<double> q(6);
    for (double & v : q) {
      v = angle(rng);
    }
    SCOPED_TRACE(::testing::PrintToString(q));
    Eigen::Matrix4d core;
    ASSERT_EQ(scene.forwardKinematics(q, core), 0);
    const Eigen::Matrix4d sim = velmarin_arm_sim::dhForwardKinematics(dh, q).matrix();
    EXPECT_LT((core - sim).cwiseAbs().maxCoeff(), 1e-9);
  }
}
