#ifndef PCL_CONVERSIONS__PCL_CONVERSIONS_H_
#define PCL_CONVERSIONS__PCL_CONVERSIONS_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <pcl/PCLHeader.h>
#include <pcl/PCLImage.h>
#include <pcl/PCLPointCloud2.h>
#include <pcl/PCLPointField.h>
#include <pcl/console/print.h>
#include <pcl/conversions.h>
#include <pcl/point_cloud.h>

#include "builtin_interfaces/msg/time.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "sensor_msgs/msg/point_cloud2.hpp"
#include "sensor_msgs/msg/point_field.hpp"
#include "std_msgs/msg/header.hpp"

namespace pcl_conversions
{

/** Time stamps: PCL counts microseconds, ROS seconds and nanoseconds. Sub-microsecond parts
 *  are dropped on the way to PCL. rclcpp::Time converts to and from
 *  builtin_interfaces::msg::Time implicitly, so these overloads serve it too. */

inline void fromPCL(const std::uint64_t & pcl_stamp, builtin_interfaces::msg::Time & stamp)
{
  stamp.sec = static_cast<int32_t>(pcl_stamp / 1000000ull);
  stamp.nanosec = static_cast<uint32_t>((pcl_stamp % 1000000ull) * 1000ull);
}

inline void toPCL(const builtin_interfaces::msg::Time & stamp, std::uint64_t & pcl_stamp)
{
  pcl_stamp = static_cast<std::uint64_t>(stamp.sec) * 1000000ull + stamp.nanosec / 1000ull;
}

inline builtin_interfaces::msg::Time fromPCL(const std::uint64_t & pcl_stamp)
{
  builtin_interfaces::msg::Time stamp;
  fromPCL(pcl_stamp, stamp);
  return stamp;
}

inline std::uint64_t toPCL(const builtin_interfaces::msg::Time & stamp)
{
  std::uint64_t pcl_stamp;
  toPCL(stamp, pcl_stamp);
  return pcl_stamp;
}

/** Headers (ROS 2 headers have no sequence number; PCL's stays 0). */

inline void fromPCL(const pcl::PCLHeader & pcl_header, std_msgs::msg::Header & header)
{
  fromPCL(pcl_header.stamp, header.stamp);
  header.frame_id = pcl_header.frame_id;
}

inline void toPCL(const std_msgs::msg::Header & header, pcl::PCLHeader & pcl_header)
{
  toPCL(header.stamp, pcl_header.stamp);
  pcl_header.seq = 0;
  pcl_header.frame_id = header.frame_id;
}

inline std_msgs::msg::Header fromPCL(const pcl::PCLHeader & pcl_header)
{
  std_msgs::msg::Header header;
  fromPCL(pcl_header, header);
  return header;
}

inline pcl::PCLHeader toPCL(const std_msgs::msg::Header & header)
{
  pcl::PCLHeader pcl_header;
  toPCL(header, pcl_header);
  return pcl_header;
}

/** Images */

inline void copyPCLImageMetaData(const pcl::PCLImage & pcl_image, sensor_msgs::msg::Image & image)
{
  fromPCL(pcl_image.header, image.header);
  image.height = pcl_image.height;
  image.width = pcl_image.width;
  image.encoding = pcl_image.encoding;
  image.is_bigendian = pcl_image.is_bigendian;
  image.step = pcl_image.step;
}

inline void fromPCL(const pcl::PCLImage & pcl_image, sensor_msgs::msg::Image & image)
{
  copyPCLImageMetaData(pcl_image, image);
  image.data = pcl_image.data;
}

inline void moveFromPCL(pcl::PCLImage & pcl_image, sensor_msgs::msg::Image & image)
{
  copyPCLImageMetaData(pcl_image, image);
  image.data.swap(pcl_image.data);
}

inline void copyImageMetaData(const sensor_msgs::msg::Image & image, pcl::PCLImage & pcl_image)
{
  toPCL(image.header, pcl_image.header);
  pcl_image.height = image.height;
  pcl_image.width = image.width;
  pcl_image.encoding = image.encoding;
  pcl_image.is_bigendian = image.is_bigendian;
  pcl_image.step = image.step;
}

inline void toPCL(const sensor_msgs::msg::Image & image, pcl::PCLImage & pcl_image)
{
  copyImageMetaData(image, pcl_image);
  pcl_image.data = image.data;
}

inline void moveToPCL(sensor_msgs::msg::Image & image, pcl::PCLImage & pcl_image)
{
  copyImageMetaData(image, pcl_image);
  pcl_image.data.swap(image.data);
}

/** Point fields */

inline void fromPCL(const pcl::PCLPointField & pcl_pf, sensor_msgs::msg::PointField & pf)
{
  pf.name = pcl_pf.name;
  pf.offset = pcl_pf.offset;
  pf.datatype = pcl_pf.datatype;
  pf.count = pcl_pf.count;
}

inline void fromPCL(
  const std::vector<pcl::PCLPointField> & pcl_pfs, std::vector<sensor_msgs::msg::PointField> & pfs)
{
  pfs.resize(pcl_pfs.size());
  for (std::size_t i = 0; i < pcl_pfs.size(); ++i) {
    fromPCL(pcl_pfs[i], pfs[i]);
  }
}

inline void toPCL(const sensor_msgs::msg::PointField & pf, pcl::PCLPointField & pcl_pf)
{
  pcl_pf.name = pf.name;
  pcl_pf.offset = pf.offset;
  pcl_pf.datatype = pf.datatype;
  pcl_pf.count = pf.count;
}

inline void toPCL(
  const std::vector<sensor_msgs::msg::PointField> & pfs, std::vector<pcl::PCLPointField> & pcl_pfs)
{
  pcl_pfs.resize(pfs.size());
  for (std::size_t i = 0; i < pfs.size(); ++i) {
    toPCL(pfs[i], pcl_pfs[i]);
  }
}

/** Point clouds */

inline void copyPCLPointCloud2MetaData(
  const pcl::PCLPointCloud2 & pcl_pc2, sensor_msgs::msg::PointCloud2 & pc2)
{
  fromPCL(pcl_pc2.header, pc2.header);
  pc2.height = pcl_pc2.height;
  pc2.width = pcl_pc2.width;
  fromPCL(pcl_pc2.fields, pc2.fields);
  pc2.is_bigendian = pcl_pc2.is_bigendian;
  pc2.point_step = pcl_pc2.point_step;
  pc2.row_step = pcl_pc2.row_step;
  pc2.is_dense = pcl_pc2.is_dense;
}

inline void fromPCL(const pcl::PCLPointCloud2 & pcl_pc2, sensor_msgs::msg::PointCloud2 & pc2)
{
  copyPCLPointCloud2MetaData(pcl_pc2, pc2);
  pc2.data = pcl_pc2.data;
}

inline void moveFromPCL(pcl::PCLPointCloud2 & pcl_pc2, sensor_msgs::msg::PointCloud2 & pc2)
{
  copyPCLPointCloud2MetaData(pcl_pc2, pc2);
  pc2.data.swap(pcl_pc2.data);
}

inline void copyPointCloud2MetaData(
  const sensor_msgs::msg::PointCloud2 & pc2, pcl::PCLPointCloud2 & pcl_pc2)
{
  toPCL(pc2.header, pcl_pc2.header);
  pcl_pc2.height = pc2.height;
  pcl_pc2.width = pc2.width;
  toPCL(pc2.fields, pcl_pc2.fields);
  pcl_pc2.is_bigendian = pc2.is_bigendian;
  pcl_pc2.point_step = pc2.point_step;
  pcl_pc2.row_step = pc2.row_step;
  pcl_pc2.is_dense = pc2.is_dense;
}

inline void toPCL(const sensor_msgs::msg::PointCloud2 & pc2, pcl::PCLPointCloud2 & pcl_pc2)
{
  copyPointCloud2MetaData(pc2, pcl_pc2);
  pcl_pc2.data = pc2.data;
}

inline void moveToPCL(sensor_msgs::msg::PointCloud2 & pc2, pcl::PCLPointCloud2 & pcl_pc2)
{
  copyPointCloud2MetaData(pc2, pcl_pc2);
  pcl_pc2.data.swap(pc2.data);
}

namespace detail
{

/// Bytes of one value of a PointField datatype; 0 for an unknown datatype.
inline std::size_t pointFieldSize(std::uint8_t datatype)
{
  switch (datatype) {
    case sensor_msgs::msg::PointField::INT8:
    case sensor_msgs::msg::PointField::UINT8: return 1;
    case sensor_msgs::msg::PointField::INT16:
    case sensor_msgs::msg::PointField::UINT16: return 2;
    case sensor_msgs::msg::PointField::INT32:
    case sensor_msgs::msg::PointField::UINT32:
    case sensor_msgs::msg::PointField::FLOAT32: return 4;
    case sensor_msgs::msg::PointField::FLOAT64: return 8;
    default: return 0;
  }
}

/// Why the cloud's layout cannot be read safely, or an empty string when it can: the data must
/// be little-endian, hold exactly row_step * height bytes, and every field must lie inside a
/// point whose points fit inside a row.
inline std::string checkCloudLayout(const sensor_msgs::msg::PointCloud2 & cloud)
{
  if (cloud.is_bigendian) {
    return "big-endian point clouds are not supported";
  }
  const std::uint64_t points = static_cast<std::uint64_t>(cloud.width) * cloud.height;
  if (points == 0) {
    return cloud.data.size() ==
           static_cast<std::uint64_t>(cloud.row_step) * cloud.height ? std::string() :
           "data size " + std::to_string(cloud.data.size()) + " does not match row_step " +
           std::to_string(cloud.row_step) + " * height " + std::to_string(cloud.height);
  }
  if (cloud.point_step == 0) {
    return "point_step is 0";
  }
  if (static_cast<std::uint64_t>(cloud.width) * cloud.point_step > cloud.row_step) {
    return "row_step " + std::to_string(cloud.row_step) + " is smaller than width " +
           std::to_string(cloud.width) + " * point_step " + std::to_string(cloud.point_step);
  }
  if (static_cast<std::uint64_t>(cloud.row_step) * cloud.height != cloud.data.size()) {
    return "data size " + std::to_string(cloud.data.size()) + " does not match row_step " +
           std::to_string(cloud.row_step) + " * height " + std::to_string(cloud.height);
  }
  for (const auto & field : cloud.fields) {
    const std::size_t size = pointFieldSize(field.datatype);
    if (size == 0) {
      return "field '" + field.name + "' has unknown datatype " + std::to_string(field.datatype);
    }
    const std::uint64_t count = field.count == 0 ? 1 : field.count;
    if (static_cast<std::uint64_t>(field.offset) + size * count > cloud.point_step) {
      return "field '" + field.name + "' ends past point_step " +
             std::to_string(cloud.point_step);
    }
  }
  return std::string();
}

}  // namespace detail

}  // namespace pcl_conversions

