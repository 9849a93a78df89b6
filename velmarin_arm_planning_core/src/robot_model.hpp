#ifndef VELMARIN_ARM_PLANNING_CORE__SRC__ROBOT_MODEL_HPP_
#define VELMARIN_ARM_PLANNING_CORE__SRC__ROBOT_MODEL_HPP_

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "srdf_model.hpp"

namespace velmarin_arm_planning_core
{
namespace detail
{

/// Thrown when a robot description cannot be turned into a usable model.
class ModelLoadError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct Geometry
{
  enum class Type { BOX, SPHERE, CYLINDER, MESH };
  Type type = Type::BOX;
  /// BOX: edge lengths; SPHERE: radius in x; CYLINDER: radius in x, length in y (metres).
  Eigen::Vector3d size = Eigen::Vector3d::Zero();
  /// MESH: resolved file path and scale.
  std::string mesh_path;
  Eigen::Vector3d mesh_scale = Eigen::Vector3d::Ones();
  /// Pose of the geometry in its link's frame.
  Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();
};

struct Link
{
  std::string name;
  int parent_link = -1;   ///< index into RobotModel::links(), -1 for the root
  int parent_joint = -1;  ///< index into RobotModel::joints(), -1 for the root
  std::vector<Geometry> collision;
};

struct Joint
{
  enum class Type { FIXED, REVOLUTE, CONTINUOUS, PRISMATIC };
  std::string name;
  Type type = Type::FIXED;
  int parent_link = -1;
  int child_link = -1;
  /// Child frame at zero joint value, in the parent link's frame.
  Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();
  Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();  ///< unit, in the child frame
  double lower = 0.0, upper = 0.0;  ///< rad (m for prismatic)
  double max_velocity = 0.0;        ///< rad/s
  double max_acceleration = 0.0;    ///< rad/s^2
};

/// Immutable kinematic and geometric model of the robot: URDF links and joints, the planned
/// joint chain of one SRDF group and the SRDF's disabled collision pairs. Shared read-only
/// between threads once built.
class RobotModel
{
public:
  /// Loads `description_dir`/`urdf_file` and `description_dir`/`srdf_file` (absolute paths are
  /// used as they are) and the acceleration limits of config/joint_limits.yaml beside them.
  /// Throws ModelLoadError with the reason.
  static std::shared_ptr<const RobotModel> load(
    const std::string & description_dir, const std::string & urdf_file,
    const std::string & srdf_file, const std::string & group);

  /// Builds from texts already read; `description_dir` resolves relative mesh paths.
  static std::shared_ptr<const RobotModel> fromStrings(
    const std::string & urdf_text, const std::string & srdf_text, const std::string & group,
    const std::string & description_dir, const std::string & joint_limits_yaml);

  const std::string & urdfText() const {return urdf_text_;}
  const std::vector<Link> & links() const {return links_;}      ///< parents before children
  const std::vector<Joint> & joints() const {return joints_;}
  const std::string & baseLinkName() const {return links_.front().name;}
  int linkIndex(const std::string & name) const;  ///< -1 when unknown

  /// The chain of the planned group: joints of the chain from the base to the flange.
  const std::vector<int> & plannedJoints() const {return planned_joints_;}
  int dof() const {return static_cast<int>(planned_joints_.size());}
  int flangeLink() const {return flange_link_;}
  const std::string & groupName() const {return group_;}
  const std::vector<std::string> & groupNames() const {return srdf_groups_;}
  /// Planned joints of another SRDF group; throws ModelLoadError for an unknown or unusable one.
  std::vector<int> chainOfGroup(const std::string & group) const;

  /// Link pairs (as sorted index pairs) never checked against each other: SRDF disabled pairs.
  const std::set<std::pair<int, int>> & disabledPairs() const {return disabled_pairs_;}

