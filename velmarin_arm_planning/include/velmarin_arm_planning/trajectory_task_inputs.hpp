#ifndef VELMARIN_ARM_PLANNING__TRAJECTORY_TASK_INPUTS_HPP_
#define VELMARIN_ARM_PLANNING__TRAJECTORY_TASK_INPUTS_HPP_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <Eigen/Core>

// Inputs of the trajectory services (fixed trajectory, water button, point to point): seven-number
// poses [x, y, z, qw, qx, qy, qz], the YAML task text, CSV pose files and the moving-average
// smoothing of joint lists. Pure functions without ROS; safe on any thread.

/// Number of values of a seven-number pose array.
inline constexpr std::size_t kPoseArraySize = 7;

/// Homogeneous matrix of a seven-number pose; the quaternion is normalised first. The array must
/// hold at least seven values.
Eigen::Matrix4d poseArrayToMatrix(const std::vector<double> & pose);

/// The target `pose` given in a frame in which the arm's base stands at `base_in_frame`, expressed
/// in the base frame: inverse(base_in_frame) * pose.
Eigen::Matrix4d changeToBaseFrame(
  const Eigen::Matrix4d & base_in_frame, const Eigen::Matrix4d & pose);

/// Which service reads a task text: they differ in the keys they read and in their defaults.
enum class TaskTextReader { WATER_BUTTON, FIXED_TRAJECTORY };

/// Values of a task text. Keys that are absent keep these defaults (the error length of the
/// fixed trajectory is 0.05, see parseTaskText).
struct TrajectoryTask
{
  std::string trajectory_file;
  /// Fixed trajectory only: switch force control on for the request.
  bool force_flag = false;
  /// True once "force_flag" was looked at (present or defaulted), so that a caller can keep its
  /// effect even when a later key fails.
  bool force_flag_read = false;
  double force_size = 3.0;
  int force_frame = 1;
  int force_direction = 2;
  double error_length = 0.5;
};

/// Parses a YAML task text into `task`, key by key in the order "trajectory_file", "force_flag"
/// (fixed trajectory only), "force_size", "force_frame", "force_direction", "error_length".
/// Absent keys take their defaults ("No trajectory file" and "No force_control_flag, set false."
/// are logged as errors). Returns false after logging "YAML parsing error: ..." when the text is
/// not YAML, is a scalar, or a value does not convert; `task` then keeps what was read before.
bool parseTaskText(const std::string & text, TaskTextReader reader, TrajectoryTask & task);

/// Rows of a CSV pose file: one row per line in file order, each the fields of the line that
/// parse as numbers (std::stod rules: leading blanks skipped, longest numeric prefix). A field
/// without a number, or with one outside the range of a double, is reported on `errors` as
/// "Invalid number: <field>" (the field quoted by quoteClientText) and skipped. An empty line
/// gives an empty row.
std::vector<std::vector<double>> readPoseRows(std::istream & in, std::ostream & errors);

/// readPoseRows on the file at `path`, reporting on standard error. The file must be a regular
/// file of at most `max_bytes` whose lines are at most kMaxPoseFileLineLength long; otherwise, or
/// when it cannot be read, the reason is returned and `rows` stays untouched. Empty when read.
std::string readPoseFile(
  const std::string & path, std::uint64_t max_bytes, std::vector<std::vector<double>> & rows);

/// Empty when the force size and error length of `task` can be narrowed to float for the arm
/// driver (finite and within float's range); else the reason.
std::string checkTaskForceValues(const TrajectoryTask & task);

/// Index of the first row with fewer than seven values, or -1 when every row holds a pose.
int firstRowWithoutPose(const std::vector<std::vector<double>> & rows);

/// Trailing moving average: out[i] is the mean of values[max(0, i - window + 1)] .. values[i].
/// A window outside 1 .. values.size() writes "Invalid window size." on standard error and
/// gives an empty vector: there is no average to take.
std::vector<double> movingAverageFilter(const std::vector<double> & values, int window);

/// movingAverageFilter over every joint column of `joint_list` (the joint count is that of the
/// first waypoint; every waypoint holds at least that many). Empty when the window was refused
/// (each column reports it), so that a refused window never yields joint values.
std::vector<std::vector<double>> smoothJointTrajectory(
  const std::vector<std::vector<double>> & joint_list, int window);

#endif  // VELMARIN_ARM_PLANNING__TRAJECTORY_TASK_INPUTS_HPP_
