// Cost of the grab manager's searches on the sample arm, with and without an octree that blocks
// every configuration (the exhausted worst case). Each search reports its inverse-kinematics
// calls and validity checks per run, the time spent in each, and the cost per candidate (one
// IK call and its checks). The baseline, BM_CandidateFloor, runs the same IK call and checks
// directly on the scene without the grab manager, on the same poses. Every search also runs on
// the sample arm written the CAD way (frame angles rounded to 3 decimals), from the sample arm's
// grasp poses and joints, where the planning core's test helpers are at hand (the source tree).

// Built only where the planning core's headers are on the include path (the grab manager's
// library links the core); elsewhere this is an empty benchmark binary, so that a package build
// without the core does not fail on it.
#if __has_include("velmarin_arm_planning_core/manipulator_plan_scene.hpp")

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <octomap/octomap.h>

#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

#if __has_include("cad_style_urdf.hpp")
#include <fstream>

#include "cad_style_urdf.hpp"
#include "temp_file.hpp"
#define VELMARIN_CAD_STYLE_ARM 1
#endif

namespace
{
using Clock = std::chrono::steady_clock;

std::string sampleDescriptionDir()
{
  if (const char * dir = std::getenv("VELMARIN_SAMPLE_DESCRIPTION")) {
    return dir;
  }
#ifdef SAMPLE_DESCRIPTION_DIR
  return SAMPLE_DESCRIPTION_DIR;
#else
  // The sample arm sits beside this package in the source tree.
  const std::string file = __FILE__;
  return file.substr(0, file.rfind('/')) + "/../../rm_description";
#endif
}

// Forwards to the real scene and counts and times the calls the searches make.
class CountingScene : public PlanSceneInterface, public GrabSceneAccess
{
public:
  explicit CountingScene(ManipulatorPlanScene & scene)
  : scene_(scene) {}

  long ik_calls = 0;
  long valid_calls = 0;
  double ik_seconds = 0.0;
  double valid_seconds = 0.0;
  void reset() {ik_calls = valid_calls = 0; ik_seconds = valid_seconds = 0.0;}

  int getJointLimits(std::vector<std::pair<double, double>> & l) override
  {
    return scene_.getJointLimits(l);
  }
  int getJointVelAccLimits(std::vector<double> & v, std::vector<double> & a) override
  {
    return scene_.getJointVelAccLimits(v, a);
  }
  bool isValid(const std::vector<double> & joints) override
  {
    const auto start = Clock::now();
    const bool valid = scene_.isValid(joints);
    valid_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++valid_calls;
    return valid;
  }
  int forwardKinematics(const std::vector<double> & joints, Eigen::Matrix4d & pose) override
  {
    return scene_.forwardKinematics(joints, pose);
  }
  int inverseKinematics(
    const Eigen::MatrixXd & pose, std::vector<std::vector<double>> & solutions) override
  {
    const auto start = Clock::now();
    const int code = scene_.inverseKinematics(pose, solutions);
    ik_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++ik_calls;
    return code;
  }
  int inverseKinematics(const Eigen::MatrixXd & pose, std::vector<double> & solution) override
  {
    return scene_.inverseKinematics(pose, solution);
  }
  void setRobotPadding(double p) override {scene_.setRobotPadding(p);}
  void setGripperPadding(double p) override {scene_.setGripperPadding(p);}
  void recoverRobotPadding() override {scene_.recoverRobotPadding();}
  int updateWorldOctomap(std::shared_ptr<const octomap::OcTree> tree) override
  {
    return scene_.updateWorldOctomap(std::move(tree));
  }

private:
  ManipulatorPlanScene & scene_;
};

enum Axis { UP = 0, SIDEWAYS = 1, DOWN = 2 };
const char * kAxisNames[] = {"horizontal", "vertical", "other"};

// The arms every search runs on: the sample arm and, where available, the same arm written the
// CAD way.
const char * kArmNames[] = {"sample", "cad_3_decimals"};
#ifdef VELMARIN_CAD_STYLE_ARM
constexpr int kArms = 2;
#else
constexpr int kArms = 1;
#endif

// The world shared by all benchmarks of one arm: the arm, a blocking octree, a tool 12 cm along
// the flange z axis and, per axis class, a fixed grasp pose with one collision-free IK solution
// (found on the sample arm, and taken over by the other arms so that they run the same searches).
struct World
{
  std::unique_ptr<ManipulatorPlanScene> scene;
  std::unique_ptr<CountingScene> counting;
  std::unique_ptr<GrabManager> manager;
  std::shared_ptr<octomap::OcTree> blocking;
  Eigen::Matrix4d tool = Eigen::Matrix4d::Identity();
  Eigen::Matrix4d goals[3];
  std::vector<double> joints[3];
  /// A downward grasp 0.45 m out, turned behind the base for the release-back search.
  std::vector<double> behind;
  bool ok = false;

