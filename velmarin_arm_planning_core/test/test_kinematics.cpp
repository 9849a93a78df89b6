// Contract of the inverse kinematics: every solution reproduces the pose, generic poses give all
// eight branches, 2 pi copies follow the limits, and the single-solution form picks the nearest.
// Descriptions of the sample arm written with rounded frame angles keep the closed form and all
// of it; a wrist with a real offset goes to the numeric solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "test_utils.hpp"

namespace
{

double wrap(double a)
{
  a = std::remainder(a, 2 * M_PI);
  return a <= -M_PI ? a + 2 * M_PI : a;
}

std::vector<double> wrapped(std::vector<double> q)
{
  for (auto & v : q) {
    v = wrap(v);
  }
  return q;
}

double angularDistance(const std::vector<double> & a, const std::vector<double> & b)
{
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    d = std::max(d, std::abs(wrap(a[i] - b[i])));
  }
  return d;
}

/// Distinct solutions modulo 2 pi: the closed-form branches.
std::vector<std::vector<double>> branchesOf(const std::vector<std::vector<double>> & solutions)
{
  std::vector<std::vector<double>> branches;
  for (const auto & q : solutions) {
    const bool known = std::any_of(branches.begin(), branches.end(),
        [&](const std::vector<double> & b) {return angularDistance(b, q) < 1e-7;});
    if (!known) {
      branches.push_back(wrapped(q));
    }
  }
  return branches;
}

/// Every solution reproduces `pose` on `scene` (1e-6 m; 1e-6 rad as verified, whose Frobenius
/// norm is sqrt(2) times that).
void expectReproduced(ManipulatorPlanScene & scene, const Eigen::MatrixXd & pose,
  const std::vector<std::vector<double>> & solutions)
{
  for (const auto & s : solutions) {
    Eigen::MatrixXd reached;
    ASSERT_EQ(scene.forwardKinematics(s, reached), 0);
    EXPECT_LT((reached.topRightCorner<3, 1>() - pose.topRightCorner<3, 1>()).norm(), 1e-6);
    EXPECT_LT((reached.topLeftCorner<3, 3>() - pose.topLeftCorner<3, 3>()).norm(), 1.5e-6);
  }
}

bool amongBranches(const std::vector<std::vector<double>> & branches, const std::vector<double> & q)
{
  return std::any_of(branches.begin(), branches.end(),
           [&](const std::vector<double> & b) {return angularDistance(b, q) < 1e-6;});
}

class SampleArmKinematics : public ::testing::Test
{
protected:
  static void SetUpTestSuite() {scene_ = test_utils::makeSampleScene().release();}
  static void TearDownTestSuite() {delete scene_;}

  Eigen::MatrixXd fk(const std::vector<double> & q)
  {
    Eigen::MatrixXd pose;
    EXPECT_EQ(scene_->forwardKinematics(q, pose), 0);
    return pose;
  }

  static ManipulatorPlanScene * scene_;
};
ManipulatorPlanScene * SampleArmKinematics::scene_ = nullptr;

TEST_F(SampleArmKinematics, UsesTheClosedFormForTheSphericalWrist)
{
  ASSERT_EQ(scene_->getDof(), 6);
  std::mt19937 rng(11);
  std::vector<std::vector<double>> solutions;
  ASSERT_EQ(scene_->inverseKinematics(fk(test_utils::randomJoints(*scene_, rng)), solutions), 0);
  EXPECT_GE(branchesOf(solutions).size(), 8u);
}

TEST_F(SampleArmKinematics, EverySolutionOfRandomPosesReproducesThePose)
{
  std::mt19937 rng(2024);
  for (int i = 0; i < 500; ++i) {
    const auto q = test_utils::randomJoints(*scene_, rng);
    SCOPED_TRACE("posture " + std::to_string(i));
    const Eigen::MatrixXd pose = fk(q);
    std::vector<std::vector<double>> solutions;
    ASSERT_EQ(scene_->inverseKinematics(pose, solutions), 0);
    expectReproduced(*scene_, pose, solutions);
    // Random postures are generic: all eight branches exist, and the posture itself is one.
    const auto branches = branchesOf(solutions);
    EXPECT_EQ(branches.size(), 8u);
    EXPECT_TRUE(amongBranches(branches, q));
  }
}

