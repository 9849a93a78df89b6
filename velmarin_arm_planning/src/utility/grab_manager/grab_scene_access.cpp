#include "velmarin_arm_planning/grab_manager_scene.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"
#include "velmarin_arm_planning_core/result_codes.hpp"

namespace
{

// The planning core's scene offers the operations as plain members.
class ManipulatorSceneAccess : public GrabSceneAccess
{
public:
  explicit ManipulatorSceneAccess(ManipulatorPlanScene * scene)
  : scene_(scene) {}

  int forwardKinematics(const std::vector<double> & joints, Eigen::Matrix4d & pose) override
  {
    return scene_->forwardKinematics(joints, pose);
  }
  int inverseKinematics(
    const Eigen::MatrixXd & pose, std::vector<std::vector<double>> & solutions) override
  {
    return scene_->inverseKinematics(pose, solutions);
  }
  int inverseKinematics(const Eigen::MatrixXd & pose, std::vector<double> & solution) override
  {
    return scene_->inverseKinematics(pose, solution);
  }
  void setRobotPadding(double padding) override {scene_->setRobotPadding(padding);}
  void setGripperPadding(double padding) override {scene_->setGripperPadding(padding);}
  void recoverRobotPadding() override {scene_->recoverRobotPadding();}
  int updateWorldOctomap(std::shared_ptr<const octomap::OcTree> tree) override
  {
    return scene_->updateWorldOctomap(std::move(tree));
  }

private:
  ManipulatorPlanScene * scene_;
};

// A scene object that implements the operations itself (a test scene) stays owned by its
// creator; this forwards without owning.
class BorrowedSceneAccess : public GrabSceneAccess
{
public:
  explicit BorrowedSceneAccess(GrabSceneAccess * scene)
  : scene_(scene) {}

  int forwardKinematics(const std::vector<double> & joints, Eigen::Matrix4d & pose) override
  {
    return scene_->forwardKinematics(joints, pose);
  }
  int inverseKinematics(
    const Eigen::MatrixXd & pose, std::vector<std::vector<double>> & solutions) override
  {
    return scene_->inverseKinematics(pose, solutions);
  }
  int inverseKinematics(const Eigen::MatrixXd & pose, std::vector<double> & solution) override
  {
    return scene_->inverseKinematics(pose, solution);
  }
  void setRobotPadding(double padding) override {scene_->setRobotPadding(padding);}
  void setGripperPadding(double padding) override {scene_->setGripperPadding(padding);}
  void recoverRobotPadding() override {scene_->recoverRobotPadding();}
  int updateWorldOctomap(std::shared_ptr<const octomap::OcTree> tree) override
  {
    return scene_->updateWorldOctomap(std::move(tree));
  }

private:
  GrabSceneAccess * scene_;
};

// A scene without kinematics cannot yield goals: every search then simply finds nothing.
class NoKinematicsAccess : public GrabSceneAccess
{
public:
  int forwardKinematics(const std::vector<double> &, Eigen::Matrix4d &) override
  {
    return velmarin_arm_planning_core::result_code::MODEL_NOT_LOADED;
  }
  int inverseKinematics(const Eigen::MatrixXd &, std::vector<std::vector<double>> &) override
  {
    return velmarin_arm_planning_core::result_code::MODEL_NOT_LOADED;
  }
  int inverseKinematics(const Eigen::MatrixXd &, std::vector<double> &) override
  {
    return velmarin_arm_planning_core::result_code::MODEL_NOT_LOADED;
  }
  void setRobotPadding(double) override {}
  void setGripperPadding(double) override {}
  void recoverRobotPadding() override {}
  int updateWorldOctomap(std::shared_ptr<const octomap::OcTree>) override {return 0;}
};

}  // namespace

std::unique_ptr<GrabSceneAccess> makeGrabSceneAccess(
  velmarin_arm_planning_core::PlanSceneInterface * scene, bool * supported)
{
  if (supported != nullptr) {
    *supported = true;
  }
  if (auto * own = dynamic_cast<GrabSceneAccess *>(scene)) {
    return std::make_unique<BorrowedSceneAccess>(own);
  }
  if (auto * manipulator = dynamic_cast<ManipulatorPlanScene *>(scene)) {
    return std::make_unique<ManipulatorSceneAccess>(manipulator);
  }
  if (supported != nullptr) {
    *supported = false;
  }
  return std::make_unique<NoKinematicsAccess>();
}
