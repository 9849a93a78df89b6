// End-to-end truth on the planning core's scene of the sample arm: goals found by the searches
// are inside the limits, collision-free and reach the poses they were searched for.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <octomap/octomap.h>

#include "grab_manager/fake_grab_scene.hpp"
#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

namespace
{
std::string sampleDescriptionDir()
{
  if (const char * dir = std::getenv("VELMARIN_SAMPLE_DESCRIPTION")) {
    return dir;
  }
#ifdef SAMPLE_DESCRIPTION_DIR
  return SAMPLE_DESCRIPTION_DIR;
#else
  return "";
#endif
}

Eigen::Vector3d position(const Eigen::Matrix4d & pose) {return pose.block<3, 1>(0, 3);}
Eigen::Matrix3d rotation(const Eigen::Matrix4d & pose) {return pose.block<3, 3>(0, 0);}

constexpr double kPadding = 0.01;
}  // namespace

class SampleArm : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    const std::string dir = sampleDescriptionDir();
    if (dir.empty()) {
      return;
    }
    scene_ = std::make_unique<ManipulatorPlanScene>(
      dir, "urdf/rm_arm.urdf", "srdf/rm_arm.srdf", "arm", kPadding, 0.0, "tool_link",
      std::vector<std::vector<double>>{});
  }
  static void TearDownTestSuite() {scene_.reset();}

  void SetUp() override
  {
    // The sample arm is part of the tree: without it these checks would prove nothing.
    ASSERT_TRUE(scene_ != nullptr) << "no sample arm description (VELMARIN_SAMPLE_DESCRIPTION)";
    ASSERT_EQ(scene_->getDof(), 6);
    scene_->updateWorldOctomap(nullptr);
    scene_->recoverRobotPadding();
    scene_->setGripperPadding(0.0);
    manager_ = std::make_unique<GrabManager>(scene_.get());
    tool_(2, 3) = 0.12;
  }

  // Seeded joint configurations that are collision-free with zero padding.
  std::vector<std::vector<double>> freeConfigurations(int count)
  {
    std::mt19937 rng(20261214);
    std::vector<std::pair<double, double>> limits;
    scene_->getJointLimits(limits);
    std::vector<std::vector<double>> out;
    scene_->setRobotPadding(0.0);
    scene_->setGripperPadding(0.0);
    while (static_cast<int>(out.size()) < count) {
      std::vector<double> q;
      for (const auto & [lo, hi] : limits) {
        q.push_back(std::uniform_real_distribution<double>(0.8 * lo, 0.8 * hi)(rng));
      }
      Eigen::Matrix4d flange;
      scene_->forwardKinematics(q, flange);
      // Keep poses off the base axis and above the floor the arm stands on.
      if (scene_->isValid(q) && std::hypot(flange(0, 3), flange(1, 3)) > 0.15 &&
        flange(2, 3) > 0.0)
      {
        out.push_back(q);
      }
    }
    return out;
  }

  Eigen::Matrix4d toolEnd(const std::vector<double> & q)
  {
    Eigen::Matrix4d flange;
    EXPECT_EQ(scene_->forwardKinematics(q, flange), 0);
    return flange * tool_;
  }

  static std::unique_ptr<ManipulatorPlanScene> scene_;
  std::unique_ptr<GrabManager> manager_;
  Eigen::Matrix4d tool_ = Eigen::Matrix4d::Identity();
};

std::unique_ptr<ManipulatorPlanScene> SampleArm::scene_;

TEST_F(SampleArm, FullGrabSearchReachesAReachableGoalUntilted)
{
  const double box[3] = {0.1, 0.1, 0.1};
  for (const auto & q : freeConfigurations(20)) {
    SCOPED_TRACE(::testing::PrintToString(q));
    const Eigen::Matrix4d goal = toolEnd(q);
    std::vector<double> result;
    Eigen::Matrix4d tool_end;
    ASSERT_EQ(manager_->generateMoveGoalWithTypes(goal, tool_, box, q, TrashType::TRASH_TYPE_3,
      EnvType::PUBLIC_GROUND, result, tool_end), 0);
    EXPECT_EQ(tool_end, goal);
    EXPECT_FALSE(manager_->CheckOutOfRange(result));
    EXPECT_TRUE(scene_->isValid(result));  // under the zero paddings the search left
    const Eigen::Matrix4d reached = toolEnd(result);
    EXPECT_LT((position(reached) - position(goal)).norm(), 1e-6);
    EXPECT_TRUE(rotation(reached).isApprox(rotation(goal), 1e-6));
  }
}