  /// Poses of every link in the base frame. `q` holds dof() values of the planned joints; other
  /// movable joints stay at 0.
  void linkPoses(const double * q, std::vector<Eigen::Isometry3d> & poses) const;
  /// Pose of the flange in the base frame (walks the chain only). Callers that already hold the
  /// cosines and sines of the planned joint values may pass them (equal to what the walk would
  /// compute, up to rounding) to spare the trigonometry.
  Eigen::Isometry3d flangePose(const double * q, const double * cos_q = nullptr,
    const double * sin_q = nullptr) const;
  /// The flange chain walked up to the first moving joint whose planned index is `first_varying`
  /// or higher (or up to the flange's fixed offset when there is none). Callers that try several
  /// values of those joints with the others unchanged walk the shared part once and finish each
  /// try with flangePoseFrom (the same arithmetic as flangePose, so the same result).
  struct ChainPrefix
  {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
    size_t next_step = 0;  ///< the step whose fixed origin is the last part walked
  };
  ChainPrefix chainPrefix(int first_varying, const double * q, const double * cos_q = nullptr,
    const double * sin_q = nullptr) const;
  Eigen::Isometry3d flangePoseFrom(const ChainPrefix & prefix, const double * q,
    const double * cos_q = nullptr, const double * sin_q = nullptr) const;
  /// flangePose, also giving per planned joint its axis (unit) and the origin of its frame, both
  /// in the base frame at `q`: the columns of the flange's Jacobian, for revolute joints
  /// (axis x (flange - origin); axis). `axes` and `origins` hold dof() entries each.
  Eigen::Isometry3d flangePoseAndAxes(const double * q, const double * cos_q,
    const double * sin_q, Eigen::Vector3d * axes, Eigen::Vector3d * origins) const;
  /// Fixed transform from the flange to `link` when `link` hangs off the flange through fixed
  /// joints only.
  bool fixedTransformFromFlange(const std::string & link, Eigen::Isometry3d & transform) const;
  /// Joint motion: child frame displacement for value q.
  static Eigen::Isometry3d jointMotion(const Joint & joint, double q);

private:
  RobotModel() = default;

  std::string urdf_text_;
  std::string group_;
  std::vector<std::string> srdf_groups_;
  std::vector<Link> links_;
  std::vector<Joint> joints_;
  std::vector<int> planned_joints_;
  std::vector<int> joint_to_planned_;  ///< per joint: planned index or -1
  int flange_link_ = -1;
  std::set<std::pair<int, int>> disabled_pairs_;
  SrdfModel srdf_;
  /// Joints walked from the root to the flange (fixed and planned), in order.
  std::vector<int> flange_path_;
  /// The same walk prepared for fast evaluation: consecutive fixed joints are merged into the
  /// next moving joint's origin, and rotations about a coordinate axis skip the general formula.
  struct ChainStep
  {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();  ///< origin rotation (merged)
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();  ///< origin translation
    Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();
    int axis_kind = -1;           ///< 0, 1, 2: +x, +y, +z; -1 general; -2 none (trailing fixed)
    bool prismatic = false;
    int planned = -1;
  };
  std::vector<ChainStep> flange_steps_;
  /// One step of the flange walk applied to (r, p): its fixed origin, then its joint's motion.
  /// applyStep does both and returns false after the trailing fixed step.
  static void applyOrigin(const ChainStep & step, Eigen::Matrix3d & r, Eigen::Vector3d & p);
  static void applyMotion(const ChainStep & step, Eigen::Matrix3d & r, Eigen::Vector3d & p,
    const double * q, const double * cos_q, const double * sin_q);
  static bool applyStep(const ChainStep & step, Eigen::Matrix3d & r, Eigen::Vector3d & p,
    const double * q, const double * cos_q, const double * sin_q);
  void prepareFlangeSteps();
};

/// Resolves "package://pkg/rest" through the ament index (falling back to `description_dir`
/// when it is that package's folder), "file://path", and relative paths against
/// `description_dir`. Returns "" when nothing exists.
std::string resolveResourcePath(const std::string & uri, const std::string & description_dir);

/// Reads a whole file; throws ModelLoadError when it cannot.
std::string readTextFile(const std::string & path);

}  // namespace detail
}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__SRC__ROBOT_MODEL_HPP_
