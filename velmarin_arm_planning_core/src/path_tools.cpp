/*
 * Checks straight joint motions against a state check and shortens paths with such checks.
 * motionValid cuts a motion into equal steps in the weighted distance of MotionResolution, checks
 * the end first, then bisects, and uses each state's margin to skip nearby steps that no point can
 * reach an obstacle in. shortcutPath drops skippable waypoints, tries seeded random shortcuts
 * between points on the path, then drops skippable waypoints again, all checked by motionValid.
 * samplesValid and samplesValidParallel check a timed trajectory as the chain of straight motions
 * between its samples; the parallel one gives each thread its own check.
 */
#include "path_tools.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>

namespace velmarin_arm_planning_core
{
namespace detail
{
namespace
{

std::vector<double> interpolate(const std::vector<double> & a, const std::vector<double> & b,
  double t)
{
  std::vector<double> q(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    q[i] = a[i] + t * (b[i] - a[i]);
  }
  return q;
}

// Sum of plain Euclidean segment lengths; the resolution's weights play no part here, so shortcuts
// are judged by joint-space length.
double pathLength(const std::vector<std::vector<double>> & path)
{
  double l = 0.0;
  for (size_t i = 1; i < path.size(); ++i) {
    double d = 0.0;
    for (size_t j = 0; j < path[i].size(); ++j) {
      d += (path[i][j] - path[i - 1][j]) * (path[i][j] - path[i - 1][j]);
    }
    l += std::sqrt(d);
  }
  return l;
}

/// Point at fraction `f` of the path's length, and the index of the segment holding it.
std::vector<double> pointAt(const std::vector<std::vector<double>> & path, double f, size_t & segment)
{
  // Walks the segments, subtracting each length from the target until it falls inside one; the
  // last segment takes any rounding excess. For lengths 1 and 3 and f = 0.5, target 2 lands in
  // segment 1 at t = 1/3. A path of zero length returns its first point of segment 0.
  const double total = pathLength(path);
  double target = f * total;
  for (size_t i = 1; i < path.size(); ++i) {
    const double l = pathLength({path[i - 1], path[i]});
    if (target <= l || i + 1 == path.size()) {
      segment = i - 1;
      return interpolate(path[i - 1], path[i], l > 0 ? std::min(1.0, target / l) : 0.0);
    }
    target -= l;
  }
  segment = 0;
  return path.front();
}

void reduceVertices(std::vector<std::vector<double>> & path, const MotionResolution & resolution,
  const MarginCheck & valid)
{
  // Greedy: from each kept waypoint it tries the farthest later waypoint first and keeps the first
  // reachable one; the next waypoint is taken unchecked, as the path's own edges are assumed
  // valid.
  std::vector<std::vector<double>> reduced{path.front()};
  size_t i = 0;
  while (i + 1 < path.size()) {
    size_t next = i + 1;
    for (size_t j = path.size() - 1; j > i + 1; --j) {
      if (motionValid(path[i], path[j], resolution, valid)) {
        next = j;
        break;
      }
    }
    reduced.push_back(path[next]);
    i = next;
  }
  path = std::move(reduced);
}

}  // namespace

double maxAbsDifference(const std::vector<double> & a, const std::vector<double> & b)
{
  double d = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    d = std::max(d, std::abs(a[i] - b[i]));
  }
  return d;
}

double MotionResolution::distance(const std::vector<double> & a, const std::vector<double> & b) const
{
  // Weights of the wrong size (empty included) fall back to the largest joint difference.
  if (weights.size() != a.size()) {
    return maxAbsDifference(a, b);
  }
  double d = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    d += weights[i] * std::abs(a[i] - b[i]);
  }
  return d;
}

MarginCheck withoutMargin(StateCheck valid)
{
  return [valid = std::move(valid)](const std::vector<double> & q) {
           return StateMargin{valid(q) ? 0.0 : -1.0};
         };
}

bool motionValid(const std::vector<double> & a, const std::vector<double> & b,
  const MotionResolution & resolution, const MarginCheck & check)
{
  const double distance = resolution.distance(a, b);
  // At least one step even for a zero-length motion: distance 0.01 with step 0.002 gives 5 steps.
  const int steps = std::max(1, static_cast<int>(std::ceil(distance / resolution.step)));
  // How far the motion moves a robot point per step, at most.
  double sweep_per_step = -1.0;
  // Without sweep radii of the right size it stays negative, and margins never skip a step.
  if (resolution.sweep_radii.size() == a.size()) {
    sweep_per_step = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
      sweep_per_step += resolution.sweep_radii[i] * std::abs(b[i] - a[i]);
    }
    sweep_per_step /= steps;
  }
  // Steps on either side of a checked state that its margin vouches for: c steps move no point
  // by c * sweep_per_step, which must stay below the margin.
  auto covered = [&](double margin) {
      if (margin <= 0.0 || sweep_per_step < 0.0) {
        return 0;
      }
      // A motion that moves no point is covered in full by any positive margin.
      if (sweep_per_step == 0.0) {
        return steps;
      }
      // Margin 0.005 m with 0.002 m per step: ceil(2.5) − 1 = 2 steps on each side need no check.
      return static_cast<int>(std::clamp(std::ceil(margin / sweep_per_step) - 1.0, 0.0,
             static_cast<double>(steps)));
    };
  const double end = check(b).metres;
  if (end < 0.0) {
    return false;
  }
  // Then the middle of what is left, then halves: a blocked motion is usually found after few
  // checks. Both ends of a queued range are known to be free.
  std::vector<std::pair<int, int>> queue{{0, std::max(0, steps - covered(end))}};
  for (size_t head = 0; head < queue.size(); ++head) {
    const auto [lo, hi] = queue[head];
    // A range of width below 2 has no step strictly between its ends.
    if (hi - lo < 2) {
      continue;
    }
    const int mid = (lo + hi) / 2;
    const double margin = check(interpolate(a, b, static_cast<double>(mid) / steps)).metres;
    if (margin < 0.0) {
      return false;
    }
    const int c = covered(margin);
    // The two halves shrink by the steps this state covers; the max and min keep a range from
    // inverting when c exceeds the half.
    queue.emplace_back(lo, std::max(lo, mid - c));
    queue.emplace_back(std::min(hi, mid + c), hi);
  }
  return true;
}

