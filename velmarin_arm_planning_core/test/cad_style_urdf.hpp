// A robot description rewritten the way CAD exporters write it: every moving joint turns about its
// own z axis (axis "0 0 1"), and the joint frames are turned to make that so, with the rotation
// angles written to a few decimals (rpy="1.571 0 0" for pi/2). Positions stay as the original
// gives them, expressed in the turned frames; limits, names and geometry are kept. The result is
// the original arm up to what the rounding of those angles moves.
//
// Header-only (Eigen and tinyxml2), so that the planning core's tests and the node's benchmarks
// both build their test arms from the sample arm's file instead of keeping hand-made copies.
#ifndef VELMARIN_ARM_PLANNING_CORE__TEST__CAD_STYLE_URDF_HPP_
#define VELMARIN_ARM_PLANNING_CORE__TEST__CAD_STYLE_URDF_HPP_

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include <Eigen/Geometry>

namespace test_utils
{

struct CadStyle
{
  int decimals = 4;          ///< decimals of the written rotation angles
  double scale = 1.0;        ///< factor on every length (joint offsets, geometry)
  double wrist_offset = 0.0; ///< m, moves the last moving joint sideways (x of its parent frame)
};

namespace cad_style_detail
{

inline Eigen::Vector3d readTriple(const tinyxml2::XMLElement * e, const char * attribute,
  const Eigen::Vector3d & fallback)
{
  const char * text = e ? e->Attribute(attribute) : nullptr;
  if (!text) {
    return fallback;
  }
  Eigen::Vector3d v;
  std::istringstream in(text);
  in >> v.x() >> v.y() >> v.z();
  return v;
}

inline std::string number(double v, int decimals)
{
  const double unit = std::pow(10.0, decimals);
  v = std::round(v * unit) / unit + 0.0;  // + 0.0: no "-0"
  char text[40];
  std::snprintf(text, sizeof(text), "%.*g", decimals + 3, v);
  return text;
}

inline std::string triple(const Eigen::Vector3d & v, int decimals)
{
  return number(v.x(), decimals) + " " + number(v.y(), decimals) + " " + number(v.z(), decimals);
}

inline Eigen::Matrix3d fromRpy(const Eigen::Vector3d & rpy)
{
  return (Eigen::AngleAxisd(rpy.z(), Eigen::Vector3d::UnitZ()) *
         Eigen::AngleAxisd(rpy.y(), Eigen::Vector3d::UnitY()) *
         Eigen::AngleAxisd(rpy.x(), Eigen::Vector3d::UnitX())).toRotationMatrix();
}

inline Eigen::Vector3d toRpy(const Eigen::Matrix3d & r)
{
  return Eigen::Vector3d(std::atan2(r(2, 1), r(2, 2)),
           std::asin(std::clamp(-r(2, 0), -1.0, 1.0)), std::atan2(r(1, 0), r(0, 0)));
}

/// The turn of a link frame that makes its joint's axis (a coordinate axis of the frame) its z.
inline Eigen::Matrix3d turnToZ(const Eigen::Vector3d & axis)
{
  const Eigen::Vector3d a = axis.normalized();
  for (int i = 0; i < 3; ++i) {
    for (double sign : {1.0, -1.0}) {
      if ((a - sign * Eigen::Vector3d::Unit(i)).norm() > 1e-12) {
        continue;
      }
      if (i == 2) {
        return sign > 0 ? Eigen::Matrix3d::Identity() :
               Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitX()).toRotationMatrix();
      }
      // About x for a y axis, about y for an x axis: z onto +-y needs -+pi/2 about x, z onto +-x
      // needs +-pi/2 about y.
      return i == 1 ?
             Eigen::AngleAxisd(-sign * M_PI_2, Eigen::Vector3d::UnitX()).toRotationMatrix() :
             Eigen::AngleAxisd(sign * M_PI_2, Eigen::Vector3d::UnitY()).toRotationMatrix();
    }
  }
  throw std::runtime_error("cad-style description: joint axes must be coordinate axes");
}

/// Rewrites an <origin> (added when missing) to `pose`, angles rounded to `decimals`.
inline void writeOrigin(tinyxml2::XMLElement * parent, const Eigen::Isometry3d & pose,
  int decimals)
{
  tinyxml2::XMLElement * origin = parent->FirstChildElement("origin");
  if (!origin) {
    origin = parent->GetDocument()->NewElement("origin");
    parent->InsertFirstChild(origin);
  }
  // Positions keep nine decimals: what the CAD model holds, not rounded to the angles' decimals.
  origin->SetAttribute("xyz", triple(pose.translation(), 9).c_str());
  origin->SetAttribute("rpy", triple(toRpy(pose.linear()), decimals).c_str());
}

inline Eigen::Isometry3d readOrigin(const tinyxml2::XMLElement * parent, double scale)
{
  const tinyxml2::XMLElement * origin = parent->FirstChildElement("origin");
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() = scale * readTriple(origin, "xyz", Eigen::Vector3d::Zero());
  pose.linear() = fromRpy(readTriple(origin, "rpy", Eigen::Vector3d::Zero()));
  return pose;
}

inline void scaleGeometry(tinyxml2::XMLElement * geometry, double scale)
{
  for (auto * g = geometry ? geometry->FirstChildElement() : nullptr; g;
    g = g->NextSiblingElement())
  {
    const std::string type = g->Name();
    if (type == "box") {
      g->SetAttribute("size",
        triple(scale * readTriple(g, "size", Eigen::Vector3d::Zero()), 9).c_str());
    } else if (type == "cylinder" || type == "sphere") {
      g->SetAttribute("radius", number(scale * g->DoubleAttribute("radius"), 9).c_str());
      if (type == "cylinder") {
        g->SetAttribute("length", number(scale * g->DoubleAttribute("length"), 9).c_str());
      }
    } else if (type == "mesh") {
      g->SetAttribute("scale",
        triple(scale * readTriple(g, "scale", Eigen::Vector3d::Ones()), 9).c_str());
    }
  }
}

}  // namespace cad_style_detail

