#include "velmarin_arm_planning_core/path_plan_and_post_processing.hpp"

#include <mutex>

#include "log_format.hpp"

namespace velmarin_arm_planning_core
{

class PathPlanAndPostProcessing::Impl
{
public:
  PlanSceneInterface * scene = nullptr;
  Options options;
  mutable std::mutex mutex;
  std::vector<std::vector<double>> last_path;
};

PathPlanAndPostProcessing::PathPlanAndPostProcessing(PlanSceneInterface * scene)
: PathPlanAndPostProcessing(scene, Options()) {}

PathPlanAndPostProcessing::PathPlanAndPostProcessing(PlanSceneInterface * scene,
  const Options & options)
: impl_(std::make_unique<Impl>())
{
  impl_->scene = scene;
  impl_->options = options;
}

PathPlanAndPostProcessing::~PathPlanAndPostProcessing() = default;

int PathPlanAndPostProcessing::runPlanPipeline(std::vector<double> start, std::vector<double> goal,
  std::vector<TrajectoryData> & out)
{
  (void)start;
  (void)goal;
  (void)out;
  detail::logError("path planning is not available in this build");
  return result_code::NO_PATH_IN_TIME;
}

int PathPlanAndPostProcessing::runPlanPipelineSimulation(std::vector<double> start,
  std::vector<double> goal, std::vector<TrajectoryData> & out)
{
  return runPlanPipeline(std::move(start), std::move(goal), out);
}

std::vector<std::vector<double>> PathPlanAndPostProcessing::getLastPath() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->last_path;
}

void PathPlanAndPostProcessing::setOptions(const Options & options)
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->options = options;
}

PathPlanAndPostProcessing::Options PathPlanAndPostProcessing::getOptions() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->options;
}

}  // namespace velmarin_arm_planning_core
