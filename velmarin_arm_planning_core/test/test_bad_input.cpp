// Bad input never leads to undefined behaviour: a clear code, and for descriptions a scene with
// zero joints that still answers every call.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <Eigen/Geometry>

#include <pcl/PolygonMesh.h>

#include "test_utils.hpp"

namespace
{

namespace rc = velmarin_arm_planning_core::result_code;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One description that must fail to load: the URDF and SRDF paths, relative to the sample
// description directory, the group name, and a fragment that the log must contain.
struct DescriptionCase
{
  // Becomes the test-name suffix through the generator lambda, so it may hold only letters, digits
  // and underscores.
  const char * name;
  std::string urdf, srdf, group;
  const char * log_text;
};

class BadDescription : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(BadDescription, GivesZeroJointsAndOneErrorLine)
{
  const auto & c = GetParam();
  // Created before the scene, because the checked lines are written while the constructor runs;
  // nothing else runs before the checks.
  test_utils::LogCapture log;
  // Padding and scale are both a valid 0.01, so only the description files or the group can cause
  // the failure.
  ManipulatorPlanScene scene(test_utils::sampleDescriptionDir(), c.urdf, c.srdf, c.group, 0.01,
    0.01, "tool_link", test_utils::sampleDhTable());
  EXPECT_TRUE(log.contains(c.log_text));
  EXPECT_TRUE(log.contains("cannot build the planning scene"));

