#include "test_utils.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <octomap/OcTree.h>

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

}  // namespace test_utils
