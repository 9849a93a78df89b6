// Kinematics speed: closed-form all-solution IK against KDL's numeric solver run from many seeds
// (the baseline), forward kinematics, and link meshes. All on the same seeded poses. Then the
// sample arm side by side with its descriptions written the CAD way (rounded frame angles, and
// one with a wrist offset for real), each at the same joints.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include <pcl/PolygonMesh.h>

#include "../src/numeric_ik.hpp"
#include "../src/robot_model.hpp"
#include "test_utils.hpp"
#include "velmarin_arm_planning_core/logging.hpp"

namespace
{

namespace core = velmarin_arm_planning_core;

struct Data
{
  std::unique_ptr<ManipulatorPlanScene> scene;
  std::vector<std::vector<double>> joints;
  std::vector<Eigen::MatrixXd> poses;
  std::shared_ptr<const core::detail::RobotModel> model;
  std::unique_ptr<core::detail::NumericIk> numeric;
  std::vector<std::vector<double>> seeds;
};

Data & data()
{
  static Data d = [] {
      core::setLogLevel(core::LogLevel::WARN);
      Data d;
      d.scene = test_utils::makeSampleScene();
      std::mt19937 rng(20240601);  // manually seeded: every run times the same poses
      for (int i = 0; i < 10000; ++i) {
        d.joints.push_back(test_utils::randomJoints(*d.scene, rng));
        Eigen::MatrixXd pose;
        d.scene->forwardKinematics(d.joints.back(), pose);
        d.poses.push_back(pose);
      }
      d.model = core::detail::RobotModel::load(test_utils::sampleDescriptionDir(),
      "urdf/rm_arm.urdf", "srdf/rm_arm.srdf", "arm");
      d.numeric = std::make_unique<core::detail::NumericIk>(d.model);
      d.seeds = core::detail::NumericIk::defaultSeeds(*d.model, 64);
      return d;
    }();
  return d;
}

double wrap(double a)
{
  a = std::remainder(a, 2 * M_PI);
  return a <= -M_PI ? a + 2 * M_PI : a;
}

/// Number of distinct solutions modulo 2 pi.
size_t branchCount(const std::vector<std::vector<double>> & solutions)
{
  std::vector<std::vector<double>> distinct;
  for (const auto & q : solutions) {
    bool known = false;
    for (const auto & b : distinct) {
      double d = 0;
      for (size_t i = 0; i < q.size(); ++i) {
        d = std::max(d, std::abs(wrap(b[i] - q[i])));
      }
      known = known || d < 1e-5;
    }
    if (!known) {
      distinct.push_back(q);
    }
  }
  return distinct.size();
}

// Coverage is measured once over all poses, outside the timed loops, so that the timings hold
// the solver calls only.
void IkAllSolutionsClosedForm(benchmark::State & state)
{
  Data & d = data();
  std::vector<std::vector<double>> solutions;
  size_t solved = 0, complete = 0;
  for (const auto & pose : d.poses) {
    solved += d.scene->inverseKinematics(pose, solutions) == 0;
    complete += branchCount(solutions) == 8;
  }
  size_t i = 0;
  for (auto _ : state) {
    d.scene->inverseKinematics(d.poses[i], solutions);
    benchmark::DoNotOptimize(solutions.data());
    i = (i + 1) % d.poses.size();
  }
  state.counters["poses"] = double(d.poses.size());
  state.counters["solved_fraction"] = double(solved) / double(d.poses.size());
  state.counters["all_8_branches_fraction"] = double(complete) / double(d.poses.size());
}
BENCHMARK(IkAllSolutionsClosedForm)->Unit(benchmark::kMicrosecond);

/// Baseline: KDL's Newton-Raphson solver from up to 64 fixed seeds per pose, stopping once all
/// eight branches are found. Seconds per pose set, so it runs on the first 300 poses.
constexpr size_t BASELINE_POSES = 300;

size_t kdlAllSolutions(Data & d, const Eigen::MatrixXd & pose, size_t & seeds_used)
{
  std::vector<std::vector<double>> found;
  Eigen::Isometry3d target = Eigen::Isometry3d::Identity();
  target.matrix() = pose;
  std::vector<double> q;
  size_t s = 0;
  for (; s < d.seeds.size() && found.size() < 8; ++s) {
    if (d.numeric->solve(target, d.seeds[s], q)) {
      found.push_back(q);
      if (branchCount(found) < found.size()) {
        found.pop_back();
      }
    }
  }
  seeds_used += s;
  return found.size();
}

void IkAllSolutionsKdlMultiSeed(benchmark::State & state)
{
  Data & d = data();
  size_t complete = 0, seeds_used = 0, calls = 0, i = 0;
  for (auto _ : state) {
    complete += kdlAllSolutions(d, d.poses[i], seeds_used) == 8;
    ++calls;
    i = (i + 1) % BASELINE_POSES;
  }
  state.counters["poses"] = double(std::min(calls, BASELINE_POSES));
  state.counters["all_8_branches_fraction"] = double(complete) / double(calls);
  state.counters["seeds_per_pose"] = double(seeds_used) / double(calls);
}
BENCHMARK(IkAllSolutionsKdlMultiSeed)->Iterations(BASELINE_POSES)->Unit(benchmark::kMicrosecond);

struct ArmCase
{
  const char * name;
  std::optional<test_utils::CadStyle> style;  ///< none: the sample arm itself
};
const ArmCase ARMS[] = {
  {"sample", std::nullopt},
  {"cad_3_decimals", test_utils::CadStyle{3, 1.0, 0.0}},
  {"cad_4_decimals", test_utils::CadStyle{4, 1.0, 0.0}},
  {"cad_6_decimals", test_utils::CadStyle{6, 1.0, 0.0}},
  {"cad_4_decimals_wrist_offset_3mm", test_utils::CadStyle{4, 1.0, 0.003}},
};

/// Coverage runs over the first poses only: an arm served by the numeric solver takes some 50 ms
/// a pose (two minutes for these), and they give the fractions to about a percent.
constexpr size_t COVERAGE_POSES = 2000;

/// One arm of ARMS: its scene, the shared joints' poses on it (FK on that arm), and the coverage
/// of its answers over the first COVERAGE_POSES poses: branches per pose, poses whose branch
/// count equals the sample arm's at the same joints, poses whose every solution reproduces the
/// pose (1e-6 m, 1e-6 rad), and poses whose own joints are among the solutions.
struct ArmData
{
  std::unique_ptr<ManipulatorPlanScene> scene;
  std::vector<Eigen::MatrixXd> poses;
  double branches = 0, same_branches = 0, exact = 0, own = 0;
};

ArmData & armData(size_t index)
{
  static std::map<size_t, ArmData> arms;
  auto it = arms.find(index);
  if (it != arms.end()) {
    return it->second;
  }
  Data & d = data();
  const ArmCase & arm = ARMS[index];
  ArmData & a = arms[index];
  a.scene = arm.style ? test_utils::makeCadStyleScene(*arm.style) : test_utils::makeSampleScene();
  for (const auto & q : d.joints) {
    Eigen::MatrixXd pose;
    a.scene->forwardKinematics(q, pose);
    a.poses.push_back(pose);
  }
  std::vector<std::vector<double>> solutions, sample_solutions;
  for (size_t i = 0; i < COVERAGE_POSES; ++i) {
    if (a.scene->inverseKinematics(a.poses[i], solutions) != 0) {
      solutions.clear();
    }
    d.scene->inverseKinematics(d.poses[i], sample_solutions);
    const size_t count = branchCount(solutions);
    a.branches += double(count);
    a.same_branches += count == branchCount(sample_solutions);
    bool all_exact = true, found = false;
    for (const auto & q : solutions) {
      Eigen::Matrix4d reached;
      a.scene->forwardKinematics(q, reached);
      all_exact = all_exact &&
        (reached.topRightCorner<3, 1>() - a.poses[i].topRightCorner<3, 1>()).norm() <= 1e-6 &&
        (reached.topLeftCorner<3, 3>() - a.poses[i].topLeftCorner<3, 3>()).norm() <= 1.5e-6;
      double distance = 0;
      for (size_t j = 0; j < q.size(); ++j) {
        distance = std::max(distance, std::abs(wrap(q[j] - d.joints[i][j])));
      }
      found = found || distance < 1e-6;
    }
    a.exact += all_exact;
    a.own += found;
  }
  return a;
}

/// Per IK call of one arm: the median time (each call timed on its own) beside the mean that the
/// benchmark reports, and the arm's coverage.
void IkAllSolutionsArm(benchmark::State & state)
{
  const size_t index = static_cast<size_t>(state.range(0));
  state.SetLabel(ARMS[index].name);
  ArmData & a = armData(index);
  std::vector<std::vector<double>> solutions;
  std::vector<double> seconds;
  seconds.reserve(static_cast<size_t>(state.max_iterations));
  size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    a.scene->inverseKinematics(a.poses[i], solutions);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count());
    benchmark::DoNotOptimize(solutions.data());
    i = (i + 1) % a.poses.size();
  }
  std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
  state.counters["median_us"] = 1e6 * seconds[seconds.size() / 2];
  const double n = double(COVERAGE_POSES);
  state.counters["coverage_poses"] = n;
  state.counters["branches_per_pose"] = a.branches / n;
  state.counters["same_branches_as_sample"] = a.same_branches / n;
  state.counters["exact_fraction"] = a.exact / n;
  state.counters["own_joints_found"] = a.own / n;
}
BENCHMARK(IkAllSolutionsArm)->DenseRange(0, static_cast<int>(std::size(ARMS)) - 1)
->Unit(benchmark::kMicrosecond);

void ForwardKinematics(benchmark::State & state)
{
  Data & d = data();
  Eigen::Matrix4d pose;
  size_t i = 0;
  for (auto _ : state) {
    d.scene->forwardKinematics(d.joints[i], pose);
    benchmark::DoNotOptimize(pose.data());
    i = (i + 1) % d.joints.size();
  }
}
BENCHMARK(ForwardKinematics)->Unit(benchmark::kNanosecond);

void LinkPolygonMeshes(benchmark::State & state)
{
  Data & d = data();
  std::vector<pcl::PolygonMesh> meshes;
  size_t i = 0;
  for (auto _ : state) {
    d.scene->getLinkPolygonMeshs(d.joints[i], meshes);
    benchmark::DoNotOptimize(meshes.data());
    i = (i + 1) % d.joints.size();
  }
}
BENCHMARK(LinkPolygonMeshes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