TEST_F(SampleArmKinematics, ShiftedCopiesAppearExactlyWhenTheLimitsAllowThem)
{
  std::vector<std::pair<double, double>> limits;
  scene_->getJointLimits(limits);
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    const auto q = test_utils::randomJoints(*scene_, rng);
    std::vector<std::vector<double>> solutions;
    ASSERT_EQ(scene_->inverseKinematics(fk(q), solutions), 0);
    const auto branches = branchesOf(solutions);
    size_t expected = 0;
    for (const auto & b : branches) {
      size_t copies = 1;
      for (size_t j = 0; j < b.size(); ++j) {
        size_t values = 1;
        for (int k : {-2, -1, 1, 2}) {
          const double shifted = b[j] + 2 * M_PI * k;
          values += shifted >= limits[j].first && shifted <= limits[j].second;
        }
        copies *= values;
      }
      expected += copies;
    }
    EXPECT_EQ(solutions.size(), expected);
    // No two returned solutions are the same joint vector.
    for (size_t a = 0; a < solutions.size(); ++a) {
      for (size_t b = a + 1; b < solutions.size(); ++b) {
        EXPECT_GT(test_utils::maxDifference(solutions[a], solutions[b]), 1e-9);
      }
    }
  }
}

struct ShiftCase
{
  const char * name;
  double joint6;      ///< rad; joint 6 is the wide joint (+-6.2 rad)
  size_t per_branch;  ///< solutions per branch that differ only in joint 6
};

class ShiftedCopyTable : public SampleArmKinematics,
  public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(ShiftedCopyTable, Joint6CopiesFollowItsLimits)
{
  const ShiftCase & c = GetParam();
  const std::vector<double> q{0.3, -0.7, 1.1, 0.4, 0.9, c.joint6};
  std::vector<std::vector<double>> solutions;
  ASSERT_EQ(scene_->inverseKinematics(fk(q), solutions), 0);
  size_t matching = 0;
  for (const auto & s : solutions) {
    bool same_first_five = true;
    for (size_t j = 0; j < 5; ++j) {
      same_first_five = same_first_five && std::abs(s[j] - q[j]) < 1e-7;
    }
    if (same_first_five) {
      ++matching;
      EXPECT_NEAR(wrap(s[5] - c.joint6), 0.0, 1e-7);
    }
  }
  EXPECT_EQ(matching, c.per_branch);
}

INSTANTIATE_TEST_SUITE_P(Limits, ShiftedCopyTable, ::testing::Values(
    ShiftCase{"near_zero_no_copy", 0.05, 1},
    ShiftCase{"positive_copy_below", 1.0, 2},
    ShiftCase{"negative_copy_above", -2.5, 2}),
  [](const auto & info) {return info.param.name;});

TEST_F(SampleArmKinematics, SingleSolutionIsTheNearestInLimitSolutionToTheSeed)
{
  std::mt19937 rng(77);
  std::vector<std::pair<double, double>> limits;
  scene_->getJointLimits(limits);
  for (int i = 0; i < 100; ++i) {
    const auto q = test_utils::randomJoints(*scene_, rng);
    const Eigen::MatrixXd pose = fk(q);
    // Seeded with a slightly moved copy of the posture: that branch is the nearest.
    std::vector<double> solution = q;
    for (auto & v : solution) {
      v += 0.01;
    }
    ASSERT_EQ(scene_->inverseKinematics(pose, solution), 0);
    EXPECT_LT(test_utils::maxDifference(solution, q), 1e-6);
  }
  // An empty seed uses the home posture: the answer is the in-limit solution nearest zero.
  const std::vector<double> q{0.2, 0.5, 0.8, -0.3, 0.6, 0.1};
  std::vector<std::vector<double>> all;
  ASSERT_EQ(scene_->inverseKinematics(fk(q), all), 0);
  std::vector<double> nearest;
  double best = 1e9;
  for (const auto & s : all) {
    bool inside = true;
    double d = 0;
    for (size_t j = 0; j < s.size(); ++j) {
      inside = inside && s[j] >= limits[j].first && s[j] <= limits[j].second;
      d += s[j] * s[j];
    }
    if (inside && d < best) {
      best = d;
      nearest = s;
    }
  }
  std::vector<double> solution;
  ASSERT_EQ(scene_->inverseKinematics(fk(q), solution), 0);
  EXPECT_LT(test_utils::maxDifference(solution, nearest), 1e-12);
}