/// The description `urdf_text` written the CAD way (see the top of this file).
inline std::string cadStyleUrdf(const std::string & urdf_text, const CadStyle & style)
{
  namespace d = cad_style_detail;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(urdf_text.c_str()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) {
    throw std::runtime_error("cad-style description: the URDF does not parse");
  }
  tinyxml2::XMLElement * robot = doc.RootElement();
  // Per link: the turn from its original frame to the written one (moving joints' children only).
  std::map<std::string, Eigen::Matrix3d> turn;
  std::string last_moving;
  for (auto * j = robot->FirstChildElement("joint"); j; j = j->NextSiblingElement("joint")) {
    if (std::string(j->Attribute("type")) != "fixed") {
      const std::string child = j->FirstChildElement("child")->Attribute("link");
      turn[child] = d::turnToZ(d::readTriple(j->FirstChildElement("axis"), "xyz",
        Eigen::Vector3d::UnitX()));
      last_moving = j->Attribute("name");
    }
  }
  auto turnOf = [&turn](const std::string & link) {
      const auto it = turn.find(link);
      return it == turn.end() ? Eigen::Matrix3d::Identity() : it->second;
    };
  for (auto * j = robot->FirstChildElement("joint"); j; j = j->NextSiblingElement("joint")) {
    const Eigen::Matrix3d parent = turnOf(j->FirstChildElement("parent")->Attribute("link"));
    const Eigen::Matrix3d child = turnOf(j->FirstChildElement("child")->Attribute("link"));
    Eigen::Isometry3d origin = d::readOrigin(j, style.scale);
    if (j->Attribute("name") == last_moving) {
      origin.translation().x() += style.wrist_offset;
    }
    Eigen::Isometry3d written = Eigen::Isometry3d::Identity();
    written.translation() = parent.transpose() * origin.translation();
    written.linear() = parent.transpose() * origin.linear() * child;
    d::writeOrigin(j, written, style.decimals);
    if (auto * axis = j->FirstChildElement("axis")) {
      axis->SetAttribute("xyz", "0 0 1");
    }
  }
  for (auto * l = robot->FirstChildElement("link"); l; l = l->NextSiblingElement("link")) {
    const Eigen::Matrix3d frame = turnOf(l->Attribute("name"));
    for (const char * kind : {"visual", "collision"}) {
      for (auto * g = l->FirstChildElement(kind); g; g = g->NextSiblingElement(kind)) {
        Eigen::Isometry3d pose = d::readOrigin(g, style.scale);
        pose.translation() = frame.transpose() * pose.translation();
        pose.linear() = frame.transpose() * pose.linear();
        d::writeOrigin(g, pose, style.decimals);
        d::scaleGeometry(g->FirstChildElement("geometry"), style.scale);
      }
    }
  }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return printer.CStr();
}

}  // namespace test_utils

#endif  // VELMARIN_ARM_PLANNING_CORE__TEST__CAD_STYLE_URDF_HPP_