namespace pcl
{

/// Fills `pcl_cloud` from a message, matching fields by name (fields the point type has but the
/// message lacks keep their default value). Width, height (organisation) and is_dense are
/// copied. A big-endian or malformed message is refused: an error is printed and the cloud is
/// left empty.
template<typename T>
void fromROSMsg(const sensor_msgs::msg::PointCloud2 & cloud, pcl::PointCloud<T> & pcl_cloud)
{
  const std::string error = pcl_conversions::detail::checkCloudLayout(cloud);
  if (!error.empty()) {
    PCL_ERROR("[pcl::fromROSMsg] Refusing point cloud: %s\n", error.c_str());
    pcl_cloud.clear();
    pcl_conversions::toPCL(cloud.header, pcl_cloud.header);
    return;
  }
  std::vector<pcl::PCLPointField> fields;
  pcl_conversions::toPCL(cloud.fields, fields);
  pcl::MsgFieldMap field_map;
  pcl::createMapping<T>(fields, field_map);

  pcl_conversions::toPCL(cloud.header, pcl_cloud.header);
  pcl_cloud.resize(static_cast<std::size_t>(cloud.width) * cloud.height);
  pcl_cloud.width = cloud.width;
  pcl_cloud.height = cloud.height;
  pcl_cloud.is_dense = cloud.is_dense == 1;
  if (pcl_cloud.empty()) {
    return;
  }

  // Read straight from the message's buffer (no intermediate PCLPointCloud2 copy).
  std::uint8_t * out = reinterpret_cast<std::uint8_t *>(&pcl_cloud[0]);
  const std::uint8_t * rows = cloud.data.data();
  const bool one_block = field_map.size() == 1 && field_map[0].serialized_offset == 0 &&
    field_map[0].struct_offset == 0 && field_map[0].size == cloud.point_step &&
    field_map[0].size == sizeof(T);
  for (std::uint32_t row = 0; row < cloud.height; ++row) {
    const std::uint8_t * in = rows + static_cast<std::size_t>(row) * cloud.row_step;
    if (one_block) {
      const std::size_t bytes = static_cast<std::size_t>(cloud.width) * sizeof(T);
      std::memcpy(out, in, bytes);
      out += bytes;
      continue;
    }
    for (std::uint32_t col = 0; col < cloud.width; ++col) {
      for (const auto & mapping : field_map) {
        std::memcpy(out + mapping.struct_offset, in + mapping.serialized_offset, mapping.size);
      }
      in += cloud.point_step;
      out += sizeof(T);
    }
  }
}

template<typename T>
void moveFromROSMsg(sensor_msgs::msg::PointCloud2 & cloud, pcl::PointCloud<T> & pcl_cloud)
{
  fromROSMsg(cloud, pcl_cloud);
}

/// The message form of `pcl_cloud`: one field per point-type field, packed points, width,
/// height and is_dense copied, stamp converted from PCL microseconds.
template<typename T>
void toROSMsg(const pcl::PointCloud<T> & pcl_cloud, sensor_msgs::msg::PointCloud2 & cloud)
{
  pcl::PCLPointCloud2 pcl_pc2;
  pcl::toPCLPointCloud2(pcl_cloud, pcl_pc2);
  pcl_conversions::moveFromPCL(pcl_pc2, cloud);
}

template<typename T>
void moveToROSMsg(pcl::PointCloud<T> & pcl_cloud, sensor_msgs::msg::PointCloud2 & cloud)
{
  toROSMsg(pcl_cloud, cloud);
}

/// Field map between a message's fields and the point type T (see pcl::createMapping).
template<typename T>
void createMapping(
  const std::vector<sensor_msgs::msg::PointField> & msg_fields, MsgFieldMap & field_map)
{
  std::vector<pcl::PCLPointField> pcl_msg_fields;
  pcl_conversions::toPCL(msg_fields, pcl_msg_fields);
  pcl::createMapping<T>(pcl_msg_fields, field_map);
}

}  // namespace pcl

#endif  // PCL_CONVERSIONS__PCL_CONVERSIONS_H_