TEST_F(SampleArm, TiltedGoalsReachTheSolvedPoseBelowTheHandedBackOne)
{
  // Under a chair the 30 to 45 degree tilts are solved at the raised height and handed back
  // as solved; elsewhere the hand-back lies 0.02 sin(theta) above the reached pose.
  const double box[3] = {0.1, 0.1, 0.1};
  int found = 0;
  for (const auto & q : freeConfigurations(20)) {
    const Eigen::Matrix4d goal = toolEnd(q);
    for (EnvType env : {EnvType::UNDER_CHAIR, EnvType::PUBLIC_GROUND}) {
      std::vector<double> result;
      Eigen::Matrix4d tool_end;
      if (manager_->generateMoveGoalWithTypes(goal, tool_, box, q, TrashType::TRASH_TYPE_3, env,
        result, tool_end) != 0)
      {
        continue;
      }
      ++found;
      EXPECT_FALSE(manager_->CheckOutOfRange(result));
      EXPECT_TRUE(scene_->isValid(result));
      const Eigen::Matrix4d reached = toolEnd(result);
      EXPECT_TRUE(rotation(reached).isApprox(rotation(tool_end), 1e-6));
      const double gain = tool_end(2, 3) - reached(2, 3);
      EXPECT_LT((position(reached) - position(tool_end)).head<2>().norm(), 1e-6);
      if (env == EnvType::UNDER_CHAIR) {
        EXPECT_NEAR(gain, 0.0, 1e-6);
      } else {
        EXPECT_GE(gain, -1e-6);
        EXPECT_LE(gain, 0.02 * std::sin(45.0 * M_PI / 180.0) + 1e-6);
      }
    }
  }
  EXPECT_GT(found, 0);
}

TEST_F(SampleArm, TransitionAndFollowUpPointsAreFreeAndWithinTheirDistances)
{
  int transitions = 0;
  for (const auto & q : freeConfigurations(12)) {
    SCOPED_TRACE(::testing::PrintToString(q));
    const Eigen::Matrix4d grasp = toolEnd(q);
    std::vector<double> transition;
    const int code = manager_->generateTransitionPoint(q, tool_, transition, grasp(2, 3));
    if (code == 0) {
      ++transitions;
      EXPECT_FALSE(manager_->CheckOutOfRange(transition));
      EXPECT_TRUE(scene_->isValid(transition));  // under the restored padding
      // The solved candidate lies 0.05 to 0.54 m from the grasp; the search may then have
      // turned the wrist (joint 3) back by 5 degrees, which moves the tool end off it.
      std::vector<double> solved = transition;
      solved[3] += 0.08726646259971647;
      bool within = false;
      for (const auto & joints : {transition, solved}) {
        const double distance = (position(toolEnd(joints)) - position(grasp)).norm();
        within = within || (distance >= 0.05 - 1e-6 && distance <= 0.54 + 1e-6);
      }
      EXPECT_TRUE(within);
    } else {
      EXPECT_TRUE(code == -1 || code == -33 || code == -44) << code;
    }

    using Operation =
      int (GrabManager::*)(std::vector<double>, Eigen::Matrix4d, std::vector<double> &);
    for (Operation op : {&GrabManager::generateReleaseTransitionPoint,
        &GrabManager::generateReturnTransitionPoint, &GrabManager::generatePlaceTransitionPoint,
        &GrabManager::generateReleasePoint, &GrabManager::generateReleaseBackPoint})
    {
      std::vector<double> out;
      if (((*manager_).*op)(q, tool_, out) == 0) {
        EXPECT_FALSE(manager_->CheckOutOfRange(out));
        EXPECT_TRUE(scene_->isValid(out));  // under the padding the search left
      }
    }
  }
  EXPECT_GT(transitions, 0);
}

