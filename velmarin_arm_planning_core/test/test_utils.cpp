#include "test_utils.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

#include <octomap/OcTree.h>

#include "../src/scene_impl.hpp"
#include "velmarin_arm_planning_core/logging.hpp"

namespace test_utils
{

std::string sampleDescriptionDir()
{
  return SAMPLE_DESCRIPTION_DIR;
}

std::vector<std::vector<double>> sampleDhTable()
{
  const double h = M_PI / 2;
  return {
    {0.0, -h, 0.0, h, -h, h},            // alpha(i-1)
    {0.0, 0.0, 0.30, 0.0, 0.0, 0.0},     // a(i-1)
    {0.24, 0.0, 0.0, 0.30, 0.0, 0.10},   // d(i)
    {0.0, -h, h, 0.0, 0.0, 0.0},         // theta offset(i)
  };
}

std::unique_ptr<ManipulatorPlanScene> makeSampleScene(double padding, double scale)
{
  return std::make_unique<ManipulatorPlanScene>(sampleDescriptionDir(), "urdf/rm_arm.urdf",
           "srdf/rm_arm.srdf", "arm", padding, scale, "tool_link", sampleDhTable());
}

std::unique_ptr<ManipulatorPlanScene> makeCadStyleScene(const CadStyle & style,
  const std::vector<std::vector<double>> & dh_table)
{
  std::ifstream in(sampleDescriptionDir() + "/urdf/rm_arm.urdf");
  const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The scene reads the file once, while it is built.
  const TempFile file("rm_arm_cad_style.urdf", cadStyleUrdf(sample, style));
  return std::make_unique<ManipulatorPlanScene>(sampleDescriptionDir(), file.path(),
           "srdf/rm_arm.srdf", "arm", 0.01, 0.01, "tool_link", dh_table);
}

std::vector<double> randomJoints(ManipulatorPlanScene & scene, std::mt19937 & rng)
{
  std::vector<std::pair<double, double>> limits;
  scene.getJointLimits(limits);
  std::vector<double> q;
  for (const auto & [lo, hi] : limits) {
    q.push_back(std::uniform_real_distribution<double>(lo, hi)(rng));
  }
  return q;
}

double maxDifference(const std::vector<double> & a, const std::vector<double> & b)
{
  double d = 0.0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    d = std::max(d, std::abs(a[i] - b[i]));
  }
  return d;
}

struct LogCapture::State
{
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

LogCapture::LogCapture()
: state_(std::make_shared<State>())
{
  auto state = state_;
  velmarin_arm_planning_core::setLogHandler(
    [state](velmarin_arm_planning_core::LogLevel, const std::string & line) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->lines.push_back(line);
    });
}

LogCapture::~LogCapture()
{
  velmarin_arm_planning_core::setLogHandler(nullptr);
}

std::vector<std::string> LogCapture::lines() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