  World(int arm, const World * reference)
  {
    std::string urdf = "urdf/rm_arm.urdf";
#ifdef VELMARIN_CAD_STYLE_ARM
    // Written to a file of its own that lasts while the scene reads it.
    std::unique_ptr<test_utils::TempFile> cad_file;
    if (arm == 1) {
      std::ifstream in(sampleDescriptionDir() + "/" + urdf);
      const std::string sample((std::istreambuf_iterator<char>(in)),
        std::istreambuf_iterator<char>());
      cad_file = std::make_unique<test_utils::TempFile>("rm_arm_cad_3.urdf",
        test_utils::cadStyleUrdf(sample, test_utils::CadStyle{3, 1.0, 0.0}));
      urdf = cad_file->path();
    }
#endif
    scene = std::make_unique<ManipulatorPlanScene>(
      sampleDescriptionDir(), urdf, "srdf/rm_arm.srdf", "arm", 0.01, 0.0, "tool_link",
      std::vector<std::vector<double>>{});
    if (scene->getDof() != 6) {
      return;
    }
    counting = std::make_unique<CountingScene>(*scene);
    manager = std::make_unique<GrabManager>(counting.get());
    tool(2, 3) = 0.12;
    blocking = std::make_shared<octomap::OcTree>(0.02);
    for (double x = -0.9; x <= 0.9; x += 0.02) {
      for (double y = -0.9; y <= 0.9; y += 0.02) {
        for (double z = -0.3; z <= 1.0; z += 0.02) {
          blocking->updateNode(octomap::point3d(static_cast<float>(x), static_cast<float>(y),
            static_cast<float>(z)), true);
        }
      }
    }
    blocking->updateInnerOccupancy();
    if (reference) {
      std::copy(std::begin(reference->goals), std::end(reference->goals), std::begin(goals));
      std::copy(std::begin(reference->joints), std::end(reference->joints), std::begin(joints));
      behind = reference->behind;
      ok = reference->ok;
      return;
    }

    // Fixed positions tried in order (near and low first); the first with a collision-free
    // solution is kept, so the poses are the same on every run.
    std::vector<Eigen::Vector3d> positions;
    for (double z = 0.05; z <= 0.75; z += 0.05) {
      for (double x = 0.25; x <= 0.5; x += 0.05) {
        positions.emplace_back(x, 0.1, z);
      }
    }
    bool all = true;
    for (int axis = 0; axis < 3; ++axis) {
      bool found = false;
      for (const auto & p : positions) {
        const double yaw = std::atan2(p.y(), p.x());
        Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
        if (axis == SIDEWAYS) {
          r = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(M_PI_2, Eigen::Vector3d::UnitY());
        } else if (axis == DOWN) {
          r = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY());
        }
        Eigen::Matrix4d goal = Eigen::Matrix4d::Identity();
        goal.block<3, 3>(0, 0) = r;
        goal.block<3, 1>(0, 3) = p;
        std::vector<std::vector<double>> solutions;
        scene->recoverRobotPadding();
        if (manager->solveValidIkResults(goal, tool, solutions) == 0) {
          goals[axis] = goal;
          joints[axis] = solutions.front();
          found = true;
          break;
        }
      }
      all = all && found;
    }
    Eigen::Matrix4d far = Eigen::Matrix4d::Identity();
    far.block<3, 3>(0, 0) = Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY()).toRotationMatrix();
    far.block<3, 1>(0, 3) = Eigen::Vector3d(0.45, 0.0, 0.10);
    std::vector<std::vector<double>> solutions;
    if (manager->solveValidIkResults(far, tool, solutions) == 0) {
      behind = solutions.front();
      behind[0] += behind[0] > 0 ? -M_PI : M_PI;
    }
    ok = all && !behind.empty();
  }

  void setOctree(bool blocked)
  {
    scene->updateWorldOctomap(blocked ? blocking : nullptr);
  }
};

World & world(int arm)
{
  static World sample(0, nullptr);
  if (arm == 0) {
    return sample;
  }
  static World cad(1, &sample);
  return cad;
}

/// Every arm's index, the last argument of each benchmark.
const std::vector<int64_t> kArmArgs = kArms == 2 ? std::vector<int64_t>{0, 1} :
  std::vector<int64_t>{0};