// A limit written to five decimals: the sample arm with joint 6 limited to +-3.14159, 2.65e-6
// short of pi. For a top-down grasp the closed form gives the flipped wrist exactly +-pi; that
// branch is kept, on the limit, and still reaches the pose.
TEST_F(SampleArm, WristLimitWrittenToFiveDecimalsKeepsTheFlippedWristOfTopDownGrasps)
{
  constexpr double kWristLimit = 3.14159;
  test_support::FakeGrabScene five_decimals;
  ASSERT_EQ(scene_->getJointLimits(five_decimals.limits), 6);
  const auto limits = five_decimals.limits;
  five_decimals.limits[5] = {-kWristLimit, kWristLimit};
  five_decimals.ik = [](const Eigen::Matrix4d & target, std::size_t) {
      test_support::FakeGrabScene::IkAnswer answer;
      answer.code = scene_->inverseKinematics(Eigen::MatrixXd(target), answer.solutions);
      return answer;
    };
  GrabManager manager(&five_decimals);

  std::mt19937 rng(20261215);
  std::uniform_real_distribution<double> radius(0.3, 0.5);
  std::uniform_real_distribution<double> azimuth(-1.0, 1.0);
  std::uniform_real_distribution<double> height(0.1, 0.3);
  int on_wrist_limit = 0;
  for (int i = 0; i < 200; ++i) {
    const double r = radius(rng);
    const double a = azimuth(rng);
    Eigen::Matrix4d above = Eigen::Matrix4d::Identity();
    above.block<3, 1>(0, 3) = Eigen::Vector3d(r * std::cos(a), r * std::sin(a), height(rng));
    const Eigen::Matrix4d goal = manager.radialTopDownPose(above);
    SCOPED_TRACE(::testing::PrintToString(position(goal).transpose()));
    // Every branch inside the arm's limits with the wrist up to pi, counted on the scene's own
    // answer.
    std::vector<std::vector<double>> all;
    ASSERT_EQ(scene_->inverseKinematics(Eigen::MatrixXd(goal * tool_.inverse()), all), 0);
    std::size_t up_to_pi = 0;
    for (const auto & q : all) {
      bool inside = std::abs(q[5]) <= M_PI;
      for (std::size_t j = 0; j < 5; ++j) {
        inside = inside && q[j] >= limits[j].first - 1e-9 && q[j] <= limits[j].second + 1e-9;
      }
      up_to_pi += inside ? 1 : 0;
    }
    if (up_to_pi == 0) {
      continue;
    }
    std::vector<std::vector<double>> in_range;
    ASSERT_EQ(manager.solveInRangeIkResults(goal, tool_, in_range), 0);
    EXPECT_EQ(up_to_pi, in_range.size());
    for (const auto & q : in_range) {
      ASSERT_LE(std::abs(q[5]), kWristLimit);
      on_wrist_limit += std::abs(q[5]) == kWristLimit ? 1 : 0;
      // On the limit the tool end, 0.12 m out, moves by the wrist's 2.65e-6 rad at most.
      const Eigen::Matrix4d reached = toolEnd(q);
      EXPECT_LT((position(reached) - position(goal)).norm(), 0.12 * 2.7e-6);
      EXPECT_TRUE(rotation(reached).isApprox(rotation(goal), 2.7e-6));
    }
  }
  EXPECT_GT(on_wrist_limit, 0);
}

TEST_F(SampleArm, RandomPlacePoseLiesInThePlaceArea)
{
  // The tool points straight down 0.42 m in front of the base: every pose of the area, at this
  // height and attitude, has an in-range solution, so whatever the draws the search succeeds.
  const std::vector<double> q = {0.0, 0.9, 1.6, 0.0, 0.64, 0.0};
  const std::vector<double> area = {-0.5, 0.5, 0.3, 0.4};
  std::vector<double> result;
  Eigen::Matrix4d placed;
  ASSERT_EQ(manager_->generateRandomXyOfPose(q, tool_, area, result, placed), 0);
  const double radius = std::hypot(placed(0, 3), placed(1, 3));
  EXPECT_GE(radius, 0.3 - 1e-9);
  EXPECT_LE(radius, 0.4 + 1e-9);
  // Turned about the base axis within the area's angles, at the start's height and attitude.
  const double azimuth = std::atan2(placed(1, 3), placed(0, 3));
  EXPECT_GE(azimuth, -0.5 - 1e-9);
  EXPECT_LE(azimuth, 0.5 + 1e-9);
  const Eigen::Matrix4d start = toolEnd(q);
  EXPECT_NEAR(placed(2, 3), start(2, 3), 1e-9);
  EXPECT_NEAR(placed(2, 2), start(2, 2), 1e-9);
  EXPECT_FALSE(manager_->CheckOutOfRange(result));
  const Eigen::Matrix4d reached = toolEnd(result);
  EXPECT_LT((position(reached) - position(placed)).norm(), 1e-6);
}

TEST_F(SampleArm, ABlockingOctreeExhaustsTheSearches)
{
  // Occupied cells all around the arm's reach: no configuration is free.
  auto tree = std::make_shared<octomap::OcTree>(0.05);
  for (double x = -0.9; x <= 0.9; x += 0.05) {
    for (double y = -0.9; y <= 0.9; y += 0.05) {
      for (double z = -0.3; z <= 1.0; z += 0.05) {
        tree->updateNode(octomap::point3d(static_cast<float>(x), static_cast<float>(y),
          static_cast<float>(z)), true);
      }
    }
  }
  tree->updateInnerOccupancy();
  const auto q = freeConfigurations(1).front();
  manager_->updateSceneOctomap(tree);
  ASSERT_FALSE(scene_->isValid(q)) << "the scene ignores the octree";
  const Eigen::Matrix4d goal = toolEnd(q);
  const double box[3] = {0.1, 0.1, 0.1};
  std::vector<double> result = {5.0};
  Eigen::Matrix4d tool_end;
  EXPECT_EQ(manager_->generateMoveGoalWithTypes(goal, tool_, box, q, TrashType::TRASH_TYPE_3,
    EnvType::PUBLIC_GROUND, result, tool_end), -1);
  EXPECT_EQ(result, std::vector<double>{5.0});
  std::vector<double> transition = {5.0};
  EXPECT_NE(manager_->generateTransitionPoint(q, tool_, transition, goal(2, 3)), 0);
  EXPECT_EQ(transition, std::vector<double>{5.0});
}
