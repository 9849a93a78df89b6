#ifndef VELMARIN_ARM_PLANNING__GRAB_MANAGER_TYPES_HPP_
#define VELMARIN_ARM_PLANNING__GRAB_MANAGER_TYPES_HPP_

// Classifications shared by the grab manager and the pick-and-place services. The numeric values
// travel through logs and service code as plain ints, so they are fixed.

/// Direction of a target pose's z axis.
enum class GrabPrincipalAxisType : int
{
  HORIZONTAL = 1,       ///< within 1 degree of base +z (pointing up)
  VERTICAL = 2,         ///< within 1 degree of the horizontal plane
  OTHER_DIRECTION = 3,  ///< anything else, straight down included
};

/// Shape class of an object's box, from its sorted edge lengths.
enum class ObjectShapeType : int
{
  LONG_OBJECT = 1,
  THIN_OBJECT = 2,
  OTHER_SHAPE = 3,
};

/// Object class of the detector, grouped. Only types 1 and 2 change behaviour.
enum class TrashType : int
{
  TRASH_TYPE_1 = 1,
  TRASH_TYPE_2 = 2,
  TRASH_TYPE_3 = 3,
  TRASH_TYPE_OTHER = 4,
};

/// Where the object lies.
enum class EnvType : int
{
  PUBLIC_GROUND = 1,
  ABOVE_CHAIR = 2,
  UNDER_CHAIR = 3,
};

/// An axis or a direction (no unit implied).
struct Point3D
{
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

#endif  // VELMARIN_ARM_PLANNING__GRAB_MANAGER_TYPES_HPP_