void shortcutPath(std::vector<std::vector<double>> & path, const MotionResolution & resolution,
  const MarginCheck & valid, std::mt19937 & rng, int attempts)
{
  if (path.size() < 3) {
    return;
  }
  reduceVertices(path, resolution, valid);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int fruitless = 0;
  // Twenty failures in a row end the loop before the attempt budget.
  for (int attempt = 0; attempt < attempts && path.size() > 2 && fruitless < 20; ++attempt) {
    double f1 = unit(rng), f2 = unit(rng);
    if (f1 > f2) {
      std::swap(f1, f2);
    }
    size_t s1 = 0, s2 = 0;
    const auto p1 = pointAt(path, f1, s1);
    const auto p2 = pointAt(path, f2, s2);
    // Two points on the same segment would give no shorter path.
    if (s1 == s2 || !motionValid(p1, p2, resolution, valid)) {
      ++fruitless;
      continue;
    }
    // Waypoints up to segment s1's start, then p1, p2, then the waypoints after segment s2's
    // start.
    std::vector<std::vector<double>> shorter(path.begin(), path.begin() + s1 + 1);
    shorter.push_back(p1);
    shorter.push_back(p2);
    shorter.insert(shorter.end(), path.begin() + s2 + 1, path.end());
    // Only a strictly shorter path is kept, so the loop cannot cycle on equal lengths.
    if (pathLength(shorter) < pathLength(path) - 1e-9) {
      path = std::move(shorter);
      fruitless = 0;
    } else {
      ++fruitless;
    }
  }
  reduceVertices(path, resolution, valid);
  // Drop points that repeat their predecessor (a shortcut may start on a waypoint).
  std::vector<std::vector<double>> clean{path.front()};
  for (size_t i = 1; i < path.size(); ++i) {
    if (maxAbsDifference(path[i], clean.back()) > 1e-9) {
      clean.push_back(path[i]);
    }
  }
  path = std::move(clean);
}

bool samplesValid(const std::vector<TrajectoryData> & samples, const MotionResolution & resolution,
  const MarginCheck & valid)
{
  // Each motion check covers its end sample, so checking the first sample alone covers every
  // sample.
  if (samples.empty() || valid(samples.front().positions).metres < 0.0) {
    return false;
  }
  for (size_t i = 1; i < samples.size(); ++i) {
    if (!motionValid(samples[i - 1].positions, samples[i].positions, resolution, valid)) {
      return false;
    }
  }
  return true;
}

bool samplesValidParallel(const std::vector<TrajectoryData> & samples,
  const MotionResolution & resolution, const std::vector<MarginCheck> & checks)
{
  const size_t runs = std::min(checks.size(), samples.size());
  if (runs <= 1) {
    return !checks.empty() && samplesValid(samples, resolution, checks.front());
  }
  std::atomic<bool> failed{false};
  // Run r checks sample `begin` and the motions into samples begin+1 .. end-1.
  auto check = [&](size_t r) {
      // With 10 samples and 3 runs the runs start at 0, 3 and 6 and end before 3, 6 and 10.
      const size_t begin = samples.size() * r / runs;
      const size_t end = samples.size() * (r + 1) / runs;
      const MarginCheck & valid = checks[r];
      if (valid(samples[begin].positions).metres < 0.0) {
        failed = true;
        return;
      }
      // The shared flag lets the other runs stop early once any run finds a collision.
      for (size_t k = begin + 1; k < end && !failed; ++k) {
        if (!motionValid(samples[k - 1].positions, samples[k].positions, resolution, valid)) {
          failed = true;
          return;
        }
      }
      // The motion from this run's last sample into the next run's first.
      if (end < samples.size() && !failed &&
        !motionValid(samples[end - 1].positions, samples[end].positions, resolution, valid))
      {
        failed = true;
      }
    };
  std::vector<std::thread> threads;
  for (size_t r = 1; r < runs; ++r) {
    // Runs 1 onward get threads; run 0 runs on the caller's thread with checks.front().
    threads.emplace_back(check, r);
  }
  check(0);
  for (auto & t : threads) {
    t.join();
  }
  return !failed;
}

}  // namespace detail
}  // namespace velmarin_arm_planning_core