void report(benchmark::State & state, const CountingScene & c)
{
  const double runs = static_cast<double>(state.iterations());
  state.counters["ik_calls"] = static_cast<double>(c.ik_calls) / runs;
  state.counters["valid_checks"] = static_cast<double>(c.valid_calls) / runs;
  state.counters["ik_us"] = 1e6 * c.ik_seconds / runs;
  state.counters["valid_us"] = 1e6 * c.valid_seconds / runs;
  // Per-candidate cost of the IK call and its checks as the search sees them.
  state.counters["us_per_candidate"] = c.ik_calls > 0 ?
    1e6 * (c.ik_seconds + c.valid_seconds) / static_cast<double>(c.ik_calls) : 0.0;
}

/// The arm's world set up for a run (null, and the run skipped, when it is not available),
/// labelled with the arm, `what` and the octree.
World * prepare(benchmark::State & state, bool blocked, int arm, const std::string & what = "")
{
  World & w = world(arm);
  if (!w.ok) {
    state.SkipWithError("arm or fixed grasp poses not available");
    return nullptr;
  }
  w.setOctree(blocked);
  w.counting->reset();
  state.SetLabel(std::string(kArmNames[arm]) + " " + what + (what.empty() ? "" : " ") +
    (blocked ? "blocked" : "free"));
  return &w;
}

// Baseline: one IK call and a validity check per in-range solution, straight on the scene,
// for the candidates of the HORIZONTAL-class lift pattern around the fixed downward pose.
void BM_CandidateFloor(benchmark::State & state)
{
  World * world = prepare(state, state.range(0) != 0, static_cast<int>(state.range(1)));
  if (!world) {
    return;
  }
  World & w = *world;
  std::vector<Eigen::MatrixXd> targets;
  for (int i = 1; i <= 16; ++i) {
    Eigen::Matrix4d pose = w.goals[DOWN];
    pose(2, 3) += 0.04 + 0.01 * i;
    targets.push_back(pose * w.tool.inverse());
  }
  std::vector<std::pair<double, double>> limits;
  w.scene->getJointLimits(limits);
  std::vector<std::vector<double>> solutions;
  long candidates = 0;
  for (auto _ : state) {
    for (const auto & target : targets) {
      if (w.counting->inverseKinematics(target, solutions) == 0) {
        for (const auto & q : solutions) {
          bool in_range = true;
          for (std::size_t j = 0; j < q.size(); ++j) {
            in_range = in_range && q[j] >= limits[j].first && q[j] <= limits[j].second;
          }
          if (in_range) {
            benchmark::DoNotOptimize(w.counting->isValid(q));
          }
        }
      }
      ++candidates;
    }
  }
  report(state, *w.counting);
  state.counters["wall_us_per_candidate"] = benchmark::Counter(
    static_cast<double>(candidates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CandidateFloor)->ArgsProduct({{0, 1}, kArmArgs})->Unit(benchmark::kMicrosecond);

void BM_GrabGoalSimple(benchmark::State & state)
{
  const int axis = static_cast<int>(state.range(0));
  World * world = prepare(state, state.range(1) != 0, static_cast<int>(state.range(2)),
    kAxisNames[axis]);
  if (!world) {
    return;
  }
  World & w = *world;
  std::vector<double> result;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.manager->generateMoveGoal(w.goals[axis], w.tool, result));
  }
  report(state, *w.counting);
}
BENCHMARK(BM_GrabGoalSimple)->ArgsProduct({{UP, SIDEWAYS, DOWN}, {0, 1}, kArmArgs})
->Unit(benchmark::kMicrosecond);

void BM_GrabGoalFull(benchmark::State & state)
{
  const int axis = static_cast<int>(state.range(0));
  const auto env = static_cast<EnvType>(state.range(2));
  World * world = prepare(state, state.range(1) != 0, static_cast<int>(state.range(3)),
    std::string(kAxisNames[axis]) + (env == EnvType::UNDER_CHAIR ? " under-chair" : " ground"));
  if (!world) {
    return;
  }
  World & w = *world;
  const double box[3] = {0.1, 0.1, 0.1};
  std::vector<double> result;
  Eigen::Matrix4d tool_end;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.manager->generateMoveGoalWithTypes(
      w.goals[axis], w.tool, box, w.joints[axis], TrashType::TRASH_TYPE_3, env, result, tool_end));
  }
  report(state, *w.counting);
}
BENCHMARK(BM_GrabGoalFull)
->ArgsProduct({{UP, SIDEWAYS, DOWN}, {0, 1},
    {static_cast<int>(EnvType::PUBLIC_GROUND), static_cast<int>(EnvType::UNDER_CHAIR)},
    kArmArgs})
->Unit(benchmark::kMicrosecond);

