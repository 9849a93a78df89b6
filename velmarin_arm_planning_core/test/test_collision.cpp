// Collision truth table on the sample arm: self-collision, the world octree, paddings, attached
// boxes and end effectors with their touch links.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <random>
#include <set>
#include <thread>

#include <octomap/OcTree.h>

#include "../src/scene_impl.hpp"
#include "test_utils.hpp"

namespace
{

using Vec3 = Eigen::Vector3d;
const std::vector<double> kHome(6, 0.0);
const std::vector<double> kFolded{0, 0, 2.6, 0, 2.2, 0};    // hand folded onto the upper arm
const std::vector<double> kWristBent{0, 0, 0, 0, 2.2, 0};  // camera a few mm from the forearm
const char * kGripper = "package://rm_description/meshes/tool/gripper.stl";

Eigen::Matrix4d translation(double x, double y, double z)
{
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.topRightCorner<3, 1>() = Vec3(x, y, z);
  return t;
}

struct CollisionCase
{
  const char * name;
  double robot_padding;
  std::function<void(ManipulatorPlanScene &)> setup;
  std::vector<double> joints;
  bool valid;
};

class CollisionTruthTable : public ::testing::TestWithParam<CollisionCase> {};

TEST_P(CollisionTruthTable, IsValidAnswers)
{
  const auto & c = GetParam();
  auto scene = test_utils::makeSampleScene(c.robot_padding, 0.0);
  ASSERT_EQ(scene->getDof(), 6);
  if (c.setup) {
    c.setup(*scene);
  }
  EXPECT_EQ(scene->isValid(c.joints), c.valid);
}

// A box of octree cells 5 mm beside the forearm (link4 is a 4 cm radius cylinder, z 0.69-0.84).
void boxBesideForearm(ManipulatorPlanScene & s)
{
  s.updateWorldOctomap(test_utils::makeBoxOctree(Vec3(0.045, -0.02, 0.72), Vec3(0.08, 0.02, 0.78)));
}
// The same box reaching into the forearm.
void boxInForearm(ManipulatorPlanScene & s)
{
  s.updateWorldOctomap(test_utils::makeBoxOctree(Vec3(0.03, -0.02, 0.72), Vec3(0.08, 0.02, 0.78)));
}
// Cells 1.5 cm beside the gripper palm (on the side away from the camera).
void cellsBesideGripper(ManipulatorPlanScene & s)
{
  s.addAttachedEndEffectorToLink("end_effector", "link6", {"link5", "link6"},
    Eigen::Matrix4d::Identity(), kGripper, 1.0, 0.0);
  s.updateWorldOctomap(test_utils::makeBoxOctree(Vec3(-0.07, -0.01, 0.99), Vec3(-0.055, 0.01, 1.02)));
}
// A 10 cm box held at the tool point, and cells inside it above the fingers.
void heldBoxInCells(ManipulatorPlanScene & s)
{
  const double size[3] = {0.1, 0.1, 0.1};
  s.addAttachedCollisionObjectToLink("grab_object", "tool_link", {"tool_link", "link5"},
    Eigen::Matrix4d::Identity(), size, 1.0, 0.0);
  s.updateWorldOctomap(test_utils::makeBoxOctree(Vec3(0.0, -0.01, 1.10), Vec3(0.02, 0.01, 1.12)));
}
// A box hung from the tool point down around the wrist (link5).
void boxAroundWrist(ManipulatorPlanScene & s, std::set<std::string> touch)
{
  const double size[3] = {0.05, 0.05, 0.05};
  s.addAttachedCollisionObjectToLink("grab_object", "tool_link", touch,
    translation(0, 0, -0.2), size, 1.0, 0.0);
}

INSTANTIATE_TEST_SUITE_P(SampleArm, CollisionTruthTable, ::testing::Values(
    CollisionCase{"home_is_free", 0.01, nullptr, kHome, true},
    CollisionCase{"folded_elbow_hits_itself", 0.0, nullptr, kFolded, false},
    CollisionCase{"bent_wrist_free_without_padding", 0.0, nullptr, kWristBent, true},
    CollisionCase{"bent_wrist_collides_with_padding", 0.01, nullptr, kWristBent, false},
    CollisionCase{"cells_beside_link_free_without_padding", 0.0, boxBesideForearm, kHome, true},
    CollisionCase{"cells_beside_link_collide_with_padding", 0.01, boxBesideForearm, kHome, false},
    CollisionCase{"cells_in_link_collide", 0.0, boxInForearm, kHome, false},
    CollisionCase{"cells_elsewhere_after_moving_away", 0.01, boxInForearm,
      std::vector<double>{1.5, 0.8, 0.8, 0, 0.5, 0}, true},
    CollisionCase{"null_octree_clears_the_world", 0.0, [](ManipulatorPlanScene & s) {
        boxInForearm(s);
        s.updateWorldOctomap(nullptr);
      }, kHome, true},
    CollisionCase{"new_octree_replaces_the_old", 0.0, [](ManipulatorPlanScene & s) {
        boxInForearm(s);
        s.updateWorldOctomap(test_utils::makeBoxOctree(Vec3(0.5, 0.5, 0.0), Vec3(0.6, 0.6, 0.1)));
      }, kHome, true},
    CollisionCase{"gripper_free_without_gripper_padding", 0.0, cellsBesideGripper, kHome, true},
    CollisionCase{"gripper_collides_with_gripper_padding", 0.0, [](ManipulatorPlanScene & s) {
        cellsBesideGripper(s);
        s.setGripperPadding(0.02);
      }, kHome, false},
    CollisionCase{"end_effector_removed", 0.0, [](ManipulatorPlanScene & s) {
        cellsBesideGripper(s);
        s.setGripperPadding(0.02);
        s.removeAttachedCollisionObjectFromLink("end_effector");
      }, kHome, true},
    CollisionCase{"held_box_hits_cells", 0.0, heldBoxInCells, kHome, false},
    CollisionCase{"held_box_removed", 0.0, [](ManipulatorPlanScene & s) {
        heldBoxInCells(s);
        s.removeAttachedCollisionObjectFromLink("grab_object");
      }, kHome, true},
    CollisionCase{"unknown_removal_changes_nothing", 0.0, [](ManipulatorPlanScene & s) {
        heldBoxInCells(s);
        s.removeAttachedCollisionObjectFromLink("garbage");
      }, kHome, false},
    CollisionCase{"held_box_touching_wrist_without_touch_link", 0.0,
      [](ManipulatorPlanScene & s) {boxAroundWrist(s, {"tool_link"});}, kHome, false},
    CollisionCase{"held_box_touching_wrist_allowed_by_touch_link", 0.0,
      [](ManipulatorPlanScene & s) {boxAroundWrist(s, {"tool_link", "link5", "link4"});}, kHome,
      true},
    CollisionCase{"box_fixed_to_base_hit_by_arm", 0.0, [](ManipulatorPlanScene & s) {
        const double size[3] = {0.2, 0.2, 0.2};
        s.addAttachedCollisionObjectToLink("garbage", "base_link", {"base_link"},
        translation(0.0, 0.0, 1.0), size, 1.0, 0.0);
      }, kHome, false},
    CollisionCase{"box_fixed_to_base_ignores_the_octree", 0.0, [](ManipulatorPlanScene & s) {
        const double size[3] = {0.2, 0.2, 0.2};
        // The object's own cloud points are in the octree; they must not block every state.
        s.addAttachedCollisionObjectToLink("garbage", "base_link", {"base_link"},
        translation(0.5, 0.0, 0.1), size, 1.0, 0.01);
        s.updateWorldOctomap(test_utils::makeBoxOctree(Vec3(0.45, -0.05, 0.05),
        Vec3(0.55, 0.05, 0.15)));
      }, kHome, true}),
  [](const auto & info) {return info.param.name;});

TEST(Paddings, RecoverRestoresTheConfiguredPadding)
{
  auto scene = test_utils::makeSampleScene(0.01, 0.0);
  EXPECT_FALSE(scene->isValid(kWristBent));
  scene->setRobotPadding(0.0);
  EXPECT_TRUE(scene->isValid(kWristBent));
  EXPECT_EQ(scene->getRobotPadding(), 0.0);
  scene->recoverRobotPadding();
  EXPECT_EQ(scene->getRobotPadding(), 0.01);
  EXPECT_FALSE(scene->isValid(kWristBent));
}

// A planning query checks against a snapshot: what changes in the scene afterwards (octree,
// padding, attached objects) must not reach it, and the snapshot must not change the scene.
TEST(Snapshot, KeepsTheSceneAsItWasWhenTaken)
{
  auto scene = test_utils::makeSampleScene(0.0, 0.0);
  const auto snapshot = scene->impl().snapshot();
  ASSERT_NE(snapshot, nullptr);
  const auto radii = snapshot->sweepRadii();
  boxBesideForearm(*scene);
  scene->setRobotPadding(0.01);
  EXPECT_FALSE(scene->isValid(kHome));
  EXPECT_FALSE(scene->isValid(kWristBent));
  EXPECT_TRUE(snapshot->isValid(kHome));
  EXPECT_TRUE(snapshot->isValid(kWristBent));
  EXPECT_EQ(snapshot->sweepRadii(), radii);

  // And the other way round: a snapshot of the obstructed scene stays obstructed.
  const auto obstructed = scene->impl().snapshot();
  scene->updateWorldOctomap(nullptr);
  scene->setRobotPadding(0.0);
  EXPECT_TRUE(scene->isValid(kHome));
  EXPECT_FALSE(obstructed->isValid(kHome));
  EXPECT_FALSE(obstructed->isValid(kWristBent));
}

TEST(Scale, EnlargesEveryLink)
{
  // 5 % larger links reach the cells 5 mm beside the forearm (4 cm radius + 5 % = 4.2 cm, plus
  // 4 mm padding = 4.6 cm > 4.5 cm), where 0 % with the same padding does not.
  for (const auto & [scale, valid] : std::vector<std::pair<double, bool>>{{0.0, true}, {0.05, false}})
  {
    auto scene = test_utils::makeSampleScene(0.004, scale);
    boxBesideForearm(*scene);
    EXPECT_EQ(scene->isValid(kHome), valid) << "scale " << scale;
  }
}

TEST(Concurrency, ParallelChecksAgreeWithSerialOnes)
{
  auto scene = test_utils::makeSampleScene(0.01, 0.01);
  scene->updateWorldOctomap(test_utils::makeBoxOctree(Vec3(0.2, -0.3, 0.2), Vec3(0.3, 0.3, 0.5)));
  std::mt19937 rng(8);
  std::vector<std::vector<double>> states;
  std::vector<bool> serial;
  for (int i = 0; i < 400; ++i) {
    states.push_back(test_utils::randomJoints(*scene, rng));
    serial.push_back(scene->isValid(states.back()));
  }
  std::vector<std::future<std::vector<bool>>> workers;
  for (int t = 0; t < 4; ++t) {
    workers.push_back(std::async(std::launch::async, [&] {
        std::vector<bool> answers;
        for (const auto & q : states) {
          answers.push_back(scene->isValid(q));
        }
        return answers;
      }));
  }
  for (auto & w : workers) {
    EXPECT_EQ(w.get(), serial);
  }
  // Both outcomes occur, so the comparison means something.
  EXPECT_NE(std::count(serial.begin(), serial.end(), true), 0);
  EXPECT_NE(std::count(serial.begin(), serial.end(), false), 0);
}

struct MarginCase
{
  test_utils::PlanningScene scene;
  bool gripper;  ///< with the gripper mesh attached to the flange
};

class Margins : public ::testing::TestWithParam<MarginCase> {};

// A state's margin is a promise: the robot may move by less than it from the state with no
// collision possible. From free states, each joint is turned by as much as the margin allows,
// and straight motions towards colliding states are checked every 0.5 mm of robot-point motion
// up to the margin: every state reached is free. The sign answers like the plain check.
TEST_P(Margins, NoCollisionWithinTheMargin)
{
  const auto & c = GetParam();
  auto scene = test_utils::makeSampleScene(0.01, 0.01);
  scene->updateWorldOctomap(test_utils::planningSceneOctree(c.scene));
  if (c.gripper) {
    ASSERT_EQ(scene->addAttachedEndEffectorToLink("gripper", "link6", {"link5", "link6"},
      Eigen::Matrix4d::Identity(), kGripper, 1.0, 0.005), 0);
  }
  const auto snapshot = scene->impl().snapshot();
  const auto radii = snapshot->sweepRadii();
  std::vector<std::pair<double, double>> limits;
  scene->getJointLimits(limits);
  std::mt19937 rng(21);
  int free_states = 0, with_margin = 0;
  for (int i = 0; i < 300; ++i) {
    const auto q = test_utils::randomJoints(*scene, rng);
    const double margin = snapshot->validMargin(q);
    ASSERT_EQ(margin >= 0.0, snapshot->isValid(q)) << "state " << i;
    free_states += margin >= 0.0;
    if (margin <= 0.0) {
      continue;
    }
    ++with_margin;
    // The whole allowance spent on one joint, either way (a joint near its limit stops there).
    for (size_t j = 0; j < q.size(); ++j) {
      for (const double sign : {-1.0, 1.0}) {
        std::vector<double> p = q;
        p[j] += sign * margin * (1.0 - 1e-9) / radii[j];
        p[j] = std::clamp(p[j], limits[j].first, limits[j].second);
        ASSERT_TRUE(snapshot->isValid(p)) << "state " << i << ", margin " << margin <<
          " m, joint " << j << " turned by " << (p[j] - q[j]) << " rad";
      }
    }
    std::vector<double> target;
    do {
      target = test_utils::randomJoints(*scene, rng);
    } while (snapshot->isValid(target));
    double sweep = 0.0;
    for (size_t j = 0; j < q.size(); ++j) {
      sweep += radii[j] * std::abs(target[j] - q[j]);
    }
    // Fractions of the motion that move no point by more than the margin.
    const double reach = std::min(1.0, margin / sweep);
    const int steps = static_cast<int>(std::ceil(reach * sweep / 0.0005));
    for (int k = 1; k <= steps; ++k) {
      const double t = reach * k / steps * (1.0 - 1e-9);
      std::vector<double> p(q.size());
      for (size_t j = 0; j < q.size(); ++j) {
        p[j] = q[j] + t * (target[j] - q[j]);
      }
      ASSERT_TRUE(snapshot->isValid(p)) << "state " << i << ", margin " << margin <<
        " m, collision after " << t * sweep << " m";
    }
  }
  // Not a vacuous pass: the scene has free states, and margins to test.
  EXPECT_GT(with_margin, free_states / 10);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Margins, ::testing::Values(
    MarginCase{test_utils::PlanningScene::EMPTY, true},
    MarginCase{test_utils::PlanningScene::TABLE, false},
    MarginCase{test_utils::PlanningScene::SHELF, true},
    MarginCase{test_utils::PlanningScene::SLOT, false},
    MarginCase{test_utils::PlanningScene::SLOT, true}),
  [](const auto & info) {
    return std::string(test_utils::planningSceneName(info.param.scene)) +
    (info.param.gripper ? "_gripper" : "");
  });

}  // namespace
