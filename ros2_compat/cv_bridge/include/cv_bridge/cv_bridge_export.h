#ifndef CV_BRIDGE__CV_BRIDGE_EXPORT_H_
#define CV_BRIDGE__CV_BRIDGE_EXPORT_H_

// Exported symbols of libcv_bridge; CV_BRIDGE_BUILDING_LIBRARY is set only while it is built.
#if defined _WIN32 || defined __CYGWIN__
  #ifdef CV_BRIDGE_BUILDING_LIBRARY
    #define CV_BRIDGE_EXPORT __declspec(dllexport)
  #else
    #define CV_BRIDGE_EXPORT __declspec(dllimport)
  #endif
  #define CV_BRIDGE_NO_EXPORT
#else
  #define CV_BRIDGE_EXPORT __attribute__ ((visibility("default")))
  #define CV_BRIDGE_NO_EXPORT __attribute__ ((visibility("hidden")))
#endif

#endif  // CV_BRIDGE__CV_BRIDGE_EXPORT_H_
