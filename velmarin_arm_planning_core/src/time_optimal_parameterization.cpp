#include "time_optimal_parameterization.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace velmarin_arm_planning_core
{
namespace detail
{
namespace
{

using Vector = Eigen::VectorXd;

/// One piece of the path, parameterised by its own arc length u in [0, length].
struct Segment
{
  bool circular = false;
  double length = 0.0;
  // Linear: start + u * direction.
  Vector start, direction;
  // Circular: centre + radius (x cos(u/r) + y sin(u/r)).
  Vector centre, x, y;
  double radius = 0.0;

  Vector position(double u) const
  {
    if (!circular) {
      return start + u * direction;
    }
    const double a = u / radius;
    return centre + radius * (x * std::cos(a) + y * std::sin(a));
  }
  Vector tangent(double u) const
  {
    if (!circular) {
      return direction;
    }
    const double a = u / radius;
    return -x * std::sin(a) + y * std::cos(a);
  }
  Vector curvature(double u) const
  {
    if (!circular) {
      return Vector::Zero(direction.size());
    }
    const double a = u / radius;
    return -(x * std::cos(a) + y * std::sin(a)) / radius;
  }
};

class Path
{
public:
  Path(const std::vector<Vector> & points, double max_deviation)
  {
    // Blend each corner with an arc that leaves it by at most max_deviation and uses at most
    // half of each neighbouring straight piece.
    Vector current = points.front();
    for (size_t i = 1; i + 1 < points.size(); ++i) {
      const Vector in = (points[i] - points[i - 1]).normalized();
      const Vector out = (points[i + 1] - points[i]).normalized();
      const double cos_angle = std::clamp(in.dot(out), -1.0, 1.0);
      const double angle = std::acos(cos_angle);
      double blend = 0.0;
      if (angle > 1e-6 && max_deviation > 0.0 && angle < M_PI - 1e-6) {
        blend = std::min({(points[i] - points[i - 1]).norm() / 2.0,
            (points[i + 1] - points[i]).norm() / 2.0,
            max_deviation * std::sin(angle / 2.0) / (1.0 - std::cos(angle / 2.0))});
      }
      const Vector corner_in = points[i] - blend * in;
      addLine(current, corner_in);
      if (blend > 1e-12) {
        Segment arc;
        arc.circular = true;
        arc.radius = blend / std::tan(angle / 2.0);
        const Vector toward_centre = (out - in).normalized();
        arc.centre = points[i] + toward_centre * (arc.radius / std::cos(angle / 2.0));
        arc.x = (corner_in - arc.centre) / arc.radius;
        arc.y = in;
        arc.length = arc.radius * angle;
        push(arc);
        current = points[i] + blend * out;
      } else {
        // Collinear, or a corner kept sharp: the speed must reach zero here.
        if (angle > 1e-6) {
          stops_.push_back(length_);
          stop_points_.push_back(points[i]);
        }
        current = points[i];
      }
    }
    addLine(current, points.back());
    end_ = points.back();
  }

  double length() const {return length_;}
  const std::vector<double> & stops() const {return stops_;}
  /// The waypoint at each stop.
  const std::vector<Vector> & stopPoints() const {return stop_points_;}
  /// Where one segment ends and the next begins (the curvature jumps there).
  const std::vector<double> & starts() const {return starts_;}
  const std::vector<Segment> & segments() const {return segments_;}

  /// Segment holding s, and s within it.
  const Segment & locate(double s, double & u) const
  {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), s);
    size_t index = it == starts_.begin() ? 0 : static_cast<size_t>(it - starts_.begin() - 1);
    index = std::min(index, segments_.size() - 1);
    u = std::clamp(s - starts_[index], 0.0, segments_[index].length);
    return segments_[index];
  }
  Vector position(double s) const
  {
    if (s >= length_) {
      return end_;
    }
    double u;
    const Segment & seg = locate(s, u);
    return seg.position(u);
  }
  Vector tangent(double s) const
  {
    double u;
    const Segment & seg = locate(s, u);
    return seg.tangent(u);
  }
  Vector curvature(double s) const
  {
    double u;
    const Segment & seg = locate(s, u);
    return seg.curvature(u);
  }

private:
  void addLine(const Vector & a, const Vector & b)
  {
    const double l = (b - a).norm();
    if (l < 1e-12) {
      return;
    }
    Segment line;
    line.start = a;
    line.direction = (b - a) / l;
    line.length = l;
    push(line);
  }
  void push(const Segment & s)
  {
    starts_.push_back(length_);
    segments_.push_back(s);
    length_ += s.length;
  }

  std::vector<Segment> segments_;
  std::vector<double> starts_;
  std::vector<double> stops_;
  std::vector<Vector> stop_points_;
  double length_ = 0.0;
  Vector end_;
};

/// Path-acceleration bounds at one point of the phase plane.
struct Bounds
{
  double min_acc, max_acc;
};

Bounds accelerationBounds(const Vector & d1, const Vector & d2, double sdot, const Vector & amax)
{
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
  const double sdot2 = sdot * sdot;
  for (Eigen::Index i = 0; i < d1.size(); ++i) {
    if (std::abs(d1[i]) < 1e-12) {
      continue;
    }
    double a = (-amax[i] - d2[i] * sdot2) / d1[i];
    double b = (amax[i] - d2[i] * sdot2) / d1[i];
    if (a > b) {
      std::swap(a, b);
    }
    lo = std::max(lo, a);
    hi = std::min(hi, b);
  }
  return {lo, hi};
}

/// Highest path speed allowed at a point: the velocity limits, and a curvature term that keeps
/// at least half of every joint's acceleration limit free for speeding up and slowing down along
/// the path. With that reserve every speed below this bound has a path-acceleration range that
/// contains zero with room on both sides, so the forward and backward passes below never get
/// stuck; the price is a slightly slower passage through the (short) rounded corners.
double maxPathSpeed(const Vector & d1, const Vector & d2, const Vector & vmax, const Vector & amax)
{
  constexpr double CURVATURE_SHARE = 0.5;
  double x_max = std::numeric_limits<double>::infinity();  // bound on sdot^2
  for (Eigen::Index i = 0; i < d1.size(); ++i) {
    if (std::abs(d1[i]) > 1e-12) {
      const double v = vmax[i] / std::abs(d1[i]);
      x_max = std::min(x_max, v * v);
    }
    if (std::abs(d2[i]) > 1e-12) {
      x_max = std::min(x_max, CURVATURE_SHARE * amax[i] / std::abs(d2[i]));
    }
  }
  return std::sqrt(std::max(0.0, x_max));
}

}  // namespace

