// Depth-image back-projection of PointcloudsDeal. Kept in its own file: it is the only user of
// OpenCV's calib3d module, which programs that never back-project need not link.

#include <cstdint>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/pointclouds_deal.hpp"

int PointcloudsDeal::undistortedDepthToPointCloud(
  CloudPtr out, const cv::Mat & depth, CameraIntrinsic intrinsic)
{
  out->clear();
  if (depth.empty() || depth.type() != CV_16UC1) {
    out->width = 0;
    out->height = 0;
    return 0;
  }
  const cv::Mat distortion =
    (cv::Mat_<double>(1, 5) << intrinsic.k1, intrinsic.k2, intrinsic.p1, intrinsic.p2,
    intrinsic.k3);
  cv::Mat camera = cv::Mat::zeros(3, 3, CV_64F);
  camera.at<double>(0, 0) = intrinsic.fx;
  camera.at<double>(0, 2) = intrinsic.cx;
  camera.at<double>(1, 1) = intrinsic.fy;
  camera.at<double>(1, 2) = intrinsic.cy;
  camera.at<double>(2, 2) = 1.0;

  cv::Mat undistorted(depth.size(), depth.type());
  cv::undistort(depth, undistorted, camera, distortion);

  const double inv_fx = 1.0 / intrinsic.fx;
  const double inv_fy = 1.0 / intrinsic.fy;
  for (int v = 0; v < undistorted.rows; ++v) {
    const auto * row = undistorted.ptr<std::uint16_t>(v);
    for (int u = 0; u < undistorted.cols; ++u) {
      if (row[u] == 0) {
        continue;
      }
      const double z = row[u] / 1000.0;
      const float du = static_cast<float>(u) - intrinsic.cx;
      const float dv = static_cast<float>(v) - intrinsic.cy;
      out->points.emplace_back(
        static_cast<float>(du * z * inv_fx), static_cast<float>(dv * z * inv_fy),
        static_cast<float>(z));
    }
  }
  out->width = static_cast<std::uint32_t>(out->points.size());
  out->height = out->points.empty() ? 0 : 1;
  return 0;
}
