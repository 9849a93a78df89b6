#ifndef VELMARIN_ARM_PLANNING__STEPPED_BOUND_HPP_
#define VELMARIN_ARM_PLANNING__STEPPED_BOUND_HPP_

// Where a range walked by repeated addition of its step ends. Pure; safe on any thread.

/// A running sum of steps misses a bound that is a whole number of steps away by rounding
/// errors, to either side. Within this fraction of a step it counts as on the bound; a bound
/// that is not a whole number of steps away lies far further off.
inline constexpr double kOnBoundFraction = 1e-9;

/// The value an inclusive bound of a loop by `step` (signed: negative for a loop that counts
/// down) stretches to: the last running value that still gets a pass.
inline double inclusiveEnd(double bound, double step)
{
  return bound + kOnBoundFraction * step;
}

#endif  // VELMARIN_ARM_PLANNING__STEPPED_BOUND_HPP_