TEST_F(SampleArmKinematics, SingleSolutionTakesABranchJustPastALimitAsTheLimit)
{
  // Joint 4 of the sample arm is limited to +-3.1. A branch a rounding error past the limit is
  // the limit itself; one further out is not in limits, so another branch is chosen.
  struct Row
  {
    double joint4;
    bool on_seed;  // the answer is the seed's branch (joint 4 moved onto the limit)
  };
  const Row rows[] = {
    {3.1 - 5e-5, true},
    {3.1 + 5e-5, true},
    {-3.1 - 9e-5, true},
    {3.1 + 2e-4, false},
    {-3.1 - 2e-4, false},
  };
  for (const Row & row : rows) {
    SCOPED_TRACE(row.joint4);
    const std::vector<double> q{0.3, 0.4, 0.9, row.joint4, 0.7, 0.2};
    std::vector<double> solution = q;
    ASSERT_EQ(scene_->inverseKinematics(fk(q), solution), 0);
    if (row.on_seed) {
      EXPECT_LT(test_utils::maxDifference(solution, q), 1e-4);
      EXPECT_EQ(std::clamp(row.joint4, -3.1, 3.1), solution[3]);
    } else {
      EXPECT_GT(test_utils::maxDifference(solution, q), 0.1);
    }
  }
}

TEST_F(SampleArmKinematics, WristSingularityGivesOneRepresentativePerBranchWithFreeAngleZero)
{
  // Joint 5 at zero aligns axes 4 and 6: only their sum is fixed by the pose.
  const std::vector<double> q{0.4, -0.6, 1.2, 0.7, 0.0, -0.2};
  std::vector<std::vector<double>> solutions;
  ASSERT_EQ(scene_->inverseKinematics(fk(q), solutions), 0);
  const auto branches = branchesOf(solutions);
  EXPECT_EQ(branches.size(), 4u);
  for (const auto & b : branches) {
    if (std::abs(b[4]) < 1e-6) {
      EXPECT_NEAR(b[3], 0.0, 1e-9);
    }
  }
}

/// The log line that says which solver serves the arm ("" when there is none).
std::string solverLine(const test_utils::LogCapture & log)
{
  for (const auto & line : log.lines()) {
    if (line.rfind("inverse kinematics: ", 0) == 0) {
      return line;
    }
  }
  return "";
}

/// The axis offset that line reports ("largest axis offset X m"); -1 when it reports none.
double reportedOffset(const std::string & line)
{
  const std::string key = "largest axis offset ";
  const auto at = line.find(key);
  return at == std::string::npos ? -1.0 : std::stod(line.substr(at + key.size()));
}

struct CadCase
{
  const char * name;
  test_utils::CadStyle style;
  double max_offset;     ///< m: the axis offset that the rounding leaves is at most this
  double fk_difference;  ///< m: flange position off the (scaled) sample arm's at the same joints
};
void PrintTo(const CadCase & c, std::ostream * out) {*out << c.name;}

/// The sample arm written the CAD way (frames turned by +-pi/2 about x, written rounded; every
/// axis "0 0 1"), as the same arm: compared posture by posture with the sample arm.
class CadStyleArm : public SampleArmKinematics, public ::testing::WithParamInterface<CadCase> {};

