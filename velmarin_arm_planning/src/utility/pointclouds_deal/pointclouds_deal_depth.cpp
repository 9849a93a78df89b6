// Depth-image back-projection of PointcloudsDeal. Kept in its own file: it is the only user of
// OpenCV's calib3d module, which programs that never back-project need not link.

#include <cmath>
#include <cstdint>
#include <cstring>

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

int PointcloudsDeal::depthToPointCloud(
  CloudPtr out, const std::uint8_t * bytes, std::size_t byte_count, std::uint32_t width,
  std::uint32_t height, CameraIntrinsic intrinsic)
{
  out->clear();
  out->width = 0;
  out->height = 0;
  // 64-bit product: two 32-bit sizes cannot overflow it.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels > byte_count / sizeof(std::uint16_t) || (pixels > 0 && bytes == nullptr)) {
    return DEPTH_IMAGE_TOO_SHORT;
  }
  out->points.reserve(static_cast<std::size_t>(pixels));
  const double inv_fx = 1.0 / intrinsic.fx;
  const double inv_fy = 1.0 / intrinsic.fy;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(std::uint16_t);
  for (std::uint32_t v = 0; v < height; ++v) {
    const std::uint8_t * row = bytes + v * row_bytes;
    const float dv = static_cast<float>(v) - intrinsic.cy;
    for (std::uint32_t u = 0; u < width; ++u) {
      // The message buffer carries no alignment promise for 16-bit reads.
      std::uint16_t d;
      std::memcpy(&d, row + u * sizeof(std::uint16_t), sizeof(d));
      if (d == 0) {
        continue;
      }
      const float z = static_cast<float>(d) / 1000.0F;
      const float du = static_cast<float>(u) - intrinsic.cx;
      out->points.emplace_back(
        static_cast<float>(static_cast<double>(du * z) * inv_fx),
        static_cast<float>(static_cast<double>(dv * z) * inv_fy), z);
    }
  }
  out->width = static_cast<std::uint32_t>(out->points.size());
  out->height = out->points.empty() ? 0 : 1;
  // Intrinsics left at 0 give infinite or NaN x and y: say so, so that the NaN stage of the
  // filtering chain looks at the points.
  out->is_dense = std::isfinite(inv_fx) && std::isfinite(inv_fy) && std::isfinite(intrinsic.cx) &&
    std::isfinite(intrinsic.cy);
  return 0;
}