  std::vector<std::pair<double, double>> limits;
  std::vector<double> v, a;
  std::vector<std::string> names;
  // All three getters return a count of 0, and the outputs, which start empty, stay empty (checked
  // two lines down).
  EXPECT_EQ(scene.getJointLimits(limits), 0);
  EXPECT_EQ(scene.getJointVelAccLimits(v, a), 0);
  EXPECT_EQ(scene.getPlanedJointNames(names), 0);
  EXPECT_TRUE(limits.empty() && v.empty() && names.empty());
  EXPECT_EQ(scene.getRobotBaseLinkName(), "");
  // A well-formed six-value posture, so a missing model is the only thing wrong with the calls
  // that follow.
  const std::vector<double> q(6, 0.0);
  Eigen::Matrix4d pose;
  EXPECT_EQ(scene.forwardKinematics(q, pose), rc::MODEL_NOT_LOADED);
  std::vector<std::vector<double>> solutions;
  EXPECT_EQ(scene.inverseKinematics(Eigen::MatrixXd::Identity(4, 4), solutions),
    rc::MODEL_NOT_LOADED);
  EXPECT_FALSE(scene.isValid(q));
  EXPECT_TRUE(scene.getLinkTransforms(q).empty());
  std::vector<pcl::PolygonMesh> meshes;
  EXPECT_EQ(scene.getLinkPolygonMeshs(q, meshes), rc::MODEL_NOT_LOADED);
  const double size[3] = {0.1, 0.1, 0.1};
  EXPECT_EQ(scene.addAttachedCollisionObjectToLink("box", "link6", {}, Eigen::Matrix4d::Identity(),
    size, 1.0, 0.0), rc::MODEL_NOT_LOADED);
  // Removing from a scene without a model answers 0, just as removing an unknown name does on a
  // loaded scene.
  EXPECT_EQ(scene.removeAttachedCollisionObjectFromLink("box"), 0);
  // The padding setters return nothing; they are called only to show that they run on a scene with
  // zero joints.
  scene.setRobotPadding(0.02);
  scene.recoverRobotPadding();
  EXPECT_EQ(scene.updateWorldOctomap(nullptr), rc::MODEL_NOT_LOADED);
}

// "urdf_not_xml" reaches a YAML file through "srdf/..", so the file exists and reads but does not
// parse. That is why its log text is "URDF" and not "cannot read".
INSTANTIATE_TEST_SUITE_P(Table, BadDescription, ::testing::Values(
    DescriptionCase{"missing_urdf", "urdf/none.urdf", "srdf/rm_arm.srdf", "arm", "cannot read"},
    DescriptionCase{"urdf_not_xml", "srdf/../config/joint_limits.yaml", "srdf/rm_arm.srdf", "arm",
      "URDF"},
    DescriptionCase{"srdf_not_xml", "urdf/rm_arm.urdf", "config/dh_table.yaml", "arm", "SRDF"},
    DescriptionCase{"unknown_group", "urdf/rm_arm.urdf", "srdf/rm_arm.srdf", "legs",
      "no group 'legs'"},
    DescriptionCase{"missing_srdf", "urdf/rm_arm.urdf", "srdf/none.srdf", "arm", "cannot read"}),
  [](const auto & info) {return info.param.name;});

// In each of the four pairs exactly one value is bad, negative or NaN. Each one alone must leave
// the scene with zero degrees of freedom.
TEST(BadDescription, InvalidPaddingOrScale)
{
  for (const auto & [padding, scale] : std::vector<std::pair<double, double>>{
      {-0.01, 0.01}, {NaN, 0.01}, {0.01, -1.0}, {0.01, NaN}})
  {
    ManipulatorPlanScene scene(test_utils::sampleDescriptionDir(), "urdf/rm_arm.urdf",
      "srdf/rm_arm.srdf", "arm", padding, scale, "tool_link", {});
    EXPECT_EQ(scene.getDof(), 0) << padding << " " << scale;
  }
}

struct CallCase
{
  const char * name;
  // Returns int so one table can hold codes, bools and sizes; the bool and size results are cast
  // with int().
  std::function<int(ManipulatorPlanScene &)> call;
  int expected;
};

class BadCall : public ::testing::TestWithParam<CallCase>
{
protected:
  // One scene is shared by every BadCall case, and release() hands ownership to scene_ for
  // TearDownTestSuite. A case that changed the scene would affect later cases; every attach case
  // in the table is one that is expected to fail.
  static void SetUpTestSuite() {scene_ = test_utils::makeSampleScene().release();}
  static void TearDownTestSuite() {delete scene_;}
  static ManipulatorPlanScene * scene_;
};
ManipulatorPlanScene * BadCall::scene_ = nullptr;

TEST_P(BadCall, AnswersWithACode)
{
  EXPECT_EQ(GetParam().call(*scene_), GetParam().expected);
}

/// Flange pose of an ordinary in-limit posture of the sample arm.
Eigen::MatrixXd reachablePose()
{
  Eigen::MatrixXd pose(4, 4);
  pose << -0.17118, -0.60710, 0.77597, 0.00457,
    0.63164, 0.53682, 0.55934, 0.03334,
    -0.75613, 0.58588, 0.29158, 0.77493,
    0, 0, 0, 1;
  // Re-orthonormalise the printed digits.
  Eigen::Matrix3d r = pose.topLeftCorner(3, 3);
  // The quaternion round trip makes the block an exact rotation, so the reference case expects 0
  // and only the deliberate edits below make the pose invalid.
  pose.topLeftCorner(3, 3) = Eigen::Quaterniond(r).normalized().toRotationMatrix();
  return pose;
}

// Uses the all-solutions overload and throws the solutions away; only the result code matters
// here.
int ikAll(ManipulatorPlanScene & s, const Eigen::MatrixXd & pose)
{
  std::vector<std::vector<double>> out;
  return s.inverseKinematics(pose, out);
}

const double kBox[3] = {0.1, 0.1, 0.1};
// The zero middle edge makes the box degenerate.
const double kFlatBox[3] = {0.1, 0.0, 0.1};

INSTANTIATE_TEST_SUITE_P(Table, BadCall, ::testing::Values(
    CallCase{"fk_too_few_joints", [](auto & s) {
        // forwardKinematics accepts both a fixed 4x4 and a dynamic matrix as output; these two
        // cases use one each.
        Eigen::Matrix4d p; return s.forwardKinematics({0.1, 0.2}, p);}, rc::INVALID_ARGUMENT},
    CallCase{"fk_nan", [](auto & s) {
        Eigen::MatrixXd p; return s.forwardKinematics({0, 0, NaN, 0, 0, 0}, p);},
      rc::INVALID_ARGUMENT},
    CallCase{"ik_reference_pose_is_fine", [](auto & s) {return ikAll(s, reachablePose());}, 0},
    CallCase{"ik_3x3", [](auto & s) {return ikAll(s, Eigen::MatrixXd::Identity(3, 3));},
      rc::INVALID_ARGUMENT},
    CallCase{"ik_nan", [](auto & s) {
        Eigen::MatrixXd p = reachablePose(); p(1, 3) = NaN; return ikAll(s, p);},
      rc::INVALID_ARGUMENT},
    CallCase{"ik_scaled_rotation", [](auto & s) {
        // Every rotation column grows to length 1.01 (determinant about 1.0303), so the block is
        // no longer a rotation.
        Eigen::MatrixXd p = reachablePose(); p.topLeftCorner(3, 3) *= 1.01; return ikAll(s, p);},
      rc::INVALID_ARGUMENT},
    CallCase{"ik_mirror", [](auto & s) {
        Eigen::MatrixXd p = reachablePose(); p(2, 2) = -1; return ikAll(s, p);},
      rc::INVALID_ARGUMENT},
    CallCase{"ik_bad_last_row", [](auto & s) {
        // The bottom row must stay 0 0 0 1.
        Eigen::MatrixXd p = reachablePose(); p(3, 0) = 0.5; return ikAll(s, p);},
      rc::INVALID_ARGUMENT},
    CallCase{"ik_single_nan_seed_uses_home", [](auto & s) {
        // A seed of the right size but all NaN is not an error: the single-solution overload still
        // returns 0.
        std::vector<double> q(6, NaN); return s.inverseKinematics(reachablePose(), q);}, 0},
    CallCase{"is_valid_wrong_size", [](auto & s) {return int(s.isValid({0, 0, 0}));}, 0},
    CallCase{"is_valid_inf", [](auto & s) {
        return int(s.isValid({0, 0, 0, 0, 0, std::numeric_limits<double>::infinity()}));}, 0},
    CallCase{"is_valid_outside_limits", [](auto & s) {
        return int(s.isValid({0, 0, 2.7, 0, 0, 0}));}, 0},
    CallCase{"link_transforms_null", [](auto & s) {
        // The cast selects the raw-pointer overload; a null pointer yields no transforms.
        return int(s.getLinkTransforms(static_cast<double *>(nullptr)).size());}, 0},
    CallCase{"link_transforms_nan", [](auto & s) {
        return int(s.getLinkTransforms(std::vector<double>{0, NaN, 0, 0, 0, 0}).size());}, 0},
    CallCase{"meshes_wrong_size", [](auto & s) {
        std::vector<pcl::PolygonMesh> m; return s.getLinkPolygonMeshs({0.0}, m);},
      rc::INVALID_ARGUMENT},
    CallCase{"attach_null_size", [](auto & s) {
        return s.addAttachedCollisionObjectToLink("b", "link6", {}, Eigen::Matrix4d::Identity(),
        nullptr, 1.0, 0.0);}, rc::INVALID_ARGUMENT},
    CallCase{"attach_zero_edge", [](auto & s) {
        return s.addAttachedCollisionObjectToLink("b", "link6", {}, Eigen::Matrix4d::Identity(),
        kFlatBox, 1.0, 0.0);}, rc::INVALID_ARGUMENT},
    CallCase{"attach_unknown_link", [](auto & s) {
        // A name that is not a link gets UNKNOWN_NAME, kept apart from malformed arguments.
        return s.addAttachedCollisionObjectToLink("b", "hand", {}, Eigen::Matrix4d::Identity(),
        kBox, 1.0, 0.0);}, rc::UNKNOWN_NAME},
    CallCase{"attach_negative_padding", [](auto & s) {
        return s.addAttachedCollisionObjectToLink("b", "link6", {}, Eigen::Matrix4d::Identity(),
        kBox, 1.0, -0.1);}, rc::INVALID_ARGUMENT},
    CallCase{"end_effector_missing_mesh", [](auto & s) {
        return s.addAttachedEndEffectorToLink("e", "link6", {}, Eigen::Matrix4d::Identity(),
        "package://rm_description/meshes/tool/none.stl", 1.0, 0.0);}, rc::MESH_NOT_FOUND},
    CallCase{"end_effector_not_a_mesh", [](auto & s) {
        // A file that exists but is no mesh gives MESH_LOAD_FAILED, while a missing file (previous
        // case) gives MESH_NOT_FOUND.
        return s.addAttachedEndEffectorToLink("e", "link6", {}, Eigen::Matrix4d::Identity(),
        "package://rm_description/config/dh_table.yaml", 1.0, 0.0);}, rc::MESH_LOAD_FAILED},
    CallCase{"remove_unknown_is_fine", [](auto & s) {
        return s.removeAttachedCollisionObjectFromLink("never_attached");}, 0}),
  [](const auto & info) {return info.param.name;});

TEST(BadPadding, InvalidPaddingIsIgnored)
{
  // 0.01 is the configured robot padding that the rejected calls must leave in place.
  auto scene = test_utils::makeSampleScene(0.01);
  scene->setRobotPadding(NaN);
  scene->setRobotPadding(-1.0);
  scene->setGripperPadding(std::numeric_limits<double>::infinity());
  // An exact comparison holds because both rejected values leave the stored padding untouched.
  EXPECT_EQ(scene->getRobotPadding(), 0.01);
  // The gripper padding starts at 0, and an infinite value does not replace it.
  EXPECT_EQ(scene->getGripperPadding(), 0.0);
}

}  // namespace
