#include "velmarin_arm_planning/photo_sweep.hpp"

#include <cmath>
#include <fstream>
#include <utility>

#include <yaml-cpp/yaml.h>

#include "velmarin_arm_planning/stepped_bound.hpp"

namespace
{
constexpr double kPi = 3.141592653589793;
// Written with this literal, not the exact root of one half: the recorded poses depend on it.
constexpr double kHalfTurnComponent = 0.7071068;

/// Base orientation of every candidate: a turn of -90 degrees about the base's y axis.
Eigen::Quaterniond baseOrientation()
{
  return Eigen::Quaterniond(kHalfTurnComponent, 0.0, -kHalfTurnComponent, 0.0);
}

/// Number of passes of a loop from `start` by `step` (signed) while `runs` holds, counted up to
/// `cap` + 1 at most.
template<typename Runs>
std::size_t passes(double start, double step, Runs runs, std::size_t cap)
{
  std::size_t count = 0;
  for (double v = start; runs(v) && count <= cap; v += step) {
    ++count;
  }
  return count;
}

/// True when adding `step` changes every running value between `a` and `b` (the spacing of
/// doubles grows with the magnitude, so the two ends decide).
bool stepMoves(double a, double b, double step)
{
  return a + step != a && b + step != b && a - step != a && b - step != b;
}

/// Running values from `min` while they stay at or below `max`, by repeated addition.
std::vector<double> inclusiveSteps(double min, double max, double step)
{
  std::vector<double> values;
  const double end = inclusiveEnd(max, step);
  for (double v = min; v <= end; v += step) {
    values.push_back(v);
  }
  return values;
}
}  // namespace

std::string checkPhotoSweepSettings(const PhotoSweepSettings & s)
{
  const std::pair<const char *, double> values[] = {
    {"r_min", s.r_min}, {"r_max", s.r_max}, {"r_det", s.r_det},
    {"Ry_min", s.Ry_min}, {"Ry_max", s.Ry_max}, {"Ry_det", s.Ry_det},
    {"Rz_min", s.Rz_min}, {"Rz_max", s.Rz_max}, {"Rz_det", s.Rz_det},
    {"theta_p_min", s.theta_p_min}, {"theta_p_max", s.theta_p_max},
    {"theta_p_det", s.theta_p_det}, {"theta_y_min", s.theta_y_min},
    {"theta_y_max", s.theta_y_max}, {"theta_y_det", s.theta_y_det}};
  for (const auto & [name, value] : values) {
    if (!std::isfinite(value)) {
      return std::string("take_photo ") + name + " is not a finite number";
    }
  }
  const std::pair<const char *, double> steps[] = {
    {"r_det", s.r_det}, {"Ry_det", s.Ry_det}, {"Rz_det", s.Rz_det},
    {"theta_p_det", s.theta_p_det}, {"theta_y_det", s.theta_y_det}};
  for (const auto & [name, value] : steps) {
    if (!(value > 0.0)) {
      return std::string("take_photo ") + name + " must be positive";
    }
  }
  // A step lost in the rounding of the running value would keep its loop going for ever; it is
  // checked in the unit the loop runs in (metres, or radians for the angles).
  const struct
  {
    const char * name;
    double a, b, step;
  } loops[] = {
    {"r_det", s.r_min, s.r_max, s.r_det},
    {"Ry_det", photoSweepRadians(s.Ry_min), photoSweepRadians(s.Ry_max),
      photoSweepRadians(s.Ry_det)},
    {"Rz_det", photoSweepRadians(s.Rz_min), photoSweepRadians(s.Rz_max),
      photoSweepRadians(s.Rz_det)},
    {"theta_p_det", photoSweepRadians(s.theta_p_min), photoSweepRadians(s.theta_p_max),
      photoSweepRadians(s.theta_p_det)},
    {"theta_y_det", photoSweepRadians(s.theta_y_min), photoSweepRadians(s.theta_y_max),
      photoSweepRadians(s.theta_y_det)},
  };
  for (const auto & loop : loops) {
    if (!stepMoves(loop.a, loop.b, loop.step)) {
      return std::string("take_photo ") + loop.name + " is too small to change the running value";
    }
  }
  const std::size_t cap = kMaxPhotoSweepPositions;
  const double r_end = inclusiveEnd(s.r_min, -s.r_det);
  const std::size_t r_count = passes(s.r_max, -s.r_det, [&](double v) {return v >= r_end;}, cap);
  const double ry_end = inclusiveEnd(photoSweepRadians(s.Ry_max), photoSweepRadians(s.Ry_det));
  const std::size_t ry_count = passes(photoSweepRadians(s.Ry_min), photoSweepRadians(s.Ry_det),
      [&](double v) {return v <= ry_end;}, cap);
  const std::size_t rz_count = passes(photoSweepRadians(s.Rz_min), photoSweepRadians(s.Rz_det),
      [&](double v) {return v < photoSweepRadians(s.Rz_max);}, cap);
  const double total = static_cast<double>(r_count) * static_cast<double>(ry_count) *
    static_cast<double>(rz_count);
  if (total > static_cast<double>(cap)) {
    return "take_photo sweep has more than " + std::to_string(cap) + " positions";
  }
  const double pitch_end =
    inclusiveEnd(photoSweepRadians(s.theta_p_max), photoSweepRadians(s.theta_p_det));
  const std::size_t pitch_count = passes(photoSweepRadians(s.theta_p_min),
      photoSweepRadians(s.theta_p_det), [&](double v) {return v <= pitch_end;}, cap);
  const double yaw_end =
    inclusiveEnd(photoSweepRadians(s.theta_y_max), photoSweepRadians(s.theta_y_det));
  const std::size_t yaw_count = passes(photoSweepRadians(s.theta_y_min),
      photoSweepRadians(s.theta_y_det), [&](double v) {return v <= yaw_end;}, cap);
  if (pitch_count + yaw_count > cap) {
    return "take_photo sweep has more than " + std::to_string(cap) + " orientations per position";
  }
  return {};
}