bool LogCapture::contains(const std::string & text) const
{
  for (const auto & line : lines()) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void addBox(octomap::OcTree & tree, const Eigen::Vector3d & lo, const Eigen::Vector3d & hi)
{
  // Occupies the cells whose centres lie in [lo, hi]; walking cell centres avoids the rounding
  // of coordinates that sit exactly on cell borders.
  const double r = tree.getResolution();
  auto first = [r](double v) {return (std::floor(v / r + 1e-6) + 0.5) * r;};
  for (double x = first(lo.x()); x <= hi.x() + 1e-9; x += r) {
    for (double y = first(lo.y()); y <= hi.y() + 1e-9; y += r) {
      for (double z = first(lo.z()); z <= hi.z() + 1e-9; z += r) {
        tree.updateNode(octomap::point3d(static_cast<float>(x), static_cast<float>(y),
          static_cast<float>(z)), true);
      }
    }
  }
  tree.updateInnerOccupancy();
}

std::shared_ptr<octomap::OcTree> makeBoxOctree(const Eigen::Vector3d & lo, const Eigen::Vector3d & hi,
  double resolution)
{
  auto tree = std::make_shared<octomap::OcTree>(resolution);
  addBox(*tree, lo, hi);
  return tree;
}

namespace
{

using Vec3 = Eigen::Vector3d;

/// Marks the cells of points sampled every 4 mm on the faces of a box.
void addBoxSurface(octomap::OcTree & tree, const Vec3 & lo, const Vec3 & hi)
{
  const double step = 0.004;
  auto mark = [&tree](double x, double y, double z) {
      tree.updateNode(octomap::point3d(static_cast<float>(x), static_cast<float>(y),
        static_cast<float>(z)), true);
    };
  for (double x = lo.x(); x <= hi.x(); x += step) {
    for (double y = lo.y(); y <= hi.y(); y += step) {
      mark(x, y, lo.z());
      mark(x, y, hi.z());
    }
    for (double z = lo.z(); z <= hi.z(); z += step) {
      mark(x, lo.y(), z);
      mark(x, hi.y(), z);
    }
  }
  for (double y = lo.y(); y <= hi.y(); y += step) {
    for (double z = lo.z(); z <= hi.z(); z += step) {
      mark(lo.x(), y, z);
      mark(hi.x(), y, z);
    }
  }
}

// The slot: a wall across the robot's front with one opening at shoulder height.
constexpr double kWallNear = 0.40, kWallFar = 0.42;
constexpr double kSlotY = 0.20, kSlotLow = 0.16, kSlotHigh = 0.50;

}  // namespace

const char * planningSceneName(PlanningScene which)
{
  switch (which) {
    case PlanningScene::EMPTY: return "empty";
    case PlanningScene::TABLE: return "table";
    case PlanningScene::SHELF: return "shelf";
    case PlanningScene::SLOT: return "slot";
  }
  return "?";
}

std::shared_ptr<octomap::OcTree> planningSceneOctree(PlanningScene which)
{
  if (which == PlanningScene::EMPTY) {
    return nullptr;
  }
  auto tree = std::make_shared<octomap::OcTree>(0.005);
  if (which == PlanningScene::TABLE) {
    addBoxSurface(*tree, Vec3(0.30, -0.45, 0.10), Vec3(0.80, 0.45, 0.13));  // table top
    addBoxSurface(*tree, Vec3(0.40, -0.25, 0.13), Vec3(0.50, -0.15, 0.25));
    addBoxSurface(*tree, Vec3(0.45, 0.05, 0.13), Vec3(0.60, 0.15, 0.20));
    addBoxSurface(*tree, Vec3(0.60, -0.05, 0.13), Vec3(0.66, 0.01, 0.35));
  } else if (which == PlanningScene::SHELF) {
    addBoxSurface(*tree, Vec3(0.72, -0.45, 0.0), Vec3(0.75, 0.45, 1.2));   // back panel
    addBoxSurface(*tree, Vec3(0.42, -0.45, 0.0), Vec3(0.75, -0.42, 1.2));  // side panels
    addBoxSurface(*tree, Vec3(0.42, 0.42, 0.0), Vec3(0.75, 0.45, 1.2));
    for (double z : {0.25, 0.55, 0.85}) {                                  // boards
      addBoxSurface(*tree, Vec3(0.42, -0.42, z), Vec3(0.72, 0.42, z + 0.02));
    }
    addBoxSurface(*tree, Vec3(0.55, -0.30, 0.27), Vec3(0.65, -0.20, 0.40));  // items
    addBoxSurface(*tree, Vec3(0.50, 0.10, 0.57), Vec3(0.60, 0.25, 0.65));
    addBoxSurface(*tree, Vec3(0.60, -0.10, 0.87), Vec3(0.70, 0.00, 1.00));
    addBoxSurface(*tree, Vec3(0.50, 0.20, 0.27), Vec3(0.56, 0.26, 0.45));
  } else {
    // Wall from the floor to 1 m, 1.2 m wide, made of the four pieces around the slot.
    addBoxSurface(*tree, Vec3(kWallNear, -0.6, 0.0), Vec3(kWallFar, 0.6, kSlotLow));
    addBoxSurface(*tree, Vec3(kWallNear, -0.6, kSlotHigh), Vec3(kWallFar, 0.6, 1.0));
    addBoxSurface(*tree, Vec3(kWallNear, -0.6, kSlotLow), Vec3(kWallFar, -kSlotY, kSlotHigh));
    addBoxSurface(*tree, Vec3(kWallNear, kSlotY, kSlotLow), Vec3(kWallFar, 0.6, kSlotHigh));
  }
  tree->updateInnerOccupancy();
  return tree;
}

std::vector<std::pair<std::vector<double>, std::vector<double>>> planningQueries(
  ManipulatorPlanScene & scene, PlanningScene which, int count, unsigned seed)
{
  std::mt19937 rng(seed);
  std::vector<std::pair<double, double>> limits;
  scene.getJointLimits(limits);
  // side < 0: flange in front of the wall; side > 0: behind it (the base turned towards the
  // slot, as no other way leads there); 0: anywhere.
  auto draw = [&](int side) {
      while (true) {
        std::vector<double> q;
        for (size_t j = 0; j < limits.size(); ++j) {
          double lo = limits[j].first, hi = limits[j].second;
          if (side > 0 && j == 0) {
            lo = -0.35;
            hi = 0.35;
          }
          q.push_back(std::uniform_real_distribution<double>(lo, hi)(rng));
        }
        if (side != 0) {
          Eigen::Matrix4d flange;
          scene.forwardKinematics(q, flange);
          if (side < 0 ? flange(0, 3) > kWallNear - 0.1 : (flange(0, 3) < kWallFar + 0.05 || flange(0, 3) > kWallFar + 0.15)) {
            continue;
          }
        }
        if (scene.isValid(q)) {
          return q;
        }
      }
    };
  const int side = which == PlanningScene::SLOT ? 1 : 0;
  std::vector<std::pair<std::vector<double>, std::vector<double>>> pairs;
  for (int i = 0; i < count; ++i) {
    auto start = draw(-side);
    auto goal = draw(side);
    pairs.emplace_back(std::move(start), std::move(goal));
  }
  return pairs;
}

bool timedMotionCollisionFree(ManipulatorPlanScene & scene,
  const std::vector<TrajectoryData> & samples, double sweep)
{
  const std::vector<double> radii = scene.impl().sweepRadii();
  for (size_t k = 0; k < samples.size(); ++k) {
    const auto & b = samples[k].positions;
    const auto & a = k > 0 ? samples[k - 1].positions : b;
    double distance = 0.0;
    for (size_t j = 0; j < a.size(); ++j) {
      distance += radii.at(j) * std::abs(b[j] - a[j]);
    }
    const int steps = std::max(1, static_cast<int>(std::ceil(distance / sweep)));
    std::vector<double> q(a.size());
    for (int i = 1; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      for (size_t j = 0; j < q.size(); ++j) {
        q[j] = a[j] + t * (b[j] - a[j]);
      }
      if (!scene.isValid(q)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace test_utils
