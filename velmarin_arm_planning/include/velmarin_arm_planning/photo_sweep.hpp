#ifndef VELMARIN_ARM_PLANNING__PHOTO_SWEEP_HPP_
#define VELMARIN_ARM_PLANNING__PHOTO_SWEEP_HPP_

// The take-photo sweep without ROS: the camera poses it visits and the files it writes. The node
// moves the arm and fetches transforms and images; everything here is plain computation and text.

#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

/// Grid of the sweep, as configured: radii in metres, angles in degrees. r runs from r_max down
/// to r_min (inclusive), Ry from Ry_min up to Ry_max (inclusive), Rz from Rz_min up to Rz_max
/// (exclusive); the pitch and yaw offsets of the tool run from their min up to their max
/// (inclusive). Every range is walked by repeated addition of its step; a running value within
/// 1e-9 step of an inclusive bound counts as on it.
struct PhotoSweepSettings
{
  double r_min = 0.6;
  double r_max = 0.9;
  double r_det = 0.3;
  double Ry_min = -45;
  double Ry_max = 45;
  double Ry_det = 30;
  double Rz_min = 45;
  double Rz_max = 135;
  double Rz_det = 30;
  double theta_p_min = -45;
  double theta_p_max = 45;
  double theta_p_det = 30;
  double theta_y_min = -45;
  double theta_y_max = 45;
  double theta_y_det = 30;
};

/// One tool position of the sweep: distance r from the base origin (m), elevation Ry and
/// azimuth Rz (rad), and the tool point they give in the base frame.
struct PhotoSweepPosition
{
  double r = 0.0;
  double Ry = 0.0;
  double Rz = 0.0;
  Eigen::Vector3d point = Eigen::Vector3d::Zero();
};

/// Most positions (and most candidate orientations per position) a sweep may visit.
inline constexpr std::size_t kMaxPhotoSweepPositions = 10000;

/// Empty when the settings describe a finite sweep; otherwise why they do not: a value that is
/// not finite, a step that is not positive or too small to change the running value (either
/// would keep a loop running for ever), or more than kMaxPhotoSweepPositions positions or
/// orientations.
std::string checkPhotoSweepSettings(const PhotoSweepSettings & settings);

/// Degrees to radians as the sweep converts them: (pi * degrees) / 180, product first.
double photoSweepRadians(double degrees);

/// Positions in visiting order: r descending (outermost), Ry ascending, Rz ascending
/// (innermost). Settings that checkPhotoSweepSettings refuses give no position.
std::vector<PhotoSweepPosition> photoSweepPositions(const PhotoSweepSettings & settings);

/// Candidate tool orientations of every position, in visiting order: the pitch offsets
/// ascending, then the yaw offsets ascending, each the fixed base orientation (tool z along the
/// base's -x axis, tool x up) turned about the tool's own y (pitch) or x (yaw) axis. The
/// quaternions are not normalised. Settings that checkPhotoSweepSettings refuses give none.
std::vector<Eigen::Quaterniond> photoSweepOrientations(const PhotoSweepSettings & settings);

/// Pose of the tool in the base frame: rotation of `q` (unit-quaternion formula on its four
/// numbers as they are) and translation `point`.
Eigen::Matrix4d photoSweepToolEndMatrix(
  const Eigen::Vector3d & point, const Eigen::Quaterniond & q);

/// One frame transform as the photo files record it: the pose of `child_frame_id` in
/// `frame_id`, quaternion (w, x, y, z) and translation in metres.
struct PhotoFrameTransform
{
  std::string child_frame_id;
  std::string frame_id;
  double qw = 1.0;
  double qx = 0.0;
  double qy = 0.0;
  double qz = 0.0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

/// A pose the sweep reached: the joints there and, when it could be looked up, the tool's pose
/// in the arm's base frame.
struct PhotoReachedPose
{
  std::vector<double> joint_states;
  std::optional<PhotoFrameTransform> tool_in_base;
};

/// `directory` + "/" + `stem` + `index` (decimal) + `extension`. The directory is a plain
/// prefix: nothing is expanded, resolved or created.
std::string photoFilePath(
  const std::string & directory, const std::string & stem, int index,
  const std::string & extension);

/// The transform file of one photo: a sequence of the two transforms, each a map of
/// "child_frame_id", "frame_id", "orientation" [w, x, y, z] and "position" [x, y, z], in the
/// YAML library's default emitter form.
std::string photoTransformsYaml(
  const PhotoFrameTransform & first, const PhotoFrameTransform & second);

/// The list of reached poses: a map of "poses" (null when empty; each entry "joint_states",
/// then "orientation" {w, x, y, z} and "position" {x, y, z} when the tool pose is known),
/// "source_frame" "tool_link" and "target_frame" "arm_base_link".
std::string photoPosesYaml(const std::vector<PhotoReachedPose> & poses);

/// Writes `text` to `path`, replacing the file. False when it cannot be opened or written.
bool writePhotoTextFile(const std::string & path, const std::string & text);

#endif  // VELMARIN_ARM_PLANNING__PHOTO_SWEEP_HPP_
