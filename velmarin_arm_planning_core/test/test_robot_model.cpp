// The robot model as the node reads it: limits, names, base link, description text, the DH-table
// check, the numeric fallback for arms without a spherical wrist, and the split flange walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "../src/robot_model.hpp"
#include "test_utils.hpp"
#include "velmarin_arm_planning_core/logging.hpp"

namespace
{

std::string readFile(const std::string & path)
{
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SampleArmModel, LimitsNamesBaseLinkAndDescription)
{
  auto scene = test_utils::makeSampleScene();
  std::vector<std::pair<double, double>> limits{{9, 9}};
  ASSERT_EQ(scene->getJointLimits(limits), 6);
  const std::vector<std::pair<double, double>> expected_limits{
    {-3.1, 3.1}, {-2.2, 2.2}, {-2.6, 2.6}, {-3.1, 3.1}, {-2.2, 2.2}, {-6.2, 6.2}};
  EXPECT_EQ(limits, expected_limits);

  std::vector<double> vmax{1}, amax;
  EXPECT_EQ(scene->getJointVelAccLimits(vmax, amax), 6);
  EXPECT_EQ(vmax, (std::vector<double>{1.5, 1.5, 1.5, 2.5, 2.5, 2.5}));
  EXPECT_EQ(amax, (std::vector<double>{3.0, 3.0, 3.0, 5.0, 5.0, 5.0}));
  std::vector<double> v2, a2;
  EXPECT_EQ(scene->getVmaxAndAmax(v2, a2), 6);
  EXPECT_EQ(v2, vmax);
  EXPECT_EQ(a2, amax);

  std::vector<std::string> names{"stale"};
  EXPECT_EQ(scene->getPlanedJointNames(names), 6);
  EXPECT_EQ(names, (std::vector<std::string>{"joint1", "joint2", "joint3", "joint4", "joint5",
    "joint6"}));
  EXPECT_EQ(scene->getRobotBaseLinkName(), "base_link");
  EXPECT_EQ(scene->getFlangeLinkName(), "link6");
  EXPECT_EQ(scene->getRobotDescriptions(),
    readFile(test_utils::sampleDescriptionDir() + "/urdf/rm_arm.urdf"));
}

TEST(SampleArmModel, UsableThroughTheInterfacePointer)
{
  PlanSceneInterface * scene = test_utils::makeSampleScene().release();
  std::vector<std::pair<double, double>> limits;
  EXPECT_EQ(scene->getJointLimits(limits), 6);
  delete scene;  // through the virtual destructor, as the node does
}

TEST(SampleArmModel, ToolMatrixDefaultsToTheToolLinkAndCanBeReplaced)
{
  auto scene = test_utils::makeSampleScene();
  const std::vector<double> q{0.1, -0.4, 0.9, 0.3, -0.8, 1.2};
  Eigen::Matrix4d flange;
  ASSERT_EQ(scene->forwardKinematics(q, flange), 0);
  Eigen::Matrix4d tool = Eigen::Matrix4d::Identity();
  tool(2, 3) = 0.15;  // tool_link sits 0.15 m along the flange's z axis
  EXPECT_TRUE(scene->getToolEndTransform(q).isApprox(flange * tool, 1e-12));
  tool(0, 3) = 0.02;
  scene->setToolMatrix(tool);
  EXPECT_TRUE(scene->getToolEndTransform(q).isApprox(flange * tool, 1e-12));
}

struct DhCase
{
  const char * name;
  int row, column;
  double delta;
  const char * expected_log;
  /// Written to this many decimals (0: exact): every value of the table, or the URDF's joint
  /// frame angles (the sample arm written the CAD way).
  int table_decimals = 0, urdf_decimals = 0;
};
void PrintTo(const DhCase & c, std::ostream * out) {*out << c.name;}

class DhCheck : public ::testing::TestWithParam<DhCase> {};

TEST_P(DhCheck, DisagreementIsLoggedWithItsSize)
{
  const DhCase & c = GetParam();
  auto dh = test_utils::sampleDhTable();
  if (c.row >= 0) {
    dh[c.row][c.column] += c.delta;
  }
  if (c.table_decimals > 0) {
    const double unit = std::pow(10.0, c.table_decimals);
    for (auto & row : dh) {
      for (double & v : row) {
        v = std::round(v * unit) / unit;
      }
    }
  }
  test_utils::LogCapture log;
  const auto scene = c.urdf_decimals > 0 ?
    test_utils::makeCadStyleScene({c.urdf_decimals, 1.0, 0.0}, dh) :
    std::make_unique<ManipulatorPlanScene>(test_utils::sampleDescriptionDir(), "urdf/rm_arm.urdf",
    "srdf/rm_arm.srdf", "arm", 0.01, 0.01, "tool_link", dh);
  EXPECT_EQ(scene->getDof(), 6);  // a bad table is reported, not fatal
  EXPECT_TRUE(log.contains(c.expected_log));
  if (c.table_decimals > 0 || c.urdf_decimals > 0) {
    EXPECT_FALSE(log.contains("DH TABLE DISAGREES"));  // rounding is no error
  }
}

// Rounding: the sample arm's table, or its URDF's frame angles, written to 3 decimals (1.571 for
// pi/2) differ from the other by 2.4e-4 m and 6e-4 rad; the error is for wrong tables.
INSTANTIATE_TEST_SUITE_P(Table, DhCheck, ::testing::Values(
    DhCase{"matching", -1, 0, 0.0, "DH table agrees with the URDF"},
    DhCase{"upper_arm_longer", 1, 2, 0.02, "DH TABLE DISAGREES WITH THE URDF"},
    DhCase{"twisted_axis", 0, 3, 0.1, "DH TABLE DISAGREES WITH THE URDF"},
    DhCase{"offset_in_joint2", 3, 1, 0.05, "DH TABLE DISAGREES WITH THE URDF"},
    DhCase{"longer_flange_only", 2, 5, 0.03, "flange frames differ by a constant"},
    DhCase{"table_to_3_decimals", -1, 0, 0.0, "DH table differs from the URDF within rounding",
      3, 0},
    DhCase{"urdf_angles_to_3_decimals", -1, 0, 0.0,
      "DH table differs from the URDF within rounding", 0, 3},
    DhCase{"both_to_3_decimals", -1, 0, 0.0, "DH table differs from the URDF within rounding",
      3, 3}),
  [](const auto & info) {return info.param.name;});

TEST(DhCheckShape, WrongShapeAndEmptyTableAreReported)
{
  for (const auto & dh : {std::vector<std::vector<double>>{{1, 2, 3}},
      std::vector<std::vector<double>>(4, std::vector<double>(5, 0.0)),
      std::vector<std::vector<double>>{}})
  {
    test_utils::LogCapture log;
    ManipulatorPlanScene scene(test_utils::sampleDescriptionDir(), "urdf/rm_arm.urdf",
      "srdf/rm_arm.srdf", "arm", 0.01, 0.01, "tool_link", dh);
    EXPECT_EQ(scene.getDof(), 6);
    EXPECT_TRUE(log.contains(dh.empty() ? "no DH table" : "expected 4 rows of 6"));
  }
}

TEST(GroupSelection, JointListGroupAndUnknownGroups)
{
  auto scene = test_utils::makeSampleScene();
  EXPECT_EQ(scene->setPlannedJointGroup("arm"), 0);
  EXPECT_EQ(scene->setPlannedJointGroup("arm_joints"), 0);  // same joints, listed one by one
  EXPECT_EQ(scene->setPlannedJointGroup("no_such_group"),
    velmarin_arm_planning_core::result_code::UNKNOWN_NAME);
  EXPECT_NE(scene->setPlannedJointGroup("gripper"), 0);  // no movable joints
  EXPECT_EQ(scene->getDof(), 6);
}

TEST(FlangeWalk, SharedPrefixGivesExactlyTheFullWalkAtEverySplit)
{
  namespace detail = velmarin_arm_planning_core::detail;
  const auto model = detail::RobotModel::load(test_utils::sampleDescriptionDir(),
      "urdf/rm_arm.urdf", "srdf/rm_arm.srdf", "arm");
  auto scene = test_utils::makeSampleScene();
  std::mt19937 rng(9);
  for (int i = 0; i < 20; ++i) {
    const auto q = test_utils::randomJoints(*scene, rng);
    // Split 0 walks nothing first; split dof() leaves no varying joint, so the prefix already
    // reaches the flange.
    for (int split = 0; split <= model->dof(); ++split) {
      SCOPED_TRACE("split " + std::to_string(split));
      const auto prefix = model->chainPrefix(split, q.data());
      // The joints from the split on take other values; the shared ones stay.
      auto other = test_utils::randomJoints(*scene, rng);
      std::copy(q.begin(), q.begin() + split, other.begin());
      EXPECT_EQ(model->flangePoseFrom(prefix, other.data()).matrix(),
        model->flangePose(other.data()).matrix());
    }
  }
}

TEST(NumericFallback, ArmWithoutSphericalWristIsSolvedNumerically)
{
  // Move joint 6 sideways so that the wrist axes no longer meet in one point.
  std::string urdf = readFile(test_utils::sampleDescriptionDir() + "/urdf/rm_arm.urdf");
  const std::string joint6 = "<child link=\"link6\"/>\n    <origin xyz=\"0 0 0.10\"";
  const auto at = urdf.find(joint6);
  ASSERT_NE(at, std::string::npos);
  urdf.replace(at, joint6.size(), "<child link=\"link6\"/>\n    <origin xyz=\"0.03 0 0.10\"");
  test_utils::TempFile file("offset_wrist.urdf", urdf);

  test_utils::LogCapture log;
  ManipulatorPlanScene scene(test_utils::sampleDescriptionDir(), file.path(), "srdf/rm_arm.srdf",
    "arm", 0.01, 0.01, "tool_link", {});
  ASSERT_EQ(scene.getDof(), 6);
  EXPECT_TRUE(log.contains("using the seeded numeric solver"));

  std::mt19937 rng(3);
  int solved = 0;
  for (int i = 0; i < 10; ++i) {
    const auto q = test_utils::randomJoints(scene, rng);
    Eigen::MatrixXd pose;
    ASSERT_EQ(scene.forwardKinematics(q, pose), 0);
    std::vector<std::vector<double>> solutions;
    if (scene.inverseKinematics(pose, solutions) != 0) {
      continue;
    }
    ++solved;
    for (const auto & s : solutions) {
      Eigen::MatrixXd reached;
      ASSERT_EQ(scene.forwardKinematics(s, reached), 0);
      EXPECT_LT((reached - pose).norm(), 2e-6);
    }
  }
  EXPECT_GE(solved, 8);  // a seeded local solver may miss the odd pose, but not most
}

}  // namespace
