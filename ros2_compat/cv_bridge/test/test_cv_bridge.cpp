#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cv_bridge/cv_bridge.h"

namespace
{

/// A 2x1 image whose both pixels hold `pixel` (raw bytes of one pixel).
sensor_msgs::msg::Image makeImage(const std::string & encoding, const std::vector<uint8_t> & pixel)
{
  sensor_msgs::msg::Image msg;
  msg.header.frame_id = "camera";
  msg.header.stamp.sec = 7;
  msg.encoding = encoding;
  msg.width = 2;
  msg.height = 1;
  msg.step = static_cast<uint32_t>(2 * pixel.size());
  msg.data = pixel;
  msg.data.insert(msg.data.end(), pixel.begin(), pixel.end());
  return msg;
}

template<typename T>
std::vector<uint8_t> bytesOf(const std::vector<T> & values)
{
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

/// Raw bytes of the first pixel of a converted image.
std::vector<uint8_t> firstPixel(const cv::Mat & image)
{
  return std::vector<uint8_t>(image.data, image.data + image.elemSize());
}

struct ConversionCase
{
  const char * name;
  std::string src_encoding;
  std::vector<uint8_t> src_pixel;
  std::string dst_encoding;
  int dst_type;
  std::vector<uint8_t> dst_pixel;  // empty: the conversion must throw
};

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, ConvertsPixelsOrRefuses)
{
  const auto & c = GetParam();
  const auto msg = makeImage(c.src_encoding, c.src_pixel);
  if (c.dst_pixel.empty()) {
    EXPECT_THROW(cv_bridge::toCvCopy(msg, c.dst_encoding), cv_bridge::Exception);
    return;
  }
  for (int shared = 0; shared < 2; ++shared) {
    SCOPED_TRACE(shared ? "toCvShare" : "toCvCopy");
    auto holder = std::make_shared<sensor_msgs::msg::Image>(msg);
    cv_bridge::CvImageConstPtr out = shared ?
      cv_bridge::toCvShare(holder, c.dst_encoding) :
      cv_bridge::CvImageConstPtr(cv_bridge::toCvCopy(holder, c.dst_encoding));
    EXPECT_EQ(out->image.type(), c.dst_type);
    EXPECT_EQ(out->image.rows, 1);
    EXPECT_EQ(out->image.cols, 2);
    const std::string expected_encoding =
      (c.dst_encoding.empty() || c.dst_encoding == "passthrough") ? c.src_encoding :
      c.dst_encoding;
    EXPECT_EQ(out->encoding, expected_encoding);
    EXPECT_EQ(out->header.frame_id, "camera");
    EXPECT_EQ(out->header.stamp.sec, 7);
    EXPECT_EQ(firstPixel(out->image), c.dst_pixel);
  }
}

INSTANTIATE_TEST_SUITE_P(
  CvBridge, Conversions,
  ::testing::Values(
    ConversionCase{"bgr8_to_rgb8", "bgr8", {10, 20, 30}, "rgb8", CV_8UC3, {30, 20, 10}},
    ConversionCase{"rgb8_to_bgr8", "rgb8", {30, 20, 10}, "bgr8", CV_8UC3, {10, 20, 30}},
    ConversionCase{"bgr8_to_bgra8", "bgr8", {10, 20, 30}, "bgra8", CV_8UC4, {10, 20, 30, 255}},
    ConversionCase{"rgba8_to_bgr8", "rgba8", {1, 2, 3, 4}, "bgr8", CV_8UC3, {3, 2, 1}},
    ConversionCase{"bgra8_to_rgba8", "bgra8", {1, 2, 3, 4}, "rgba8", CV_8UC4, {3, 2, 1, 4}},
    // 0.299 R + 0.587 G + 0.114 B of pure red.
    ConversionCase{"red_bgr8_to_mono8", "bgr8", {0, 0, 255}, "mono8", CV_8UC1, {76}},
    ConversionCase{"red_rgb8_to_mono8", "rgb8", {255, 0, 0}, "mono8", CV_8UC1, {76}},
    ConversionCase{"mono8_to_bgr8", "mono8", {100}, "bgr8", CV_8UC3, {100, 100, 100}},
    ConversionCase{"mono8_to_rgba8", "mono8", {100}, "rgba8", CV_8UC4, {100, 100, 100, 255}},
    ConversionCase{"mono16_to_mono8", "mono16", bytesOf<uint16_t>({0x1234}), "mono8", CV_8UC1,
      {0x12}},
    ConversionCase{"mono8_to_mono16", "mono8", {200}, "mono16", CV_16UC1,
      bytesOf<uint16_t>({51200})},
    ConversionCase{"mono16_to_bgr8", "mono16", bytesOf<uint16_t>({0x4000}), "bgr8", CV_8UC3,
      {0x40, 0x40, 0x40}},
    ConversionCase{"16UC1_same", "16UC1", bytesOf<uint16_t>({1234}), "16UC1", CV_16UC1,
      bytesOf<uint16_t>({1234})},
    ConversionCase{"16UC1_as_mono16", "16UC1", bytesOf<uint16_t>({1234}), "mono16", CV_16UC1,
      bytesOf<uint16_t>({1234})},
    ConversionCase{"32FC1_same", "32FC1", bytesOf<float>({1.5f}), "32FC1", CV_32FC1,
      bytesOf<float>({1.5f})},
    ConversionCase{"32FC1_passthrough", "32FC1", bytesOf<float>({2.5f}), "passthrough",
      CV_32FC1, bytesOf<float>({2.5f})},
    // Generic encodings take any number of channels, more than a colour has too.
    ConversionCase{"32FC10_same", "32FC10",
      bytesOf<float>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "32FC10", CV_32FC(10),
      bytesOf<float>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
    ConversionCase{"8UC5_passthrough", "8UC5", {1, 2, 3, 4, 5}, "passthrough", CV_8UC(5),
      {1, 2, 3, 4, 5}},
    ConversionCase{"32FC10_to_bgr8_refused", "32FC10", bytesOf<float>(std::vector<float>(10)),
      "bgr8", 0, {}},
    ConversionCase{"8UC3_empty_target", "8UC3", {1, 2, 3}, "", CV_8UC3, {1, 2, 3}},
    ConversionCase{"8UC3_as_bgr8", "8UC3", {1, 2, 3}, "bgr8", CV_8UC3, {1, 2, 3}},
    ConversionCase{"8UC1_as_mono8", "8UC1", {9}, "mono8", CV_8UC1, {9}},
    ConversionCase{"bgr8_to_16UC1_refused", "bgr8", {1, 2, 3}, "16UC1", 0, {}},
    ConversionCase{"32FC1_to_mono8_refused", "32FC1", bytesOf<float>({1.0f}), "mono8", 0, {}},
    ConversionCase{"16UC1_to_32FC1_refused", "16UC1", bytesOf<uint16_t>({1}), "32FC1", 0, {}},
    ConversionCase{"unknown_target_refused", "bgr8", {1, 2, 3}, "hsv8", 0, {}}),
  [](const ::testing::TestParamInfo<ConversionCase> & info) {return info.param.name;});

TEST(CvBridge, GenericEncodingsNameTheirOpenCvType)
{
  const std::pair<const char *, int> known[] = {
    {"32FC10", CV_32FC(10)}, {"8UC5", CV_8UC(5)}, {"16SC2", CV_16SC2}, {"64FC1", CV_64FC1},
    {"8SC512", CV_8SC(512)}, {"32F", CV_32FC1}, {"16U", CV_16UC1}, {"mono16", CV_16UC1}};
  for (const auto & k : known) {
    SCOPED_TRACE(k.first);
    EXPECT_EQ(cv_bridge::getCvType(k.first), k.second);
  }
  // Counts no OpenCV type holds are refused as unknown encodings.
  for (const char * unknown : {"32FC0", "8UC513", "32FC99999999999", "32FC", "32FCx", "24U"}) {
    SCOPED_TRACE(unknown);
    EXPECT_THROW(cv_bridge::getCvType(unknown), cv_bridge::Exception);
  }
}

TEST(CvBridge, MalformedMessagesThrowInsteadOfReadingPastTheData)
{
  struct Case
  {
    const char * name;
    sensor_msgs::msg::Image msg;
  };
  std::vector<Case> cases;
  auto base = makeImage("bgr8", {1, 2, 3});
  auto c1 = base;
  c1.step = 5;  // less than 2 pixels * 3 bytes
  cases.push_back({"step below row size", c1});
  auto c2 = base;
  c2.data.pop_back();
  cases.push_back({"data shorter than step*height", c2});
  auto c3 = base;
  c3.height = 2;
  cases.push_back({"height larger than data", c3});
  auto c4 = base;
  c4.data.push_back(0);
  cases.push_back({"data longer than step*height", c4});
  auto c5 = base;
  c5.encoding = "no_such_encoding";
  cases.push_back({"unknown encoding", c5});
  auto c6 = base;
  c6.encoding = "16UC3";  // 6 bytes per pixel, step only holds one pixel
  cases.push_back({"encoding wider than step", c6});
  auto c7 = base;
  c7.width = 0x80000000u;
  c7.step = 0xFFFFFFFFu;
  cases.push_back({"huge width", c7});
  auto c8 = base;
  c8.encoding = "";
  cases.push_back({"empty encoding", c8});
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(cv_bridge::toCvCopy(c.msg, "bgr8"), cv_bridge::Exception);
    EXPECT_THROW(cv_bridge::toCvCopy(c.msg), cv_bridge::Exception);
    auto holder = std::make_shared<sensor_msgs::msg::Image>(c.msg);
    EXPECT_THROW(cv_bridge::toCvShare(holder), cv_bridge::Exception);
  }
  EXPECT_THROW(
    cv_bridge::toCvCopy(sensor_msgs::msg::Image::ConstSharedPtr(), "bgr8"),
    cv_bridge::Exception);
  // A cv_bridge::Exception is also a cv::Exception for callers that catch OpenCV's type.
  EXPECT_THROW(cv_bridge::getCvType("nope"), cv::Exception);
}

TEST(CvBridge, PaddedRowsAndForeignByteOrder)
{
  // Two rows of one 16-bit pixel, each row padded to 4 bytes, big-endian on the wire.
  sensor_msgs::msg::Image msg;
  msg.encoding = "16UC1";
  msg.width = 1;
  msg.height = 2;
  msg.step = 4;
  msg.is_bigendian = 1;
  msg.data = {0x12, 0x34, 0xEE, 0xEE, 0xAB, 0xCD, 0xEE, 0xEE};
  auto out = cv_bridge::toCvCopy(msg);
  ASSERT_EQ(out->image.rows, 2);
  EXPECT_EQ(out->image.at<uint16_t>(0, 0), 0x1234);
  EXPECT_EQ(out->image.at<uint16_t>(1, 0), 0xABCD);
  auto shared = cv_bridge::toCvShare(std::make_shared<sensor_msgs::msg::Image>(msg));
  EXPECT_EQ(shared->image.at<uint16_t>(1, 0), 0xABCD);

  // Packed again on the way back, in host order.
  auto back = out->toImageMsg();
  EXPECT_EQ(back->step, 2u);
  EXPECT_EQ(back->data.size(), 4u);
  auto again = cv_bridge::toCvCopy(*back);
  EXPECT_EQ(again->image.at<uint16_t>(1, 0), 0xABCD);
}

TEST(CvBridge, ShareAvoidsCopiesAndKeepsTheMessageAlive)
{
  auto msg = std::make_shared<sensor_msgs::msg::Image>(makeImage("mono8", {42}));
  const uint8_t * data = msg->data.data();
  std::weak_ptr<sensor_msgs::msg::Image> watch = msg;
  auto shared = cv_bridge::toCvShare(sensor_msgs::msg::Image::ConstSharedPtr(msg), "mono8");
  EXPECT_EQ(shared->image.data, data);
  auto copied = cv_bridge::toCvCopy(sensor_msgs::msg::Image::ConstSharedPtr(msg), "mono8");
  EXPECT_NE(copied->image.data, data);
  auto converted = cv_bridge::toCvShare(sensor_msgs::msg::Image::ConstSharedPtr(msg), "bgr8");
  EXPECT_NE(converted->image.data, data);
  msg.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(shared->image.at<uint8_t>(0, 1), 42);
  shared.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(CvBridge, ImageToMessageAndColourConversionOfCvImage)
{
  cv::Mat big(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  std_msgs::msg::Header header;
  header.frame_id = "cam";
  cv_bridge::CvImage roi(header, "bgr8", big(cv::Rect(1, 1, 2, 3)));  // not continuous
  sensor_msgs::msg::Image msg;
  roi.toImageMsg(msg);
  EXPECT_EQ(msg.width, 2u);
  EXPECT_EQ(msg.height, 3u);
  EXPECT_EQ(msg.step, 6u);
  EXPECT_EQ(msg.data.size(), 18u);
  EXPECT_EQ(msg.encoding, "bgr8");
  EXPECT_EQ(msg.header.frame_id, "cam");
  EXPECT_EQ(msg.data[3], 1);
  EXPECT_EQ(msg.data[17], 3);

  auto rgb = cv_bridge::cvtColor(std::make_shared<cv_bridge::CvImage>(roi), "rgb8");
  EXPECT_EQ(rgb->encoding, "rgb8");
  EXPECT_EQ(rgb->image.at<cv::Vec3b>(0, 0)[0], 3);
}

}  // namespace
