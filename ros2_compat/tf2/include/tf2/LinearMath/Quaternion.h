#ifndef TF2__LINEARMATH__QUATERNION_H_
#define TF2__LINEARMATH__QUATERNION_H_

#include "tf2/LinearMath/Scalar.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2
{

/// A rotation as a quaternion (x, y, z, w). The default-constructed value is all zeros, as in
/// tf2; use getIdentity() for "no rotation".
class Quaternion
{
public:
  Quaternion() : m_floats{0.0, 0.0, 0.0, 0.0} {}
  Quaternion(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z, const tf2Scalar & w)
  : m_floats{x, y, z, w} {}
  Quaternion(const Vector3 & axis, const tf2Scalar & angle) {setRotation(axis, angle);}

  void setValue(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z, const tf2Scalar & w)
  {
    m_floats[0] = x; m_floats[1] = y; m_floats[2] = z; m_floats[3] = w;
  }

  void setRotation(const Vector3 & axis, const tf2Scalar & angle)
  {
    tf2Scalar d = axis.length();
    tf2Scalar s = tf2Sin(angle * tf2Scalar(0.5)) / d;
    setValue(axis.x() * s, axis.y() * s, axis.z() * s, tf2Cos(angle * tf2Scalar(0.5)));
  }

  /// Rotation about fixed axes: roll about X, then pitch about Y, then yaw about Z.
  void setRPY(const tf2Scalar & roll, const tf2Scalar & pitch, const tf2Scalar & yaw)
  {
    tf2Scalar hr = roll * 0.5, hp = pitch * 0.5, hy = yaw * 0.5;
    tf2Scalar cr = tf2Cos(hr), sr = tf2Sin(hr);
    tf2Scalar cp = tf2Cos(hp), sp = tf2Sin(hp);
    tf2Scalar cy = tf2Cos(hy), sy = tf2Sin(hy);
    setValue(
      sr * cp * cy - cr * sp * sy,
      cr * sp * cy + sr * cp * sy,
      cr * cp * sy - sr * sp * cy,
      cr * cp * cy + sr * sp * sy);
  }
  void setEulerZYX(const tf2Scalar & yaw, const tf2Scalar & pitch, const tf2Scalar & roll)
  {
    setRPY(roll, pitch, yaw);
  }
  /// Yaw about Y, pitch about X, roll about Z (the Bullet convention tf2 keeps for setEuler).
  void setEuler(const tf2Scalar & yaw, const tf2Scalar & pitch, const tf2Scalar & roll)
  {
    tf2Scalar hy = yaw * 0.5, hp = pitch * 0.5, hr = roll * 0.5;
    tf2Scalar cy = tf2Cos(hy), sy = tf2Sin(hy);
    tf2Scalar cp = tf2Cos(hp), sp = tf2Sin(hp);
    tf2Scalar cr = tf2Cos(hr), sr = tf2Sin(hr);
    setValue(
      cr * sp * cy + sr * cp * sy,
      cr * cp * sy - sr * sp * cy,
      sr * cp * cy - cr * sp * sy,
      cr * cp * cy + sr * sp * sy);
  }

  Quaternion & operator+=(const Quaternion & q)
  {
    for (int i = 0; i < 4; ++i) {m_floats[i] += q.m_floats[i];}
    return *this;
  }
  Quaternion & operator-=(const Quaternion & q)
  {
    for (int i = 0; i < 4; ++i) {m_floats[i] -= q.m_floats[i];}
    return *this;
  }
  Quaternion & operator*=(const tf2Scalar & s)
  {
    for (int i = 0; i < 4; ++i) {m_floats[i] *= s;}
    return *this;
  }
  Quaternion & operator/=(const tf2Scalar & s) {return *this *= tf2Scalar(1.0) / s;}
  /// Hamilton product: (*this) * q, the rotation q followed by *this.
  Quaternion & operator*=(const Quaternion & q)
  {
    const tf2Scalar x1 = x(), y1 = y(), z1 = z(), w1 = w();
    setValue(
      w1 * q.x() + x1 * q.w() + y1 * q.z() - z1 * q.y(),
      w1 * q.y() + y1 * q.w() + z1 * q.x() - x1 * q.z(),
      w1 * q.z() + z1 * q.w() + x1 * q.y() - y1 * q.x(),
      w1 * q.w() - x1 * q.x() - y1 * q.y() - z1 * q.z());
    return *this;
  }

  tf2Scalar dot(const Quaternion & q) const
  {
    return x() * q.x() + y() * q.y() + z() * q.z() + w() * q.w();
  }
  tf2Scalar length2() const {return dot(*this);}
  tf2Scalar length() const {return tf2Sqrt(length2());}
  Quaternion & normalize() {return *this /= length();}
  Quaternion normalized() const {Quaternion q(*this); return q.normalize();}
  tf2Scalar angle(const Quaternion & q) const
  {
    tf2Scalar s = tf2Sqrt(length2() * q.length2());
    return tf2Acos(dot(q) / s);
  }
  /// Half of the angle between the two rotations, taking the shorter way round.
  tf2Scalar angleShortestPath(const Quaternion & q) const
  {
    tf2Scalar s = tf2Sqrt(length2() * q.length2());
    if (dot(q) < 0) {
      return tf2Acos(dot(Quaternion(-q.x(), -q.y(), -q.z(), -q.w())) / s) * tf2Scalar(2.0);
    }
    return tf2Acos(dot(q) / s) * tf2Scalar(2.0);
  }
  /// Rotation angle in [0, 2 pi].
  tf2Scalar getAngle() const {return tf2Scalar(2.) * tf2Acos(m_floats[3]);}
  tf2Scalar getAngleShortestPath() const
  {
    tf2Scalar s = tf2Scalar(2.) * tf2Acos(m_floats[3]);
    if (s > TF2SIMD_PI) {s = TF2SIMD_2_PI - s;}
    return s;
  }
  Vector3 getAxis() const
  {
    tf2Scalar s2 = tf2Scalar(1.) - m_floats[3] * m_floats[3];
    if (s2 < tf2Scalar(10.) * TF2_EPSILON) {
      return Vector3(1.0, 0.0, 0.0);  // any axis will do for a zero rotation
    }
    tf2Scalar s = tf2Sqrt(s2);
    return Vector3(m_floats[0] / s, m_floats[1] / s, m_floats[2] / s);
  }
  Quaternion inverse() const {return Quaternion(-x(), -y(), -z(), w());}
  Quaternion operator-() const {return Quaternion(-x(), -y(), -z(), -w());}
  Quaternion farthest(const Quaternion & qd) const
  {
    Quaternion diff = *this; diff -= qd;
    Quaternion sum = *this; sum += qd;
    return diff.dot(diff) > sum.dot(sum) ? qd : -qd;
  }
  Quaternion nearest(const Quaternion & qd) const
  {
    Quaternion diff = *this; diff -= qd;
    Quaternion sum = *this; sum += qd;
    return diff.dot(diff) < sum.dot(sum) ? qd : -qd;
  }

  /// Spherical linear interpolation along the shorter arc; t = 0 gives *this, t = 1 gives q.
  Quaternion slerp(const Quaternion & q, const tf2Scalar & t) const
  {
    tf2Scalar d = dot(q);
    Quaternion qq = q;
    if (d < 0.0) {
      qq = -q;
      d = -d;
    }
    if (d > tf2Scalar(1.0) - tf2Scalar(1e-9)) {
      // Nearly identical rotations: a normalised linear blend avoids dividing by sin(~0).
      Quaternion r(
        x() + (qq.x() - x()) * t, y() + (qq.y() - y()) * t,
        z() + (qq.z() - z()) * t, w() + (qq.w() - w()) * t);
      return r.normalize();
    }
    tf2Scalar theta = tf2Acos(d);
    tf2Scalar s = tf2Sin(theta);
    tf2Scalar a = tf2Sin((tf2Scalar(1.0) - t) * theta) / s;
    tf2Scalar b = tf2Sin(t * theta) / s;
    return Quaternion(
      x() * a + qq.x() * b, y() * a + qq.y() * b,
      z() * a + qq.z() * b, w() * a + qq.w() * b);
  }

  static const Quaternion & getIdentity()
  {
    static const Quaternion identity(0.0, 0.0, 0.0, 1.0);
    return identity;
  }

  const tf2Scalar & getX() const {return m_floats[0];}
  const tf2Scalar & getY() const {return m_floats[1];}
  const tf2Scalar & getZ() const {return m_floats[2];}
  const tf2Scalar & getW() const {return m_floats[3];}
  const tf2Scalar & x() const {return m_floats[0];}
  const tf2Scalar & y() const {return m_floats[1];}
  const tf2Scalar & z() const {return m_floats[2];}
  const tf2Scalar & w() const {return m_floats[3];}
  void setX(tf2Scalar v) {m_floats[0] = v;}
  void setY(tf2Scalar v) {m_floats[1] = v;}
  void setZ(tf2Scalar v) {m_floats[2] = v;}
  void setW(tf2Scalar v) {m_floats[3] = v;}

  bool operator==(const Quaternion & o) const
  {
    return x() == o.x() && y() == o.y() && z() == o.z() && w() == o.w();
  }
  bool operator!=(const Quaternion & o) const {return !(*this == o);}

private:
  tf2Scalar m_floats[4];
};

inline Quaternion operator*(const Quaternion & a, const Quaternion & b)
{
  Quaternion r(a);
  r *= b;
  return r;
}
inline Quaternion operator*(const Quaternion & q, const tf2Scalar & s)
{
  Quaternion r(q);
  r *= s;
  return r;
}
inline Quaternion operator+(const Quaternion & a, const Quaternion & b)
{
  Quaternion r(a);
  r += b;
  return r;
}
inline Quaternion operator-(const Quaternion & a, const Quaternion & b)
{
  Quaternion r(a);
  r -= b;
  return r;
}
/// q * (v, 0): a quaternion times a pure vector quaternion.
inline Quaternion operator*(const Quaternion & q, const Vector3 & w)
{
  return q * Quaternion(w.x(), w.y(), w.z(), 0.0);
}
inline Quaternion operator*(const Vector3 & w, const Quaternion & q)
{
  return Quaternion(w.x(), w.y(), w.z(), 0.0) * q;
}

inline tf2Scalar dot(const Quaternion & a, const Quaternion & b) {return a.dot(b);}
inline tf2Scalar length(const Quaternion & q) {return q.length();}
inline tf2Scalar tf2Angle(const Quaternion & a, const Quaternion & b) {return a.angle(b);}
inline Quaternion inverse(const Quaternion & q) {return q.inverse();}
inline Quaternion slerp(const Quaternion & a, const Quaternion & b, const tf2Scalar & t)
{
  return a.slerp(b, t);
}
/// Rotates v by the unit quaternion q.
inline Vector3 quatRotate(const Quaternion & q, const Vector3 & v)
{
  Quaternion r = q * v;
  r *= q.inverse();
  return Vector3(r.x(), r.y(), r.z());
}
/// The shortest-arc rotation taking v0 onto v1.
inline Quaternion shortestArcQuat(const Vector3 & v0, const Vector3 & v1)
{
  Vector3 c = v0.cross(v1);
  tf2Scalar d = v0.dot(v1);
  if (d < -1.0 + TF2_EPSILON) {
    // Opposite vectors: turn half way round any axis perpendicular to v0.
    Vector3 axis = tf2Fabs(v0.x()) > tf2Fabs(v0.z()) ?
      Vector3(-v0.y(), v0.x(), 0.0) : Vector3(0.0, -v0.z(), v0.y());
    axis.normalize();
    return Quaternion(axis.x(), axis.y(), axis.z(), 0.0);
  }
  tf2Scalar s = tf2Sqrt((1.0 + d) * 2.0);
  tf2Scalar rs = 1.0 / s;
  return Quaternion(c.x() * rs, c.y() * rs, c.z() * rs, s * 0.5);
}

}  // namespace tf2

#endif  // TF2__LINEARMATH__QUATERNION_H_
