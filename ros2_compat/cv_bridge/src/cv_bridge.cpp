#include "cv_bridge/cv_bridge.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc/imgproc.hpp>

namespace cv_bridge
{

namespace
{

/// Channel layout of the colour encodings, the only ones between which pixels are converted.
enum class Layout { NONE, MONO, BGR, RGB, BGRA, RGBA };

struct EncodingInfo
{
  int cv_type;
  Layout layout;  // NONE: not a colour encoding (numeric, Bayer, YUV)
};

const std::map<std::string, EncodingInfo> & namedEncodings()
{
  static const std::map<std::string, EncodingInfo> table = {
    {"mono8", {CV_8UC1, Layout::MONO}},
    {"mono16", {CV_16UC1, Layout::MONO}},
    {"bgr8", {CV_8UC3, Layout::BGR}},
    {"rgb8", {CV_8UC3, Layout::RGB}},
    {"bgra8", {CV_8UC4, Layout::BGRA}},
    {"rgba8", {CV_8UC4, Layout::RGBA}},
    {"bgr16", {CV_16UC3, Layout::BGR}},
    {"rgb16", {CV_16UC3, Layout::RGB}},
    {"bgra16", {CV_16UC4, Layout::BGRA}},
    {"rgba16", {CV_16UC4, Layout::RGBA}},
    {"bayer_rggb8", {CV_8UC1, Layout::NONE}},
    {"bayer_bggr8", {CV_8UC1, Layout::NONE}},
    {"bayer_gbrg8", {CV_8UC1, Layout::NONE}},
    {"bayer_grbg8", {CV_8UC1, Layout::NONE}},
    {"bayer_rggb16", {CV_16UC1, Layout::NONE}},
    {"bayer_bggr16", {CV_16UC1, Layout::NONE}},
    {"bayer_gbrg16", {CV_16UC1, Layout::NONE}},
    {"bayer_grbg16", {CV_16UC1, Layout::NONE}},
    {"yuv422", {CV_8UC2, Layout::NONE}},
    {"yuv422_yuy2", {CV_8UC2, Layout::NONE}},
  };
  return table;
}

EncodingInfo encodingInfo(const std::string & encoding)
{
  const auto & named = namedEncodings();
  auto it = named.find(encoding);
  if (it != named.end()) {
    return it->second;
  }
  // Generic OpenCV-style encodings: a depth with any number of channels (8UC1, 32FC10, ...),
  // or a bare depth for one channel (32F).
  static const std::regex generic("(8U|8S|16U|16S|32S|32F|64F)(C([0-9]+))?");
  std::smatch m;
  if (std::regex_match(encoding, m, generic)) {
    static const std::map<std::string, int> depths = {
      {"8U", CV_8U}, {"8S", CV_8S}, {"16U", CV_16U}, {"16S", CV_16S},
      {"32S", CV_32S}, {"32F", CV_32F}, {"64F", CV_64F}};
    const std::string digits = m[3].str();
    // OpenCV's types hold 1 to CV_CN_MAX channels; other counts name no type at all.
    const long channels = digits.empty() ? 1 :  // NOLINT(runtime/int)
      (digits.size() > 4 ? CV_CN_MAX + 1 : std::stol(digits));
    if (channels >= 1 && channels <= CV_CN_MAX) {
      return {CV_MAKETYPE(depths.at(m[1].str()), static_cast<int>(channels)), Layout::NONE};
    }
  }
  throw Exception("Unrecognized image encoding [" + encoding + "]");
}

int channelsOf(Layout layout)
{
  switch (layout) {
    case Layout::MONO: return 1;
    case Layout::BGR: case Layout::RGB: return 3;
    case Layout::BGRA: case Layout::RGBA: return 4;
    default: return 0;
  }
}

/// cv::cvtColor code between two colour layouts, -1 when only the depth differs.
int colorConversionCode(Layout from, Layout to)
{
  using L = Layout;
  static const std::map<std::pair<L, L>, int> codes = {
    {{L::MONO, L::BGR}, cv::COLOR_GRAY2BGR}, {{L::MONO, L::RGB}, cv::COLOR_GRAY2RGB},
    {{L::MONO, L::BGRA}, cv::COLOR_GRAY2BGRA}, {{L::MONO, L::RGBA}, cv::COLOR_GRAY2RGBA},
    {{L::BGR, L::MONO}, cv::COLOR_BGR2GRAY}, {{L::RGB, L::MONO}, cv::COLOR_RGB2GRAY},
    {{L::BGRA, L::MONO}, cv::COLOR_BGRA2GRAY}, {{L::RGBA, L::MONO}, cv::COLOR_RGBA2GRAY},
    {{L::BGR, L::RGB}, cv::COLOR_BGR2RGB}, {{L::RGB, L::BGR}, cv::COLOR_RGB2BGR},
    {{L::BGR, L::BGRA}, cv::COLOR_BGR2BGRA}, {{L::BGR, L::RGBA}, cv::COLOR_BGR2RGBA},
    {{L::RGB, L::BGRA}, cv::COLOR_RGB2BGRA}, {{L::RGB, L::RGBA}, cv::COLOR_RGB2RGBA},
    {{L::BGRA, L::BGR}, cv::COLOR_BGRA2BGR}, {{L::BGRA, L::RGB}, cv::COLOR_BGRA2RGB},
    {{L::BGRA, L::RGBA}, cv::COLOR_BGRA2RGBA}, {{L::RGBA, L::BGR}, cv::COLOR_RGBA2BGR},
    {{L::RGBA, L::RGB}, cv::COLOR_RGBA2RGB}, {{L::RGBA, L::BGRA}, cv::COLOR_RGBA2BGRA},
  };
  if (from == to) {
    return -1;
  }
  return codes.at({from, to});
}

bool needsConversion(const std::string & src, const std::string & dst)
{
  return !(dst.empty() || dst == "passthrough" || dst == src);
}

/// Converts `source` (in src_encoding) to dst_encoding; `source` is never modified.
cv::Mat convertImage(
  const cv::Mat & source, const std::string & src_encoding, const std::string & dst_encoding)
{
  const EncodingInfo src = encodingInfo(src_encoding);
  const EncodingInfo dst = encodingInfo(dst_encoding);
  if (src.layout == Layout::NONE || dst.layout == Layout::NONE) {
    // Numeric, Bayer and YUV encodings only relabel pixels of identical type.
    if (src.cv_type == dst.cv_type) {
      return source.clone();
    }
    throw Exception(
            "[" + src_encoding + "] is not a color format. but [" + dst_encoding +
            "] is. The conversion does not make sense");
  }
  cv::Mat channels_converted;
  const int code = colorConversionCode(src.layout, dst.layout);
  if (code >= 0) {
    cv::cvtColor(source, channels_converted, code);
  } else {
    channels_converted = source;
  }
  const int src_depth = CV_MAT_DEPTH(src.cv_type);
  const int dst_depth = CV_MAT_DEPTH(dst.cv_type);
  if (src_depth == dst_depth) {
    return code >= 0 ? channels_converted : channels_converted.clone();
  }
  // 8 <-> 16 bit: shift the value range by 8 bits (255 <-> 65280).
  const double scale = (src_depth == CV_8U) ? 256.0 : 1.0 / 256.0;
  cv::Mat out;
  channels_converted.convertTo(out, CV_MAKETYPE(dst_depth, channelsOf(dst.layout)), scale);
  return out;
}

bool hostIsBigEndian()
{
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 0;
}

/// A cv::Mat header over the message's pixels, after checking that encoding, width, height and
/// step describe exactly the bytes in `data`. Nothing is copied.
cv::Mat matFromImage(const sensor_msgs::msg::Image & source)
{
  const int type = encodingInfo(source.encoding).cv_type;
  const uint64_t pixel_bytes = CV_ELEM_SIZE(type);
  const uint64_t row_bytes = static_cast<uint64_t>(source.width) * pixel_bytes;
  if (source.step < row_bytes) {
    throw Exception(
            "Image step " + std::to_string(source.step) + " is smaller than width " +
            std::to_string(source.width) + " times the " + std::to_string(pixel_bytes) +
            " bytes per pixel of encoding [" + source.encoding + "]");
  }
  const uint64_t expected = static_cast<uint64_t>(source.step) * source.height;
  if (expected != source.data.size()) {
    throw Exception(
            "Image data holds " + std::to_string(source.data.size()) + " bytes, but step " +
            std::to_string(source.step) + " times height " + std::to_string(source.height) +
            " is " + std::to_string(expected));
  }
  if (source.height > static_cast<uint32_t>(INT32_MAX) ||
    source.width > static_cast<uint32_t>(INT32_MAX))
  {
    throw Exception("Image dimensions exceed what OpenCV can address");
  }
  if (source.height == 0 || source.width == 0) {
    return cv::Mat(static_cast<int>(source.height), static_cast<int>(source.width), type);
  }
  return cv::Mat(
    static_cast<int>(source.height), static_cast<int>(source.width), type,
    const_cast<uint8_t *>(source.data.data()), source.step);
}

/// Swaps each multi-byte channel value when the message's byte order differs from the host's.
void fixByteOrder(const sensor_msgs::msg::Image & source, cv::Mat & image)
{
  const bool message_big = source.is_bigendian != 0;
  const size_t channel_bytes = image.elemSize1();
  if (message_big == hostIsBigEndian() || channel_bytes == 1 || image.empty()) {
    return;
  }
  for (int r = 0; r < image.rows; ++r) {
    uint8_t * row = image.ptr<uint8_t>(r);
    const size_t values = static_cast<size_t>(image.cols) * image.channels();
    for (size_t v = 0; v < values; ++v) {
      uint8_t * value = row + v * channel_bytes;
      for (size_t i = 0; i < channel_bytes / 2; ++i) {
        std::swap(value[i], value[channel_bytes - 1 - i]);
      }
    }
  }
}

}  // namespace

int getCvType(const std::string & encoding)
{
  return encodingInfo(encoding).cv_type;
}

sensor_msgs::msg::Image::SharedPtr CvImage::toImageMsg() const
{
  auto msg = std::make_shared<sensor_msgs::msg::Image>();
  toImageMsg(*msg);
  return msg;
}

void CvImage::toImageMsg(sensor_msgs::msg::Image & ros_image) const
{
  ros_image.header = header;
  ros_image.height = static_cast<uint32_t>(image.rows);
  ros_image.width = static_cast<uint32_t>(image.cols);
  ros_image.encoding = encoding;
  ros_image.is_bigendian = hostIsBigEndian() ? 1 : 0;
  const size_t row_bytes = static_cast<size_t>(image.cols) * image.elemSize();
  ros_image.step = static_cast<uint32_t>(row_bytes);
  ros_image.data.resize(row_bytes * static_cast<size_t>(image.rows));
  if (image.isContinuous()) {
    if (!ros_image.data.empty()) {
      std::memcpy(ros_image.data.data(), image.data, ros_image.data.size());
    }
  } else {
    for (int r = 0; r < image.rows; ++r) {
      std::memcpy(ros_image.data.data() + r * row_bytes, image.ptr(r), row_bytes);
    }
  }
}

CvImagePtr toCvCopy(const sensor_msgs::msg::Image & source, const std::string & encoding)
{
  cv::Mat view = matFromImage(source);
  cv::Mat owned = view.clone();
  fixByteOrder(source, owned);
  auto out = std::make_shared<CvImage>();
  out->header = source.header;
  if (needsConversion(source.encoding, encoding)) {
    out->image = convertImage(owned, source.encoding, encoding);
    out->encoding = encoding;
  } else {
    out->image = owned;
    out->encoding = source.encoding;
  }
  return out;
}

CvImagePtr toCvCopy(
  const sensor_msgs::msg::Image::ConstSharedPtr & source, const std::string & encoding)
{
  if (!source) {
    throw Exception("toCvCopy was given an empty image pointer");
  }
  return toCvCopy(*source, encoding);
}

CvImageConstPtr toCvShare(
  const sensor_msgs::msg::Image & source,
  const std::shared_ptr<void const> & tracked_object,
  const std::string & encoding)
{
  const bool foreign_order = (source.is_bigendian != 0) != hostIsBigEndian() &&
    CV_ELEM_SIZE1(getCvType(source.encoding)) > 1;
  if (needsConversion(source.encoding, encoding) || foreign_order) {
    return toCvCopy(source, encoding);
  }
  auto out = std::make_shared<CvImage>();
  out->header = source.header;
  out->encoding = source.encoding;
  out->image = matFromImage(source);
  out->tracked_object_ = tracked_object;
  return out;
}

CvImageConstPtr toCvShare(
  const sensor_msgs::msg::Image::ConstSharedPtr & source, const std::string & encoding)
{
  if (!source) {
    throw Exception("toCvShare was given an empty image pointer");
  }
  return toCvShare(*source, source, encoding);
}

CvImagePtr cvtColor(const CvImageConstPtr & source, const std::string & encoding)
{
  if (!source) {
    throw Exception("cvtColor was given an empty image pointer");
  }
  auto out = std::make_shared<CvImage>();
  out->header = source->header;
  if (needsConversion(source->encoding, encoding)) {
    if (source->image.type() != getCvType(source->encoding)) {
      throw Exception(
              "Image of OpenCV type " + std::to_string(source->image.type()) +
              " does not match its encoding [" + source->encoding + "]");
    }
    out->image = convertImage(source->image, source->encoding, encoding);
    out->encoding = encoding;
  } else {
    out->image = source->image.clone();
    out->encoding = source->encoding;
  }
  return out;
}

}  // namespace cv_bridge
