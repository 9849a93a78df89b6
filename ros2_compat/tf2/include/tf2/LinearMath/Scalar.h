#ifndef TF2__LINEARMATH__SCALAR_H_
#define TF2__LINEARMATH__SCALAR_H_

#include <cmath>

namespace tf2
{
typedef double tf2Scalar;

#define TF2SIMD_PI (3.141592653589793238462643383279502884)
#define TF2SIMD_2_PI (2.0 * TF2SIMD_PI)
#define TF2SIMD_HALF_PI (TF2SIMD_PI * 0.5)
#define TF2_EPSILON 2.2204460492503131e-16

inline tf2Scalar tf2Sqrt(tf2Scalar x) {return std::sqrt(x);}
inline tf2Scalar tf2Fabs(tf2Scalar x) {return std::fabs(x);}
inline tf2Scalar tf2Cos(tf2Scalar x) {return std::cos(x);}
inline tf2Scalar tf2Sin(tf2Scalar x) {return std::sin(x);}
inline tf2Scalar tf2Atan2(tf2Scalar y, tf2Scalar x) {return std::atan2(y, x);}
inline tf2Scalar tf2Asin(tf2Scalar x)
{
  // Rounding can push |x| slightly past 1 for a rotation of exactly +-90 degrees.
  if (x < tf2Scalar(-1)) {x = tf2Scalar(-1);}
  if (x > tf2Scalar(1)) {x = tf2Scalar(1);}
  return std::asin(x);
}
inline tf2Scalar tf2Acos(tf2Scalar x)
{
  if (x < tf2Scalar(-1)) {x = tf2Scalar(-1);}
  if (x > tf2Scalar(1)) {x = tf2Scalar(1);}
  return std::acos(x);
}
inline tf2Scalar tf2Radians(tf2Scalar x) {return x * TF2SIMD_PI / tf2Scalar(180.0);}
inline tf2Scalar tf2Degrees(tf2Scalar x) {return x * tf2Scalar(180.0) / TF2SIMD_PI;}

}  // namespace tf2

#endif  // TF2__LINEARMATH__SCALAR_H_
