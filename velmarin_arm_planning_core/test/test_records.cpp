// The shared records and the trajectory generator's inline construction.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <utility>

#include "velmarin_arm_planning_core/trajectory_generator.hpp"

namespace
{

TEST(TrajectoryDataRecord, CopiesAreIndependentAndMovesKeepTheTime)
{
  TrajectoryData a;
  a.positions = {1, 2};
  a.velocities = {3};
  a.accelerations = {4};
  a.time = 1.25;
  TrajectoryData copy = a;
  copy.positions[0] = 9;
  EXPECT_EQ(a.positions[0], 1);
  TrajectoryData moved = std::move(a);
  EXPECT_EQ(moved.time, 1.25);
  EXPECT_EQ(a.time, 1.25);  // NOLINT(bugprone-use-after-move): the time is copied by a move
  EXPECT_EQ(moved.positions, (std::vector<double>{1, 2}));
}

/// A scene that reports fixed limits, or throws from the query.
class FakeScene : public PlanSceneInterface
{
public:
  explicit FakeScene(bool fail) : fail_(fail) {}
  int getJointLimits(std::vector<std::pair<double, double>> & limits) override
  {
    if (fail_) {
      throw std::runtime_error("limits unavailable");
    }
    limits.assign(6, {-1.0, 1.0});
    return 6;
  }
  int getJointVelAccLimits(std::vector<double> & v, std::vector<double> & a) override
  {
    v.assign(6, 1.0);
    a.assign(6, 2.0);
    return 6;
  }
  bool isValid(const std::vector<double> &) override {return true;}

private:
  bool fail_;
};

TEST(TrajectoryGeneratorConstruction, ReadsTheSceneLimits)
{
  FakeScene scene(false);
  {
    TrajectoryGenerator generator(&scene);
    EXPECT_EQ(generator.getDof(), 6);
    EXPECT_EQ(generator.getJointLimits().size(), 6u);
    EXPECT_EQ(generator.getJointLimits()[2], std::make_pair(-1.0, 1.0));
  }
  std::vector<double> v, a;
  EXPECT_EQ(scene.getVmaxAndAmax(v, a), 6);  // the scene outlives the generator unharmed
  EXPECT_EQ(a[0], 2.0);
}

TEST(TrajectoryGeneratorConstruction, QueryExceptionLeavesTheConstructor)
{
  FakeScene scene(true);
  EXPECT_THROW(TrajectoryGenerator generator(&scene), std::runtime_error);
}

}  // namespace
