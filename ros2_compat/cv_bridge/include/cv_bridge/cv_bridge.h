#ifndef CV_BRIDGE__CV_BRIDGE_H_
#define CV_BRIDGE__CV_BRIDGE_H_

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include <opencv2/core/core.hpp>

#include "cv_bridge/cv_bridge_export.h"
#include "sensor_msgs/msg/image.hpp"
#include "std_msgs/msg/header.hpp"

// The encoding names (sensor_msgs::image_encodings::BGR8, ...) come with cv_bridge.h, as they
// do in ROS 2; the header belongs to sensor_msgs and is used when that package provides it.
#if defined(__has_include)
#if __has_include("sensor_msgs/image_encodings.hpp")
#include "sensor_msgs/image_encodings.hpp"
#endif
#endif

namespace cv_bridge
{

/// Raised for an unknown encoding, a conversion that makes no sense, or a message whose size,
/// step and encoding do not describe its data.
class CV_BRIDGE_EXPORT Exception : public cv::Exception
{
public:
  explicit Exception(const std::string & error)
  : cv::Exception(0, error, "", __FILE__, __LINE__) {}
};

class CvImage;

typedef std::shared_ptr<CvImage> CvImagePtr;
typedef std::shared_ptr<CvImage const> CvImageConstPtr;

/// An OpenCV image with the header and encoding of the ROS image it came from or goes to.
class CV_BRIDGE_EXPORT CvImage
{
public:
  std_msgs::msg::Header header;
  std::string encoding;
  cv::Mat image;

  CvImage() = default;

  CvImage(
    const std_msgs::msg::Header & header, const std::string & encoding,
    const cv::Mat & image = cv::Mat())
  : header(header), encoding(encoding), image(image)
  {
  }

  /// A new message holding a copy of the pixels (rows packed, host byte order).
  sensor_msgs::msg::Image::SharedPtr toImageMsg() const;

  void toImageMsg(sensor_msgs::msg::Image & ros_image) const;

  typedef std::shared_ptr<CvImage> Ptr;
  typedef std::shared_ptr<CvImage const> ConstPtr;

protected:
  /// Keeps alive the message whose data `image` points into (toCvShare).
  std::shared_ptr<void const> tracked_object_;

  friend CV_BRIDGE_EXPORT CvImageConstPtr toCvShare(
    const sensor_msgs::msg::Image & source,
    const std::shared_ptr<void const> & tracked_object,
    const std::string & encoding);
};

/// Copies the message's pixels, converted to `encoding` (empty or "passthrough": unchanged).
CV_BRIDGE_EXPORT CvImagePtr toCvCopy(
  const sensor_msgs::msg::Image::ConstSharedPtr & source,
  const std::string & encoding = std::string());

CV_BRIDGE_EXPORT CvImagePtr toCvCopy(
  const sensor_msgs::msg::Image & source,
  const std::string & encoding = std::string());

/// Like toCvCopy, but when no conversion is needed the result points into the message's data
/// (and keeps the message alive). The shared image must not be modified.
CV_BRIDGE_EXPORT CvImageConstPtr toCvShare(
  const sensor_msgs::msg::Image::ConstSharedPtr & source,
  const std::string & encoding = std::string());

CV_BRIDGE_EXPORT CvImageConstPtr toCvShare(
  const sensor_msgs::msg::Image & source,
  const std::shared_ptr<void const> & tracked_object,
  const std::string & encoding = std::string());

/// Converts an image that already is a CvImage to another encoding.
CV_BRIDGE_EXPORT CvImagePtr cvtColor(
  const CvImageConstPtr & source,
  const std::string & encoding);

/// The OpenCV type (CV_8UC3, ...) of an encoding; throws Exception for an unknown one.
CV_BRIDGE_EXPORT int getCvType(const std::string & encoding);

}  // namespace cv_bridge

#endif  // CV_BRIDGE__CV_BRIDGE_H_
