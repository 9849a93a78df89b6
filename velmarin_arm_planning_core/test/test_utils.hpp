#ifndef VELMARIN_ARM_PLANNING_CORE__TEST__TEST_UTILS_HPP_
#define VELMARIN_ARM_PLANNING_CORE__TEST__TEST_UTILS_HPP_

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "cad_style_urdf.hpp"
#include "temp_file.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"
#include "velmarin_arm_planning_core/trajectory_data.hpp"

namespace octomap
{
class OcTree;
}

namespace test_utils
{

/// The sample arm's source folder (tests run without an install).
std::string sampleDescriptionDir();

/// The sample arm's DH table in the row order the node hands over (alpha, a, d, theta offset).
std::vector<std::vector<double>> sampleDhTable();

/// Scene of the sample arm, group "arm", gripper link "tool_link".
std::unique_ptr<ManipulatorPlanScene> makeSampleScene(double padding = 0.01, double scale = 0.01);

/// Scene of the sample arm written the CAD way (cad_style_urdf.hpp), group "arm", gripper link
/// "tool_link"; meshes and joint limits come from the sample arm's folder.
std::unique_ptr<ManipulatorPlanScene> makeCadStyleScene(const CadStyle & style,
  const std::vector<std::vector<double>> & dh_table = {});

/// Uniform random joints inside the scene's limits.
std::vector<double> randomJoints(ManipulatorPlanScene & scene, std::mt19937 & rng);

/// Maximum absolute difference of two joint vectors.
double maxDifference(const std::vector<double> & a, const std::vector<double> & b);

/// Captures every log line of the planning core while alive.
class LogCapture
{
public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string & text) const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

/// Octree at `resolution` with the cells of an axis-aligned box occupied (base frame).
std::shared_ptr<octomap::OcTree> makeBoxOctree(const Eigen::Vector3d & min_corner,
  const Eigen::Vector3d & max_corner, double resolution = 0.005);

/// Adds the cells of another box to an existing tree.
void addBox(octomap::OcTree & tree, const Eigen::Vector3d & min_corner,
  const Eigen::Vector3d & max_corner);

/// Fixed obstacle scenes for planning tests and benchmarks, as 5 mm octrees built from points
/// sampled every 4 mm on box surfaces (as a depth camera sees them).
enum class PlanningScene
{
  EMPTY,   ///< no octree
  TABLE,   ///< table top with three boxes on it
  SHELF,   ///< open shelf with three boards and items on them
  SLOT,    ///< wall in front of the robot with one slot; goals lie behind the wall
};
const char * planningSceneName(PlanningScene which);
/// Null for EMPTY.
std::shared_ptr<octomap::OcTree> planningSceneOctree(PlanningScene which);

/// `count` start/goal pairs, both valid in `scene` (which holds the scene's octree), drawn from a
/// generator seeded with `seed`. In the SLOT scene every start has the flange in front of the
/// wall and every goal has it behind the wall, so each motion passes the slot.
std::vector<std::pair<std::vector<double>, std::vector<double>>> planningQueries(
  ManipulatorPlanScene & scene, PlanningScene which, int count, unsigned seed);

/// True when every sample of `samples` and every state of the straight joint motion between
/// consecutive samples is valid in `scene`, with states checked so densely that no point of the
/// robot moves more than `sweep` metres between two checks (the joints' sweep radii bound it).
bool timedMotionCollisionFree(ManipulatorPlanScene & scene,
  const std::vector<TrajectoryData> & samples, double sweep = 0.004);

}  // namespace test_utils

#endif  // VELMARIN_ARM_PLANNING_CORE__TEST__TEST_UTILS_HPP_