double photoSweepRadians(double degrees)
{
  return (kPi * degrees) / 180.0;
}

std::vector<PhotoSweepPosition> photoSweepPositions(const PhotoSweepSettings & s)
{
  std::vector<PhotoSweepPosition> positions;
  if (!checkPhotoSweepSettings(s).empty()) {
    return positions;
  }
  const double ry_min = photoSweepRadians(s.Ry_min);
  const double ry_det = photoSweepRadians(s.Ry_det);
  const double ry_end = inclusiveEnd(photoSweepRadians(s.Ry_max), ry_det);
  const double rz_min = photoSweepRadians(s.Rz_min);
  const double rz_max = photoSweepRadians(s.Rz_max);
  const double rz_det = photoSweepRadians(s.Rz_det);
  const double r_end = inclusiveEnd(s.r_min, -s.r_det);
  for (double r = s.r_max; r >= r_end; r -= s.r_det) {
    for (double ry = ry_min; ry <= ry_end; ry += ry_det) {
      // The azimuth bound is exclusive and compared exactly: with the default settings the sum
      // that reaches 135 degrees stays a rounding error below it, and that fourth azimuth is
      // part of the sweep.
      for (double rz = rz_min; rz < rz_max; rz += rz_det) {
        PhotoSweepPosition p;
        p.r = r;
        p.Ry = ry;
        p.Rz = rz;
        // The points lie on the base's negative-x side for azimuths between 0 and 180 degrees.
        const double a = -std::abs(std::cos(ry) * r);
        p.point = Eigen::Vector3d(a * std::sin(rz), a * std::cos(rz), std::sin(ry) * r);
        positions.push_back(p);
      }
    }
  }
  return positions;
}

std::vector<Eigen::Quaterniond> photoSweepOrientations(const PhotoSweepSettings & s)
{
  std::vector<Eigen::Quaterniond> orientations;
  if (!checkPhotoSweepSettings(s).empty()) {
    return orientations;
  }
  const Eigen::Quaterniond q0 = baseOrientation();
  for (double theta : inclusiveSteps(photoSweepRadians(s.theta_p_min),
    photoSweepRadians(s.theta_p_max), photoSweepRadians(s.theta_p_det)))
  {
    // q0 on the left: the turn is about the tool's own y axis.
    orientations.push_back(
      q0 * Eigen::Quaterniond(std::cos(theta / 2.0), 0.0, std::sin(theta / 2.0), 0.0));
  }
  for (double theta : inclusiveSteps(photoSweepRadians(s.theta_y_min),
    photoSweepRadians(s.theta_y_max), photoSweepRadians(s.theta_y_det)))
  {
    orientations.push_back(
      q0 * Eigen::Quaterniond(std::cos(theta / 2.0), std::sin(theta / 2.0), 0.0, 0.0));
  }
  return orientations;
}

Eigen::Matrix4d photoSweepToolEndMatrix(
  const Eigen::Vector3d & point, const Eigen::Quaterniond & q)
{
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 3>(0, 0) = q.toRotationMatrix();
  m.block<3, 1>(0, 3) = point;
  return m;
}

std::string photoFilePath(
  const std::string & directory, const std::string & stem, int index,
  const std::string & extension)
{
  return directory + "/" + stem + std::to_string(index) + extension;
}

namespace
{
YAML::Node transformNode(const PhotoFrameTransform & t)
{
  YAML::Node node;
  node["child_frame_id"] = t.child_frame_id;
  node["frame_id"] = t.frame_id;
  YAML::Node orientation;
  for (double v : {t.qw, t.qx, t.qy, t.qz}) {
    orientation.push_back(v);
  }
  node["orientation"] = orientation;
  YAML::Node position;
  for (double v : {t.x, t.y, t.z}) {
    position.push_back(v);
  }
  node["position"] = position;
  return node;
}

std::string emit(const YAML::Node & node)
{
  YAML::Emitter out;
  out << node;
  return out.c_str();
}
}  // namespace

std::string photoTransformsYaml(
  const PhotoFrameTransform & first, const PhotoFrameTransform & second)
{
  YAML::Node doc;
  doc.push_back(transformNode(first));
  doc.push_back(transformNode(second));
  return emit(doc);
}

std::string photoPosesYaml(const std::vector<PhotoReachedPose> & poses)
{
  // Left null while no pose was reached; the emitter writes that as "~".
  YAML::Node list;
  for (const auto & pose : poses) {
    YAML::Node entry;
    YAML::Node joints;
    for (double q : pose.joint_states) {
      joints.push_back(q);
    }
    entry["joint_states"] = joints;
    if (pose.tool_in_base) {
      const PhotoFrameTransform & t = *pose.tool_in_base;
      YAML::Node orientation;
      orientation["w"] = t.qw;
      orientation["x"] = t.qx;
      orientation["y"] = t.qy;
      orientation["z"] = t.qz;
      entry["orientation"] = orientation;
      YAML::Node position;
      position["x"] = t.x;
      position["y"] = t.y;
      position["z"] = t.z;
      entry["position"] = position;
    }
    list.push_back(entry);
  }
  YAML::Node doc;
  doc["poses"] = list;
  doc["source_frame"] = "tool_link";
  doc["target_frame"] = "arm_base_link";
  return emit(doc);
}

bool writePhotoTextFile(const std::string & path, const std::string & text)
{
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file) {
    return false;
  }
  file << text;
  file.close();
  return static_cast<bool>(file);
}
