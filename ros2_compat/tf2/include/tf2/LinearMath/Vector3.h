#ifndef TF2__LINEARMATH__VECTOR3_H_
#define TF2__LINEARMATH__VECTOR3_H_

#include "tf2/LinearMath/Scalar.h"

namespace tf2
{

/// A 3-vector of doubles (positions, translations, directions).
class Vector3
{
public:
  tf2Scalar m_floats[4];

  Vector3() : m_floats{0.0, 0.0, 0.0, 0.0} {}
  Vector3(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z)
  : m_floats{x, y, z, 0.0} {}

  Vector3 & operator+=(const Vector3 & v)
  {
    m_floats[0] += v.m_floats[0]; m_floats[1] += v.m_floats[1]; m_floats[2] += v.m_floats[2];
    return *this;
  }
  Vector3 & operator-=(const Vector3 & v)
  {
    m_floats[0] -= v.m_floats[0]; m_floats[1] -= v.m_floats[1]; m_floats[2] -= v.m_floats[2];
    return *this;
  }
  Vector3 & operator*=(const tf2Scalar & s)
  {
    m_floats[0] *= s; m_floats[1] *= s; m_floats[2] *= s;
    return *this;
  }
  Vector3 & operator/=(const tf2Scalar & s) {return *this *= tf2Scalar(1.0) / s;}

  tf2Scalar dot(const Vector3 & v) const
  {
    return m_floats[0] * v.m_floats[0] + m_floats[1] * v.m_floats[1] + m_floats[2] * v.m_floats[2];
  }
  tf2Scalar length2() const {return dot(*this);}
  tf2Scalar length() const {return tf2Sqrt(length2());}
  tf2Scalar distance2(const Vector3 & v) const;
  tf2Scalar distance(const Vector3 & v) const;
  Vector3 & normalize() {return *this /= length();}
  Vector3 normalized() const;
  Vector3 rotate(const Vector3 & wAxis, const tf2Scalar angle) const;
  tf2Scalar angle(const Vector3 & v) const
  {
    tf2Scalar s = tf2Sqrt(length2() * v.length2());
    return tf2Acos(dot(v) / s);
  }
  Vector3 absolute() const
  {
    return Vector3(tf2Fabs(m_floats[0]), tf2Fabs(m_floats[1]), tf2Fabs(m_floats[2]));
  }
  Vector3 cross(const Vector3 & v) const
  {
    return Vector3(
      m_floats[1] * v.m_floats[2] - m_floats[2] * v.m_floats[1],
      m_floats[2] * v.m_floats[0] - m_floats[0] * v.m_floats[2],
      m_floats[0] * v.m_floats[1] - m_floats[1] * v.m_floats[0]);
  }
  Vector3 lerp(const Vector3 & v, const tf2Scalar & t) const
  {
    return Vector3(
      m_floats[0] + (v.m_floats[0] - m_floats[0]) * t,
      m_floats[1] + (v.m_floats[1] - m_floats[1]) * t,
      m_floats[2] + (v.m_floats[2] - m_floats[2]) * t);
  }

  const tf2Scalar & getX() const {return m_floats[0];}
  const tf2Scalar & getY() const {return m_floats[1];}
  const tf2Scalar & getZ() const {return m_floats[2];}
  void setX(tf2Scalar x) {m_floats[0] = x;}
  void setY(tf2Scalar y) {m_floats[1] = y;}
  void setZ(tf2Scalar z) {m_floats[2] = z;}
  void setW(tf2Scalar w) {m_floats[3] = w;}
  const tf2Scalar & x() const {return m_floats[0];}
  const tf2Scalar & y() const {return m_floats[1];}
  const tf2Scalar & z() const {return m_floats[2];}
  const tf2Scalar & w() const {return m_floats[3];}
  operator tf2Scalar *() {return &m_floats[0];}
  operator const tf2Scalar *() const {return &m_floats[0];}

  bool operator==(const Vector3 & o) const
  {
    return m_floats[0] == o.m_floats[0] && m_floats[1] == o.m_floats[1] &&
           m_floats[2] == o.m_floats[2];
  }
  bool operator!=(const Vector3 & o) const {return !(*this == o);}

  void setValue(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z)
  {
    m_floats[0] = x; m_floats[1] = y; m_floats[2] = z; m_floats[3] = 0.0;
  }
  void setZero() {setValue(0.0, 0.0, 0.0);}
  bool isZero() const {return m_floats[0] == 0.0 && m_floats[1] == 0.0 && m_floats[2] == 0.0;}
};

inline Vector3 operator+(const Vector3 & a, const Vector3 & b)
{
  return Vector3(a.x() + b.x(), a.y() + b.y(), a.z() + b.z());
}
inline Vector3 operator-(const Vector3 & a, const Vector3 & b)
{
  return Vector3(a.x() - b.x(), a.y() - b.y(), a.z() - b.z());
}
inline Vector3 operator*(const Vector3 & a, const Vector3 & b)
{
  return Vector3(a.x() * b.x(), a.y() * b.y(), a.z() * b.z());
}
inline Vector3 operator-(const Vector3 & v) {return Vector3(-v.x(), -v.y(), -v.z());}
inline Vector3 operator*(const Vector3 & v, const tf2Scalar & s)
{
  return Vector3(v.x() * s, v.y() * s, v.z() * s);
}
inline Vector3 operator*(const tf2Scalar & s, const Vector3 & v) {return v * s;}
inline Vector3 operator/(const Vector3 & v, const tf2Scalar & s) {return v * (1.0 / s);}

inline tf2Scalar tf2Dot(const Vector3 & a, const Vector3 & b) {return a.dot(b);}
inline Vector3 tf2Cross(const Vector3 & a, const Vector3 & b) {return a.cross(b);}
inline tf2Scalar tf2Distance(const Vector3 & a, const Vector3 & b) {return (b - a).length();}
inline Vector3 lerp(const Vector3 & a, const Vector3 & b, const tf2Scalar & t)
{
  return a.lerp(b, t);
}

inline tf2Scalar Vector3::distance2(const Vector3 & v) const {return (v - *this).length2();}
inline tf2Scalar Vector3::distance(const Vector3 & v) const {return (v - *this).length();}
inline Vector3 Vector3::normalized() const {return *this / length();}
inline Vector3 Vector3::rotate(const Vector3 & wAxis, const tf2Scalar angle) const
{
  // Rodrigues' formula about a unit axis.
  Vector3 o = wAxis * wAxis.dot(*this);
  Vector3 x = *this - o;
  Vector3 y = wAxis.cross(*this);
  return o + x * tf2Cos(angle) + y * tf2Sin(angle);
}

}  // namespace tf2

#endif  // TF2__LINEARMATH__VECTOR3_H_
