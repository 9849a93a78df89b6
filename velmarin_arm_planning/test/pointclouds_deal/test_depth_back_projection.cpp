// Back-projection of raw 16-bit depth images: pixel order, the pinhole formulas with their
// single-precision steps, skipped zeros, degenerate intrinsics, and images whose data is too short
// for their size (refused without reading past the data). Then the back-projection that corrects
// lens distortion first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/pointclouds_deal.hpp"

namespace
{

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

CameraIntrinsic pinhole(float fx, float cx, float fy, float cy)
{
  CameraIntrinsic c{};
  c.fx = fx;
  c.cx = cx;
  c.fy = fy;
  c.cy = cy;
  return c;
}

struct DepthCase
{
  std::string name;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint16_t> pixels;  // row-major
  std::optional<std::size_t> byte_count;  // default: all pixels
  CameraIntrinsic intrinsic;
  int result;
  std::vector<Eigen::Vector3f> points;
};

std::ostream & operator<<(std::ostream & os, const DepthCase & c) {return os << c.name;}

const CameraIntrinsic kSmall = pinhole(2.0F, 1.5F, 4.0F, 0.5F);

class DepthBackProjection : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DepthBackProjection, GivesOnePointPerMeasuredPixel)
{
  const DepthCase & c = GetParam();
  std::vector<std::uint8_t> bytes(c.pixels.size() * 2);
  if (!bytes.empty()) {
    std::memcpy(bytes.data(), c.pixels.data(), bytes.size());
  }
  const std::size_t byte_count = c.byte_count.value_or(bytes.size());
  ASSERT_LE(byte_count, bytes.size()) << "the fixture must own every byte it announces";
  // Whatever the output held before goes.
  auto out = std::make_shared<Cloud>();
  out->points.emplace_back(9.0F, 9.0F, 9.0F);
  out->width = 1;
  out->height = 1;

  PointcloudsDeal deal;
  EXPECT_EQ(
    c.result,
    deal.depthToPointCloud(out, bytes.data(), byte_count, c.width, c.height, c.intrinsic));

  ASSERT_EQ(c.points.size(), out->points.size());
  EXPECT_EQ(out->points.size(), out->width);
  EXPECT_EQ(out->points.empty() ? 0U : 1U, out->height);
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    EXPECT_FLOAT_EQ(c.points[i].x(), out->points[i].x);
    EXPECT_FLOAT_EQ(c.points[i].y(), out->points[i].y);
    EXPECT_FLOAT_EQ(c.points[i].z(), out->points[i].z);
  }
}

INSTANTIATE_TEST_SUITE_P(
  Images, DepthBackProjection,
  ::testing::Values(
    // Principal point (1.5, 0.5) is between pixels here; (u, v) = (3, 1) at 2 m:
    // x = 1.5 * 2 / 2, y = 0.5 * 2 / 4.
    DepthCase{"RowMajorOrderAndPinhole", 4, 2, {0, 1000, 0, 0, 0, 0, 0, 2000}, {}, kSmall, 0,
      {{-0.25F, -0.125F, 1.0F}, {1.5F, 0.25F, 2.0F}}},
    DepthCase{"PrincipalPointIsOnTheAxis", 3, 3, {0, 0, 0, 0, 1234, 0, 0, 0, 0}, {},
      pinhole(500.0F, 1.0F, 500.0F, 1.0F), 0, {{0.0F, 0.0F, 1.234F}}},
    DepthCase{"NearestAndFarthestDepths", 2, 1, {1, 65535}, {}, pinhole(1.0F, 0.0F, 1.0F, 0.0F), 0,
      {{0.0F, 0.0F, 0.001F}, {65.535F, 0.0F, 65.535F}}},
    DepthCase{"AllZerosGiveNothing", 3, 2, {0, 0, 0, 0, 0, 0}, {}, kSmall, 0, {}},
    DepthCase{"EmptyImage", 0, 0, {}, {}, kSmall, 0, {}},
    // Rows are width * 2 bytes apart; bytes past the last row are padding and not read.
    DepthCase{"TrailingBytesIgnored", 2, 1, {500, 0, 777}, {}, pinhole(1.0F, 0.0F, 1.0F, 0.0F), 0,
      {{0.0F, 0.0F, 0.5F}}},
    DepthCase{"DataShorterThanTheImage", 2, 2, {1000, 1000, 1000, 1000}, 7, kSmall,
      PointcloudsDeal::DEPTH_IMAGE_TOO_SHORT, {}},
    DepthCase{"EightBitImageOfTheSameSize", 4, 2, {1000, 1000, 1000, 1000}, 8, kSmall,
      PointcloudsDeal::DEPTH_IMAGE_TOO_SHORT, {}},
    // width * height overflows 32 bits: caught before any pixel is read.
    DepthCase{"SizeOverflowingThirtyTwoBits", 65536, 65536, {1000}, {}, kSmall,
      PointcloudsDeal::DEPTH_IMAGE_TOO_SHORT, {}}),
  [](const ::testing::TestParamInfo<DepthCase> & info) {return info.param.name;});