bool timeOptimalTrajectory(const std::vector<std::vector<double>> & waypoints,
  const std::vector<double> & vmax_in, const std::vector<double> & amax_in,
  const TimingOptions & options, std::vector<TrajectoryData> & out, std::string & error)
{
  out.clear();
  if (waypoints.empty()) {
    error = "empty path";
    return false;
  }
  const size_t n = waypoints.front().size();
  if (n == 0 || vmax_in.size() < n || amax_in.size() < n) {
    error = "joint count and limit arrays do not match";
    return false;
  }
  Vector vmax(n), amax(n);
  for (size_t i = 0; i < n; ++i) {
    // Limits need to be positive and finite, otherwise the speed profile never ends.
    if (!(vmax_in[i] > 0.0) || !(amax_in[i] > 0.0) || !std::isfinite(vmax_in[i]) ||
      !std::isfinite(amax_in[i]))
    {
      error = "velocity and acceleration limits must be positive and finite";
      return false;
    }
    vmax[i] = vmax_in[i] * options.limit_margin;
    amax[i] = amax_in[i] * options.limit_margin;
  }
  std::vector<Vector> points;
  for (const auto & w : waypoints) {
    if (w.size() != n) {
      error = "waypoints of different sizes";
      return false;
    }
    Vector p = Eigen::Map<const Vector>(w.data(), static_cast<Eigen::Index>(n));
    if (!p.allFinite()) {
      error = "non-finite waypoint";
      return false;
    }
    if (points.empty() || (p - points.back()).norm() > 1e-9) {
      points.push_back(p);
    }
  }

  auto sample = [&](const Vector & q, const Vector & qd, const Vector & qdd, double t) {
      TrajectoryData d;
      d.positions.assign(q.data(), q.data() + n);
      d.velocities.assign(qd.data(), qd.data() + n);
      d.accelerations.assign(qdd.data(), qdd.data() + n);
      d.time = t;
      out.push_back(std::move(d));
    };
  const Vector zero = Vector::Zero(n);
  if (points.size() == 1) {
    // Nothing to move: the arm stays where it is.
    sample(points.front(), zero, zero, 0.0);
    sample(points.front(), zero, zero, 0.0);
    return true;
  }

  const Path path(points, options.max_corner_deviation);
  const double length = path.length();
  // Uniform grid, plus every segment boundary (sharp corners, where the speed must be zero, and
  // the ends of the rounded corners, where the curvature jumps), plus a fine subdivision of each
  // rounded corner, along which the direction turns quickly.
  std::vector<double> s;
  const size_t uniform = std::max<size_t>(2,
      static_cast<size_t>(std::ceil(length / options.integration_step)));
  for (size_t k = 0; k <= uniform; ++k) {
    s.push_back(length * static_cast<double>(k) / static_cast<double>(uniform));
  }
  constexpr int ARC_STEPS = 32;
  for (size_t i = 0; i < path.segments().size(); ++i) {
    const double begin = path.starts()[i];
    s.push_back(begin);
    if (path.segments()[i].circular) {
      for (int j = 1; j < ARC_STEPS; ++j) {
        s.push_back(begin + path.segments()[i].length * j / ARC_STEPS);
      }
    }
  }
  std::sort(s.begin(), s.end());
  s.erase(std::unique(s.begin(), s.end(),
    [](double a, double b) {return b - a < 1e-10;}), s.end());
  s.back() = length;
  const size_t steps = s.size() - 1;

  // Derivatives on either side of each grid point; they differ only at segment boundaries.
  std::vector<Vector> d1_left(steps + 1), d2_left(steps + 1), d1_right(steps + 1),
  d2_right(steps + 1);
  std::vector<double> limit(steps + 1), sdot(steps + 1);
  std::vector<char> is_stop(steps + 1, 0), is_boundary(steps + 1, 0);
  std::vector<size_t> stop_index;
  for (double stop : path.stops()) {
    const auto it = std::lower_bound(s.begin(), s.end(), stop - 1e-10);
    is_stop[static_cast<size_t>(it - s.begin())] = 1;
    stop_index.push_back(static_cast<size_t>(it - s.begin()));
  }
  for (double start : path.starts()) {
    const auto it = std::lower_bound(s.begin(), s.end(), start - 1e-10);
    if (it != s.end()) {
      is_boundary[static_cast<size_t>(it - s.begin())] = 1;
    }
  }
  for (size_t k = 0; k <= steps; ++k) {
    const double right = is_boundary[k] ? std::min(length, s[k] + 1e-9) : s[k];
    const double left = is_boundary[k] ? std::max(0.0, s[k] - 1e-9) : s[k];
    d1_right[k] = path.tangent(right);
    d2_right[k] = path.curvature(right);
    d1_left[k] = path.tangent(left);
    d2_left[k] = path.curvature(left);
    limit[k] = is_stop[k] ? 0.0 : std::min(maxPathSpeed(d1_left[k], d2_left[k], vmax, amax),
        maxPathSpeed(d1_right[k], d2_right[k], vmax, amax));
  }
  limit[0] = limit[steps] = 0.0;

  // Forward pass: accelerate as hard as both ends of each step allow.
  sdot[0] = 0.0;
  for (size_t k = 0; k < steps; ++k) {
    const double ds = s[k + 1] - s[k];
    double next = limit[k + 1];
    for (int iteration = 0; iteration < 4; ++iteration) {
      const double acc = std::min(
        accelerationBounds(d1_right[k], d2_right[k], sdot[k], amax).max_acc,
        accelerationBounds(d1_left[k + 1], d2_left[k + 1], next, amax).max_acc);
      const double candidate = std::sqrt(std::max(0.0, sdot[k] * sdot[k] + 2.0 * acc * ds));
      if (candidate >= next) {
        break;
      }
      next = candidate;
    }
    sdot[k + 1] = std::min(next, limit[k + 1]);
  }
  // Backward pass: brake as hard as both ends allow into rest at the end.
  sdot[steps] = 0.0;
  for (size_t k = steps; k > 0; --k) {
    const double ds = s[k] - s[k - 1];
    double prev = sdot[k - 1];
    for (int iteration = 0; iteration < 4; ++iteration) {
      const double dec = std::max(
        accelerationBounds(d1_left[k], d2_left[k], sdot[k], amax).min_acc,
        accelerationBounds(d1_right[k - 1], d2_right[k - 1], prev, amax).min_acc);
      const double candidate = std::sqrt(std::max(0.0, sdot[k] * sdot[k] - 2.0 * dec * ds));
      if (candidate >= prev) {
        break;
      }
      prev = candidate;
    }
    sdot[k - 1] = std::min(sdot[k - 1], prev);
  }

  // Times of the grid points: constant path acceleration within each step.
  std::vector<double> t(steps + 1, 0.0);
  for (size_t k = 0; k < steps; ++k) {
    const double ds = s[k + 1] - s[k];
    const double v = sdot[k] + sdot[k + 1];
    if (v <= 1e-12) {
      error = "the path speed stays zero: the limits admit no motion along the path";
      out.clear();
      return false;
    }
    t[k + 1] = t[k] + 2.0 * ds / v;
  }

  // Resample at the output period. The arm rests on every sharp corner; a sample there keeps
  // the straight motion between consecutive samples on the path instead of cutting the corner
  // (a cut corner is a stretch of motion that no collision check of the path has seen).
  const double total = t[steps];
  size_t k = 0;
  size_t next_stop = 0;
  for (double time = 0.0; time < total; time += options.sample_period) {
    while (next_stop < stop_index.size() && t[stop_index[next_stop]] <= time + 1e-9) {
      const double stop_time = t[stop_index[next_stop]];
      if (!out.empty() && stop_time > out.back().time + 1e-9 && stop_time < time - 1e-9) {
        sample(path.stopPoints()[next_stop], zero, zero, stop_time);
      }
      ++next_stop;
    }
    while (k + 1 < steps && t[k + 1] <= time) {
      ++k;
    }
    const double tau = time - t[k];
    const double ds = s[k + 1] - s[k];
    const double acc = (sdot[k + 1] * sdot[k + 1] - sdot[k] * sdot[k]) / (2.0 * ds);
    const double pos = std::clamp(s[k] + sdot[k] * tau + 0.5 * acc * tau * tau, s[k], s[k + 1]);
    const double vel = std::max(0.0, sdot[k] + acc * tau);
    // Evaluate inside the step so that a sample at a sharp corner takes the side it moves on.
    const double inside = std::clamp(pos, s[k] + 1e-12, s[k + 1] - 1e-12);
    const Vector tangent = path.tangent(inside);
    sample(path.position(pos), tangent * vel, tangent * acc + path.curvature(inside) * vel * vel,
      time);
  }
  sample(points.back(), zero, zero, total);
  return true;
}

}  // namespace detail
}  // namespace velmarin_arm_planning_core
