/*
 * Builds an immutable kinematic model from URDF, SRDF and joint-limits texts and computes link and
 * flange poses from it. load reads the files in a description folder and passes the texts to
 * fromStrings. fromStrings walks the URDF tree breadth-first into flat link and joint arrays,
 * applies limit defaults, resolves mesh paths, records SRDF disabled pairs and picks the planned
 * chain of one group. From that chain it builds the root-to-flange joint path and packs it into
 * ChainSteps. flangePose, chainPrefix with flangePoseFrom, and flangePoseAndAxes all walk those
 * steps with the same inlined arithmetic. Every pose walk depends on links_ and joints_ listing
 * parents before children.
 */
#include "robot_model.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include <ament_index_cpp/get_package_share_directory.hpp>
#include <urdf_parser/urdf_parser.h>

#include "log_format.hpp"

namespace velmarin_arm_planning_core
{
namespace detail
{
namespace
{

// Joins a folder and a file name with one slash between them: ("d", "f") and ("d/", "f") both give
// "d/f". An absolute or empty file name, or an empty folder, returns the file name unchanged.
std::string joinPath(const std::string & dir, const std::string & file)
{
  if (file.empty() || file.front() == '/' || dir.empty()) {
    return file;
  }
  return dir.back() == '/' ? dir + file : dir + "/" + file;
}

// A path counts as existing when it can be opened for reading, so an unreadable file is treated as
// missing.
bool fileExists(const std::string & path)
{
  std::ifstream in(path);
  return in.good();
}

// The quaternion is normalised so a slightly non-unit rotation still gives an orthonormal matrix.
// Eigen's constructor takes w first.
Eigen::Isometry3d toIsometry(const urdf::Pose & pose)
{
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.translation() = Eigen::Vector3d(pose.position.x, pose.position.y, pose.position.z);
  Eigen::Quaterniond q(pose.rotation.w, pose.rotation.x, pose.rotation.y, pose.rotation.z);
  t.linear() = q.normalized().toRotationMatrix();
  return t;
}

// Strips leading and trailing spaces, tabs and carriage returns; a string made only of those
// characters gives "".
std::string trim(const std::string & s)
{
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) {
    return "";
  }
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

/// Reads "max_acceleration" (and "max_velocity") per joint from the usual joint_limits.yaml
/// layout: joint names as keys of a "joint_limits" map, limit keys one level deeper. A full YAML
/// parser is not worth a dependency for this flat, machine-written file.
std::map<std::string, std::map<std::string, double>> parseJointLimitsYaml(const std::string & text)
{
  std::map<std::string, std::map<std::string, double>> result;
  std::istringstream in(text);
  std::string line, current;
  // Indent of the joint-name lines. It is -1 until the first one is seen, and is reset to -1 after
  // every top-level key.
  int joint_indent = -1;
  while (std::getline(in, line)) {
    // Everything after '#' is dropped as a YAML comment, including a '#' inside a value.
    const auto hash = line.find('#');
    if (hash != std::string::npos) {
      line = line.substr(0, hash);
    }
    if (trim(line).empty()) {
      continue;
    }
    // Only spaces count toward the indent; the line is known to hold a non-blank character here.
    const int indent = static_cast<int>(line.find_first_not_of(' '));
    const std::string body = trim(line);
    const auto colon = body.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    const std::string key = trim(body.substr(0, colon));
    const std::string value = trim(body.substr(colon + 1));
    // A top-level key starts a new section. Its name is not checked, so maps under any top-level
    // key are read the same way.
    if (indent == 0) {
      current.clear();
      joint_indent = -1;
      continue;
    }
    // A key with no value at the first nested indent names a joint. Example: "  j1:" sets
    // joint_indent to 2 and current to "j1"; a later "    max_velocity: 2.0" at indent 4 stores
    // result["j1"]["max_velocity"] = 2.0.
    if (value.empty() && (joint_indent < 0 || indent == joint_indent)) {
      joint_indent = indent;
      current = key;
      continue;
    }
    // Deeper keys belong to the current joint. std::stod throws on "true", on an empty value and
    // on other non-numbers, and those entries are skipped.
    if (!current.empty() && indent > joint_indent) {
      try {
        result[current][key] = std::stod(value);
      } catch (const std::exception &) {
        // true/false flags and other non-numbers are not needed.
      }
    }
  }
  return result;
}

}  // namespace

std::string readTextFile(const std::string & path)
{
  // Binary mode returns the text byte for byte, line endings included.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ModelLoadError("cannot read file '" + path + "'");
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string resolveResourcePath(const std::string & uri, const std::string & description_dir)
{
  const std::string package_prefix = "package://";
  const std::string file_prefix = "file://";
  if (uri.compare(0, package_prefix.size(), package_prefix) == 0) {
    const std::string rest = uri.substr(package_prefix.size());
    const auto slash = rest.find('/');
    // With no slash after the package name there is no file part, so nothing can resolve.
    if (slash == std::string::npos) {
      return "";
    }
    const std::string package = rest.substr(0, slash);
    const std::string relative = rest.substr(slash + 1);
    // get_package_share_directory throws for a package that is not in the ament index, and a share
    // folder may exist without the file. Both cases fall through to description_dir/relative.
    try {
      const std::string path =
        joinPath(ament_index_cpp::get_package_share_directory(package), relative);
      if (fileExists(path)) {
        return path;
      }
    } catch (const std::exception &) {
      // Not in the ament index (e.g. tests run from the source tree): try the description folder.
    }
    const std::string local = joinPath(description_dir, relative);
    return fileExists(local) ? local : "";
  }
  if (uri.compare(0, file_prefix.size(), file_prefix) == 0) {
    const std::string path = uri.substr(file_prefix.size());
    return fileExists(path) ? path : "";
  }
  // Any other URI is taken relative to the description folder, or used as it is when absolute (see
  // joinPath).
  const std::string path = joinPath(description_dir, uri);
  return fileExists(path) ? path : "";
}

// Linear search that returns the first link with that name.
int RobotModel::linkIndex(const std::string & name) const
{
  for (size_t i = 0; i < links_.size(); ++i) {
    if (links_[i].name == name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::shared_ptr<const RobotModel> RobotModel::load(
  const std::string & description_dir, const std::string & urdf_file,
  const std::string & srdf_file, const std::string & group)
{
  const std::string urdf_path = joinPath(description_dir, urdf_file);
  const std::string srdf_path = joinPath(description_dir, srdf_file);
  const std::string urdf_text = readTextFile(urdf_path);
  const std::string srdf_text = readTextFile(srdf_path);
  std::string limits_text;
  // The first candidate that exists wins, the config/ one before the folder's own.
  for (const std::string & candidate : {
      joinPath(description_dir, "config/joint_limits.yaml"),
      joinPath(description_dir, "joint_limits.yaml")})
  {
    if (fileExists(candidate)) {
      limits_text = readTextFile(candidate);
      break;
    }
  }
  // Limits text that is empty, because the file is missing or empty, leaves every movable joint at
  // the 1.0 acceleration default set in fromStrings.
  if (limits_text.empty()) {
    logWarn("no config/joint_limits.yaml in '", description_dir,
      "': acceleration limits default to 1.0 rad/s^2");
  }
  return fromStrings(urdf_text, srdf_text, group, description_dir, limits_text);
}

std::shared_ptr<const RobotModel> RobotModel::fromStrings(
  const std::string & urdf_text, const std::string & srdf_text, const std::string & group,
  const std::string & description_dir, const std::string & joint_limits_yaml)
{
  urdf::ModelInterfaceSharedPtr urdf;
  // parseURDF may throw or return null; both cases end as ModelLoadError.
  try {
    urdf = urdf::parseURDF(urdf_text);
  } catch (const std::exception & e) {
    throw ModelLoadError(std::string("URDF parse error: ") + e.what());
  }
  if (!urdf || !urdf->getRoot()) {
    throw ModelLoadError("URDF is not a valid robot description");
  }

  // Built with new because the constructor is private, which std::make_shared cannot reach.
  std::shared_ptr<RobotModel> model(new RobotModel());
  model->urdf_text_ = urdf_text;
  model->srdf_ = parseSrdf(srdf_text);
  for (const auto & g : model->srdf_.groups) {
    model->srdf_groups_.push_back(g.name);
  }

  const auto limits = parseJointLimitsYaml(joint_limits_yaml);

  // Breadth-first from the root keeps parents before children, which every pose walk relies on.
  std::vector<urdf::LinkConstSharedPtr> queue{urdf->getRoot()};
  // head indexes the growing queue instead of popping it. A link's index equals its position in
  // this breadth-first order, so the root is link 0.
  for (size_t head = 0; head < queue.size(); ++head) {
    const auto & ulink = queue[head];
    Link link;
    link.name = ulink->name;
    if (ulink->parent_joint) {
      const auto & uj = ulink->parent_joint;
      Joint joint;
      joint.name = uj->name;
      // The parent was visited earlier in breadth-first order, so its index already exists.
      joint.parent_link = model->linkIndex(uj->parent_link_name);
      // The child is the link being built here, which is appended at the end of this iteration.
      joint.child_link = static_cast<int>(model->links_.size());
      joint.origin = toIsometry(uj->parent_to_joint_origin_transform);
      Eigen::Vector3d axis(uj->axis.x, uj->axis.y, uj->axis.z);
      switch (uj->type) {
        case urdf::Joint::REVOLUTE: joint.type = Joint::Type::REVOLUTE; break;
        case urdf::Joint::CONTINUOUS: joint.type = Joint::Type::CONTINUOUS; break;
        case urdf::Joint::PRISMATIC: joint.type = Joint::Type::PRISMATIC; break;
        case urdf::Joint::FIXED: joint.type = Joint::Type::FIXED; break;
        // URDF joint types other than these four, such as floating or planar, are refused.
        default:
          throw ModelLoadError("joint '" + uj->name + "' has a type the planner does not support");
      }
      if (joint.type != Joint::Type::FIXED) {
        // An axis of near-zero length cannot be normalised into a direction.
        if (axis.norm() < 1e-9) {
          throw ModelLoadError("joint '" + uj->name + "' has a zero axis");
        }
        joint.axis = axis.normalized();
        // Continuous joints get [-pi, pi]. Revolute and prismatic joints take the URDF limits when
        // present and otherwise keep lower = upper = 0.
        if (joint.type == Joint::Type::CONTINUOUS) {
          joint.lower = -M_PI;
          joint.upper = M_PI;
        } else if (uj->limits) {
          joint.lower = uj->limits->lower;
          joint.upper = uj->limits->upper;
        }
        // The URDF velocity wins. The YAML max_velocity is used only when the URDF gives none or a
        // non-positive value.
        if (uj->limits) {
          joint.max_velocity = uj->limits->velocity;
        }
        // Written as !(lower <= upper) so that a NaN bound also fails.
        if (!(joint.lower <= joint.upper) || !std::isfinite(joint.lower) ||
          !std::isfinite(joint.upper))
        {
          throw ModelLoadError("joint '" + uj->name + "' has invalid position limits");
        }
        joint.max_acceleration = 1.0;
        const auto it = limits.find(joint.name);
        if (it != limits.end()) {
          const auto acc = it->second.find("max_acceleration");
          // Only a positive YAML acceleration replaces the 1.0 default; zero or negative values
          // are ignored.
          if (acc != it->second.end() && acc->second > 0.0) {
            joint.max_acceleration = acc->second;
          }
          const auto vel = it->second.find("max_velocity");
          if (joint.max_velocity <= 0.0 && vel != it->second.end()) {
            joint.max_velocity = vel->second;
          }
        }
        // The negated comparison also catches a NaN velocity.
        if (!(joint.max_velocity > 0.0)) {
          logWarn("joint '", joint.name, "' has no velocity limit: using 1.0 rad/s");
          joint.max_velocity = 1.0;
        }
      }
      // Fixed joints keep zero limits, velocity and acceleration but still link parent and child
      // in the tree.
      link.parent_link = joint.parent_link;
      link.parent_joint = static_cast<int>(model->joints_.size());
      model->joints_.push_back(joint);
    }
    for (const auto & uc : ulink->collision_array) {
      if (!uc || !uc->geometry) {
        continue;
      }
      Geometry g;
      g.origin = toIsometry(uc->origin);
      switch (uc->geometry->type) {
        case urdf::Geometry::BOX: {
            const auto box = std::static_pointer_cast<urdf::Box>(uc->geometry);
            g.type = Geometry::Type::BOX;
            g.size = Eigen::Vector3d(box->dim.x, box->dim.y, box->dim.z);
            break;
          }
        case urdf::Geometry::SPHERE: {
            const auto sphere = std::static_pointer_cast<urdf::Sphere>(uc->geometry);
            g.type = Geometry::Type::SPHERE;
            // The sphere radius, and the cylinder radius and length, are packed into size as
            // Geometry describes.
            g.size = Eigen::Vector3d(sphere->radius, 0, 0);
            break;
          }
        case urdf::Geometry::CYLINDER: {
            const auto cyl = std::static_pointer_cast<urdf::Cylinder>(uc->geometry);
            g.type = Geometry::Type::CYLINDER;
            g.size = Eigen::Vector3d(cyl->radius, cyl->length, 0);
            break;
          }
        case urdf::Geometry::MESH: {
            const auto mesh = std::static_pointer_cast<urdf::Mesh>(uc->geometry);
            g.type = Geometry::Type::MESH;
            g.mesh_path = resolveResourcePath(mesh->filename, description_dir);
            g.mesh_scale = Eigen::Vector3d(mesh->scale.x, mesh->scale.y, mesh->scale.z);
            // A mesh whose file cannot be found fails the whole load.
            if (g.mesh_path.empty()) {
              throw ModelLoadError("link '" + ulink->name + "': mesh '" + mesh->filename +
                      "' not found");
            }
            break;
          }
      }
      link.collision.push_back(g);
    }
    model->links_.push_back(link);
    for (const auto & child : ulink->child_links) {
      queue.push_back(child);
    }
  }

  // Pairs that name an unknown link are logged and dropped. std::minmax stores each pair sorted,
  // so (a, b) and (b, a) become one set entry.
  for (const auto & [a, b] : model->srdf_.disabled_collisions) {
    const int ia = model->linkIndex(a);
    const int ib = model->linkIndex(b);
    if (ia < 0 || ib < 0) {
      logWarn("SRDF disables collisions of unknown link pair '", a, "', '", b, "'");
      continue;
    }
    model->disabled_pairs_.insert(std::minmax(ia, ib));
  }

  model->planned_joints_ = model->chainOfGroup(group);
  model->group_ = group;
  // Each joint maps to -1 unless it is in the planned chain, where it maps to its position there.
  // That position is its index into q.
  model->joint_to_planned_.assign(model->joints_.size(), -1);
  for (size_t i = 0; i < model->planned_joints_.size(); ++i) {
    model->joint_to_planned_[model->planned_joints_[i]] = static_cast<int>(i);
  }
  // chainOfGroup throws on an empty chain, so back() exists. The flange is the child link of the
  // last planned joint.
  model->flange_link_ = model->joints_[model->planned_joints_.back()].child_link;
  // Climbs from the flange to the root, collecting each parent joint, fixed or not. The list is
  // then reversed into root-to-flange order.
  for (int l = model->flange_link_; model->links_[l].parent_joint >= 0;
    l = model->links_[l].parent_link)
  {
    model->flange_path_.push_back(model->links_[l].parent_joint);
  }
  std::reverse(model->flange_path_.begin(), model->flange_path_.end());
  // Must run after joint_to_planned_ and flange_path_ are filled, since the steps copy planned
  // indices from them.
  model->prepareFlangeSteps();
  return model;
}

std::vector<int> RobotModel::chainOfGroup(const std::string & group) const
{
  const SrdfModel::Group * spec = nullptr;
  // There is no break, so the last group with that name wins.
  for (const auto & g : srdf_.groups) {
    if (g.name == group) {
      spec = &g;
    }
  }
  if (!spec) {
    throw ModelLoadError("SRDF has no group '" + group + "'");
  }
  std::vector<int> chain;
  // A group given by base and tip links: climb from the tip through parent links, keeping the
  // movable joints, until the base is reached.
  if (!spec->chain_tip.empty()) {
    const int tip = linkIndex(spec->chain_tip);
    const int base = linkIndex(spec->chain_base);
    if (tip < 0 || base < 0) {
      throw ModelLoadError("group '" + group + "': chain links are not in the URDF");
    }
    int l = tip;
    for (; l != base && l >= 0; l = links_[l].parent_link) {
      const int j = links_[l].parent_joint;
      if (j >= 0 && joints_[j].type != Joint::Type::FIXED) {
        chain.push_back(j);
      }
    }
    // Reaching the root (l == -1) without meeting the base means the tip does not hang below it.
    if (l != base) {
      throw ModelLoadError("group '" + group + "': tip is not below the base link");
    }
    std::reverse(chain.begin(), chain.end());
  } else {
    // A group given by joint names: fixed joints among them are dropped and the rest are kept in
    // listed order.
    for (const auto & name : spec->joints) {
      auto it = std::find_if(joints_.begin(), joints_.end(),
          [&](const Joint & j) {return j.name == name;});
      if (it == joints_.end()) {
        throw ModelLoadError("group '" + group + "': unknown joint '" + name + "'");
      }
      if (it->type != Joint::Type::FIXED) {
        chain.push_back(static_cast<int>(it - joints_.begin()));
      }
    }
    // The listed joints must form one chain, each below the previous one.
    for (size_t i = 1; i < chain.size(); ++i) {
      // Climbs from joint i's parent link until it finds a link whose parent joint is the previous
      // listed joint. Reaching the root means joint i is not below it.
      int l = joints_[chain[i]].parent_link;
      while (l >= 0 && links_[l].parent_joint != chain[i - 1]) {
        l = links_[l].parent_link;
      }
      if (l < 0) {
        throw ModelLoadError("group '" + group + "': joints do not form a serial chain");
      }
    }
  }
  if (chain.empty()) {
    throw ModelLoadError("group '" + group + "' has no movable joints");
  }
  return chain;
}

Eigen::Isometry3d RobotModel::jointMotion(const Joint & joint, double q)
{
  // Revolute and continuous joints rotate q radians about the axis, prismatic joints translate q
  // along it, and fixed joints give the identity.
  Eigen::Isometry3d m = Eigen::Isometry3d::Identity();
  switch (joint.type) {
    case Joint::Type::REVOLUTE:
    case Joint::Type::CONTINUOUS:
      m.linear() = Eigen::AngleAxisd(q, joint.axis).toRotationMatrix();
      break;
    case Joint::Type::PRISMATIC:
      m.translation() = joint.axis * q;
      break;
    case Joint::Type::FIXED:
      break;
  }
  return m;
}

void RobotModel::linkPoses(const double * q, std::vector<Eigen::Isometry3d> & poses) const
{
  poses.resize(links_.size());
  // Relies on link 0 being the root and each later link's parent coming before it, so
  // poses[parent] is already set and every non-root link has a parent joint.
  poses[0] = Eigen::Isometry3d::Identity();
  for (size_t l = 1; l < links_.size(); ++l) {
    const Joint & joint = joints_[links_[l].parent_joint];
    const int planned = joint_to_planned_[links_[l].parent_joint];
    // Joints outside the planned group are held at 0.
    const double value = planned >= 0 ? q[planned] : 0.0;
    // Parent pose, then the fixed origin, then the joint's own motion.
    poses[l] = poses[joint.parent_link] * joint.origin;
    if (joint.type != Joint::Type::FIXED) {
      poses[l] = poses[l] * jointMotion(joint, value);
    }
  }
}

void RobotModel::prepareFlangeSteps()
{
  flange_steps_.clear();
  // pending collects fixed origins. Example: a path of fixed F, revolute A, fixed G gives one step
  // with origin F * A.origin and A's axis, then a trailing step (axis_kind -2) with origin G.
  Eigen::Isometry3d pending = Eigen::Isometry3d::Identity();
  for (int j : flange_path_) {
    const Joint & joint = joints_[j];
    pending = pending * joint.origin;
    if (joint.type == Joint::Type::FIXED) {
      continue;
    }
    ChainStep step;
    step.rotation = pending.linear();
    step.translation = pending.translation();
    step.axis = joint.axis;
    step.prismatic = joint.type == Joint::Type::PRISMATIC;
    step.planned = joint_to_planned_[j];
    for (int a = 0; a < 3; ++a) {
      // Matches axes equal to +x, +y or +z. Because the axis is already normalised, the tiny
      // tolerance matches only exact unit axes, so -z stays general (-1).
      if ((joint.axis - Eigen::Vector3d::Unit(a)).norm() < 1e-15) {
        step.axis_kind = a;
      }
    }
    flange_steps_.push_back(step);
    pending = Eigen::Isometry3d::Identity();
  }
  // The trailing step holds the fixed offset after the last moving joint and ends every walk.
  ChainStep last;
  last.rotation = pending.linear();
  last.translation = pending.translation();
  last.axis_kind = -2;
  flange_steps_.push_back(last);
}

// Forced inline (also applyMotion and applyStep): each walk then keeps (r, p) in registers, so
// flangePose costs what it did when it was the only walk.
[[gnu::always_inline]] inline void RobotModel::applyOrigin(const ChainStep & step,
  Eigen::Matrix3d & r, Eigen::Vector3d & p)
{
  // The translation is applied with the old r, then r is rotated, which composes (r, p) *
  // (rotation, translation).
  p += r * step.translation;
  r = r * step.rotation;
}

[[gnu::always_inline]] inline void RobotModel::applyMotion(const ChainStep & step,
  Eigen::Matrix3d & r, Eigen::Vector3d & p, const double * q, const double * cos_q,
  const double * sin_q)
{
  const double value = step.planned >= 0 ? q[step.planned] : 0.0;
  if (step.prismatic) {
    p += r * (step.axis * value);
    return;
  }
  double c = 1.0, s = 0.0;  // a joint outside the group stays at 0
  if (step.planned >= 0) {
    // Precomputed tables, when given, are indexed by planned index, like q.
    c = cos_q ? cos_q[step.planned] : std::cos(value);
    s = sin_q ? sin_q[step.planned] : std::sin(value);
  }
  // Multiplying r by an elementary rotation changes only two columns. For x, the new col1 is
  // c*col1 + s*col2 and the new col2 is c*col2 - s*col1, which equals r * Rx(value).
  switch (step.axis_kind) {
    case 0: {
        const Eigen::Vector3d c1 = r.col(1), c2 = r.col(2);
        r.col(1) = c1 * c + c2 * s;
        r.col(2) = c2 * c - c1 * s;
        break;
      }
    case 1: {
        const Eigen::Vector3d c0 = r.col(0), c2 = r.col(2);
        r.col(0) = c0 * c - c2 * s;
        r.col(2) = c0 * s + c2 * c;
        break;
      }
    case 2: {
        const Eigen::Vector3d c0 = r.col(0), c1 = r.col(1);
        r.col(0) = c0 * c + c1 * s;
        r.col(1) = c1 * c - c0 * s;
        break;
      }
    default:
      // A general axis uses a full angle-axis rotation, which does not read the cos and sin
      // tables.
      r = r * Eigen::AngleAxisd(value, step.axis).toRotationMatrix();
      break;
  }
}

[[gnu::always_inline]] inline bool RobotModel::applyStep(const ChainStep & step,
  Eigen::Matrix3d & r, Eigen::Vector3d & p, const double * q, const double * cos_q,
  const double * sin_q)
{
  applyOrigin(step, r, p);
  // The trailing step has no motion; false tells the caller the walk is over.
  if (step.axis_kind == -2) {
    return false;
  }
  applyMotion(step, r, p, q, cos_q, sin_q);
  return true;
}

Eigen::Isometry3d RobotModel::flangePose(const double * q, const double * cos_q,
  const double * sin_q) const
{
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
  Eigen::Vector3d p = Eigen::Vector3d::Zero();
  for (const ChainStep & step : flange_steps_) {
    if (!applyStep(step, r, p, q, cos_q, sin_q)) {
      break;
    }
  }
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = r;
  t.translation() = p;
  return t;
}

RobotModel::ChainPrefix RobotModel::chainPrefix(int first_varying, const double * q,
  const double * cos_q, const double * sin_q) const
{
  ChainPrefix prefix;
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
  Eigen::Vector3d p = Eigen::Vector3d::Zero();
  // The steps end with the flange's fixed offset (axis_kind -2).
  size_t i = 0;
  // Stops at the first step whose planned index is first_varying or higher. Steps of joints
  // outside the group (planned -1) are included in the prefix. Example: first_varying 0, with step
  // 0 being planned joint 0, stops at i = 0 and walks only that step's origin.
  while (flange_steps_[i].axis_kind != -2 && flange_steps_[i].planned < first_varying) {
    applyStep(flange_steps_[i], r, p, q, cos_q, sin_q);
    ++i;
  }
  // The fixed offset in front of the first varying joint does not vary either.
  applyOrigin(flange_steps_[i], r, p);
  prefix.rotation = r;
  prefix.translation = p;
  // flangePoseFrom starts with this step's motion, because its origin is already in r and p.
  prefix.next_step = i;
  return prefix;
}

Eigen::Isometry3d RobotModel::flangePoseFrom(const ChainPrefix & prefix, const double * q,
  const double * cos_q, const double * sin_q) const
{
  Eigen::Matrix3d r = prefix.rotation;
  Eigen::Vector3d p = prefix.translation;
  const ChainStep & first = flange_steps_[prefix.next_step];
  // When the prefix ended at the trailing step, nothing varies and the prefix itself is the flange
  // pose.
  if (first.axis_kind != -2) {
    applyMotion(first, r, p, q, cos_q, sin_q);
    for (size_t i = prefix.next_step + 1; i < flange_steps_.size(); ++i) {
      if (!applyStep(flange_steps_[i], r, p, q, cos_q, sin_q)) {
        break;
      }
    }
  }
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = r;
  t.translation() = p;
  return t;
}

Eigen::Isometry3d RobotModel::flangePoseAndAxes(const double * q, const double * cos_q,
  const double * sin_q, Eigen::Vector3d * axes, Eigen::Vector3d * origins) const
{
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
  Eigen::Vector3d p = Eigen::Vector3d::Zero();
  // Same walk as applyStep, but each planned joint's axis and frame origin are recorded after its
  // origin and before its motion, so both are in the base frame. Joints outside the group have no
  // entry.
  for (const ChainStep & step : flange_steps_) {
    applyOrigin(step, r, p);
    if (step.axis_kind == -2) {
      break;
    }
    if (step.planned >= 0) {
      axes[step.planned] = r * step.axis;
      origins[step.planned] = p;
    }
    applyMotion(step, r, p, q, cos_q, sin_q);
  }
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = r;
  t.translation() = p;
  return t;
}

bool RobotModel::fixedTransformFromFlange(const std::string & link, Eigen::Isometry3d & transform)
const
{
  // Climbs from link toward the flange. Each fixed joint's origin is premultiplied, so t maps the
  // link frame into the flange frame, and the flange itself gives the identity. A movable joint on
  // the way, or reaching the root, returns false and leaves transform unchanged.
  int l = linkIndex(link);
  if (l < 0) {
    return false;
  }
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  while (l != flange_link_) {
    const int j = links_[l].parent_joint;
    if (j < 0 || joints_[j].type != Joint::Type::FIXED) {
      return false;
    }
    t = joints_[j].origin * t;
    l = links_[l].parent_link;
  }
  transform = t;
  return true;
}

}  // namespace detail
}  // namespace velmarin_arm_planning_core