TEST(DepthBackProjectionIntrinsics, UnsetFocalLengthsGiveNonFinitePointsAndAnUndenseCloud)
{
  // Intrinsics missing from the configuration are 0: x and y become infinite, or NaN on the
  // principal point's column and row, and the cloud says so for the filtering chain.
  const std::vector<std::uint16_t> pixels = {1000, 1000};
  PointcloudsDeal deal;
  auto out = std::make_shared<Cloud>();
  ASSERT_EQ(
    0, deal.depthToPointCloud(
      out, reinterpret_cast<const std::uint8_t *>(pixels.data()), 4, 2, 1, CameraIntrinsic{}));
  ASSERT_EQ(2U, out->points.size());
  EXPECT_TRUE(std::isnan(out->points[0].x));
  EXPECT_TRUE(std::isinf(out->points[1].x));
  EXPECT_FLOAT_EQ(1.0F, out->points[1].z);
  EXPECT_FALSE(out->is_dense);

  ASSERT_EQ(
    0, deal.depthToPointCloud(
      out, reinterpret_cast<const std::uint8_t *>(pixels.data()), 4, 2, 1, kSmall));
  EXPECT_TRUE(out->is_dense);
}

TEST(UndistortedDepthToPointCloud, BackProjectsTheUndistortedImage)
{
  PointcloudsDeal deal;
  auto out = std::make_shared<Cloud>();
  out->points.emplace_back(9.0F, 9.0F, 9.0F);

  // Without distortion the raw pixels are back-projected in row-major order; zeros give nothing.
  // Principal point (2, 1): pixel (2, 1) lies on the axis, pixel (4, 2) at 2 m gives
  // x = 2 * 2 / 4 and y = 1 * 2 / 8.
  cv::Mat image = cv::Mat::zeros(3, 5, CV_16UC1);
  image.at<std::uint16_t>(1, 2) = 1000;
  image.at<std::uint16_t>(2, 4) = 2000;
  CameraIntrinsic straight = pinhole(4.0F, 2.0F, 8.0F, 1.0F);
  EXPECT_EQ(0, deal.undistortedDepthToPointCloud(out, image, straight));
  ASSERT_EQ(2U, out->points.size());
  EXPECT_EQ(2U, out->width);
  EXPECT_EQ(1U, out->height);
  EXPECT_FLOAT_EQ(0.0F, out->points[0].x);
  EXPECT_FLOAT_EQ(0.0F, out->points[0].y);
  EXPECT_FLOAT_EQ(1.0F, out->points[0].z);
  EXPECT_FLOAT_EQ(1.0F, out->points[1].x);
  EXPECT_FLOAT_EQ(0.25F, out->points[1].y);
  EXPECT_FLOAT_EQ(2.0F, out->points[1].z);

  // With radial distortion the image is resampled first: the pixel on the principal point keeps
  // its depth, while the corners of a uniform image map to source positions outside it and carry
  // no measurement afterwards.
  cv::Mat uniform(41, 61, CV_16UC1, cv::Scalar(1000));
  CameraIntrinsic barrel = pinhole(30.0F, 30.0F, 30.0F, 20.0F);
  barrel.k1 = 0.3F;
  EXPECT_EQ(0, deal.undistortedDepthToPointCloud(out, uniform, barrel));
  EXPECT_LT(out->points.size(), uniform.total());
  EXPECT_GT(out->points.size(), uniform.total() / 2);
  const auto on_axis = std::find_if(
    out->points.begin(), out->points.end(), [](const pcl::PointXYZ & p) {
      return p.x == 0.0F && p.y == 0.0F;
    });
  ASSERT_NE(on_axis, out->points.end());
  EXPECT_FLOAT_EQ(1.0F, on_axis->z);
  for (const auto & p : out->points) {
    EXPECT_GT(p.z, 0.0F);
  }

  // An empty image gives an empty cloud.
  EXPECT_EQ(0, deal.undistortedDepthToPointCloud(out, cv::Mat(), straight));
  EXPECT_TRUE(out->points.empty());
}

}  // namespace