void BM_Transition(benchmark::State & state)
{
  const int axis = static_cast<int>(state.range(0));
  World * world = prepare(state, state.range(1) != 0, static_cast<int>(state.range(2)),
    kAxisNames[axis]);
  if (!world) {
    return;
  }
  World & w = *world;
  std::vector<double> result;
  int code = 0;
  for (auto _ : state) {
    code = w.manager->generateTransitionPoint(w.joints[axis], w.tool, result,
      w.goals[axis](2, 3));
  }
  state.counters["code"] = code;
  report(state, *w.counting);
}
BENCHMARK(BM_Transition)->ArgsProduct({{UP, SIDEWAYS, DOWN}, {0, 1}, kArmArgs})
->Unit(benchmark::kMillisecond);

using PointOperation =
  int (GrabManager::*)(std::vector<double>, Eigen::Matrix4d, std::vector<double> &);

void runPoint(benchmark::State & state, PointOperation op)
{
  World * world = prepare(state, state.range(0) != 0, static_cast<int>(state.range(1)));
  if (!world) {
    return;
  }
  World & w = *world;
  std::vector<double> result;
  int code = 0;
  for (auto _ : state) {
    code = ((*w.manager).*op)(w.joints[DOWN], w.tool, result);
  }
  state.counters["code"] = code;
  report(state, *w.counting);
}

void BM_ReleaseTransition(benchmark::State & state)
{
  runPoint(state, &GrabManager::generateReleaseTransitionPoint);
}
void BM_ReturnTransition(benchmark::State & state)
{
  runPoint(state, &GrabManager::generateReturnTransitionPoint);
}
void BM_PlaceTransition(benchmark::State & state)
{
  runPoint(state, &GrabManager::generatePlaceTransitionPoint);
}
void BM_ReleasePoint(benchmark::State & state)
{
  runPoint(state, &GrabManager::generateReleasePoint);
}
BENCHMARK(BM_ReleaseTransition)->ArgsProduct({{0, 1}, kArmArgs})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReturnTransition)->ArgsProduct({{0, 1}, kArmArgs})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceTransition)->ArgsProduct({{0, 1}, kArmArgs})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReleasePoint)->ArgsProduct({{0, 1}, kArmArgs})->Unit(benchmark::kMicrosecond);

void BM_ReleaseBackPoint(benchmark::State & state)
{
  World * world = prepare(state, state.range(0) != 0, static_cast<int>(state.range(1)));
  if (!world) {
    return;
  }
  World & w = *world;
  // A start behind the base (tool end at x = -0.45 m): six candidates, x = -0.25 ... -0.40 m.
  const std::vector<double> start = w.behind;
  std::vector<double> result;
  int code = 0;
  for (auto _ : state) {
    code = w.manager->generateReleaseBackPoint(start, w.tool, result);
  }
  state.counters["code"] = code;
  report(state, *w.counting);
}
BENCHMARK(BM_ReleaseBackPoint)->ArgsProduct({{0, 1}, kArmArgs})->Unit(benchmark::kMicrosecond);

void BM_RandomPlacePose(benchmark::State & state)
{
  World * world = prepare(state, false, static_cast<int>(state.range(0)));
  if (!world) {
    return;
  }
  World & w = *world;
  const std::vector<double> area = {-0.75, 0.75, 0.3, 0.6};
  std::vector<double> result;
  Eigen::Matrix4d placed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
      w.manager->generateRandomXyOfPose(w.joints[DOWN], w.tool, area, result, placed));
  }
  report(state, *w.counting);
}
BENCHMARK(BM_RandomPlacePose)->ArgsProduct({kArmArgs})->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char ** argv)
{
  // The searches' success lines would otherwise dominate the figures.
  setenv("SPDLOG_STDOUT", "false", 0);
  setenv("SPDLOG_LEVEL", "critical", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  // State the fixed poses with the figures (on standard error, beside the benchmark's table).
  if (world(0).ok) {
    for (int axis = 0; axis < 3; ++axis) {
      const Eigen::Vector3d p = world(0).goals[axis].block<3, 1>(0, 3);
      const Eigen::Vector3d z = world(0).goals[axis].block<3, 1>(0, 2);
      std::fprintf(stderr,
        "%s grasp: tool end at (%.2f, %.2f, %.2f) m, tool z (%.2f, %.2f, %.2f)\n",
        kAxisNames[axis], p.x(), p.y(), p.z(), z.x(), z.y(), z.z());
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#else  // planning core not available

#include <cstdio>

int main()
{
  std::puts("benchmark_grab_manager: built without the planning core, nothing to run");
  return 0;
}

#endif