TEST_P(CadStyleArm, ClosedFormGivesTheSampleArmsBranchesExactForTheDescription)
{
  const CadCase & c = GetParam();
  test_utils::LogCapture log;
  const auto cad = test_utils::makeCadStyleScene(c.style);
  ASSERT_EQ(cad->getDof(), 6);
  const std::string line = solverLine(log);
  ASSERT_NE(line.find("inverse kinematics: closed form"), std::string::npos) << line;
  EXPECT_GT(reportedOffset(line), 0.0) << line;
  EXPECT_LT(reportedOffset(line), c.max_offset) << line;
  EXPECT_NE(line.find("tolerance 0.001 m"), std::string::npos) << line;

  // Random postures, then some with the elbow just off straight: there the target can lie
  // beyond the ideal arm's reach while the arm as described still reaches it.
  std::mt19937 rng(31);
  std::vector<std::vector<double>> postures;
  for (int i = 0; i < 320; ++i) {
    postures.push_back(test_utils::randomJoints(*cad, rng));
    if (i >= 300) {
      postures.back()[2] = (i % 2 ? 1.0 : -1.0) * (i < 310 ? 0.003 : 0.01);
    }
  }
  for (size_t i = 0; i < postures.size(); ++i) {
    const auto & q = postures[i];
    SCOPED_TRACE("posture " + std::to_string(i));
    Eigen::MatrixXd pose;
    ASSERT_EQ(cad->forwardKinematics(q, pose), 0);
    const Eigen::MatrixXd sample_pose = fk(q);
    EXPECT_LT((pose.topRightCorner<3, 1>() -
      c.style.scale * sample_pose.topRightCorner<3, 1>()).norm(), c.fk_difference);

    std::vector<std::vector<double>> solutions, sample_solutions;
    ASSERT_EQ(cad->inverseKinematics(pose, solutions), 0);
    ASSERT_EQ(scene_->inverseKinematics(sample_pose, sample_solutions), 0);
    expectReproduced(*cad, pose, solutions);
    const auto branches = branchesOf(solutions);
    EXPECT_EQ(branches.size(), branchesOf(sample_solutions).size());
    EXPECT_TRUE(amongBranches(branches, q));
  }
  // At the wrist's singular posture the ideal arm's branches only start the refinement (the arm
  // as described has other solutions there): they still reproduce the pose.
  for (int i = 0; i < 10; ++i) {
    auto q = test_utils::randomJoints(*cad, rng);
    q[4] = 0.0;
    SCOPED_TRACE("singular wrist " + std::to_string(i));
    Eigen::MatrixXd pose;
    ASSERT_EQ(cad->forwardKinematics(q, pose), 0);
    std::vector<std::vector<double>> solutions;
    ASSERT_EQ(cad->inverseKinematics(pose, solutions), 0);
    expectReproduced(*cad, pose, solutions);
  }
}

INSTANTIATE_TEST_SUITE_P(Rounding, CadStyleArm, ::testing::Values(
    CadCase{"angles_to_3_decimals", {3, 1.0, 0.0}, 1e-4, 3e-4},
    CadCase{"angles_to_4_decimals", {4, 1.0, 0.0}, 1e-6, 5e-6},
    CadCase{"angles_to_6_decimals", {6, 1.0, 0.0}, 1e-7, 5e-7},
    CadCase{"twice_the_size_angles_to_3_decimals", {3, 2.0, 0.0}, 2e-4, 6e-4}),
  [](const auto & info) {return info.param.name;});

TEST(CadStyleArmWithOffsetWrist, StaysWithTheNumericSolverAndTheLogSaysByHowMuch)
{
  test_utils::LogCapture log;
  const auto cad = test_utils::makeCadStyleScene({4, 1.0, 0.003});
  ASSERT_EQ(cad->getDof(), 6);
  const std::string line = solverLine(log);
  EXPECT_NE(line.find("using the seeded numeric solver"), std::string::npos) << line;
  EXPECT_NEAR(reportedOffset(line), 0.003, 1e-5) << line;
  EXPECT_NE(line.find("tolerance 0.001 m"), std::string::npos) << line;
}

TEST_F(SampleArmKinematics, UnreachablePoseHasNoSolution)
{
  Eigen::MatrixXd pose = Eigen::MatrixXd::Identity(4, 4);
  pose(0, 3) = 2.0;  // far beyond the 0.7 m reach
  std::vector<std::vector<double>> solutions{{1.0}};
  EXPECT_EQ(scene_->inverseKinematics(pose, solutions),
    velmarin_arm_planning_core::result_code::NO_IK_SOLUTION);
  EXPECT_TRUE(solutions.empty());
  std::vector<double> single{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  const auto before = single;
  EXPECT_NE(scene_->inverseKinematics(pose, single), 0);
  EXPECT_EQ(single, before);
}

}  // namespace
