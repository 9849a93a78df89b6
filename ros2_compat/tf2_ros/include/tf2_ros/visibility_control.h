#ifndef TF2_ROS__VISIBILITY_CONTROL_H_
#define TF2_ROS__VISIBILITY_CONTROL_H_

// Symbols marked TF2_ROS_PUBLIC are exported from libtf2_ros; everything else stays hidden.
// TF2_ROS_BUILDING_DLL is defined (PRIVATE) only while the library itself is compiled.
#if defined _WIN32 || defined __CYGWIN__
  #ifdef __GNUC__
    #define TF2_ROS_EXPORT __attribute__ ((dllexport))
    #define TF2_ROS_IMPORT __attribute__ ((dllimport))
  #else
    #define TF2_ROS_EXPORT __declspec(dllexport)
    #define TF2_ROS_IMPORT __declspec(dllimport)
  #endif
  #ifdef TF2_ROS_BUILDING_DLL
    #define TF2_ROS_PUBLIC TF2_ROS_EXPORT
  #else
    #define TF2_ROS_PUBLIC TF2_ROS_IMPORT
  #endif
  #define TF2_ROS_PUBLIC_TYPE TF2_ROS_PUBLIC
  #define TF2_ROS_LOCAL
#else
  #define TF2_ROS_EXPORT __attribute__ ((visibility("default")))
  #define TF2_ROS_IMPORT
  #if __GNUC__ >= 4
    #define TF2_ROS_PUBLIC __attribute__ ((visibility("default")))
    #define TF2_ROS_LOCAL  __attribute__ ((visibility("hidden")))
  #else
    #define TF2_ROS_PUBLIC
    #define TF2_ROS_LOCAL
  #endif
  #define TF2_ROS_PUBLIC_TYPE
#endif

#endif  // TF2_ROS__VISIBILITY_CONTROL_H_
