#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <pcl/point_types.h>

#include "pcl_conversions/pcl_conversions.h"

namespace
{

pcl::PointCloud<pcl::PointXYZ> makeCloud(std::uint32_t width, std::uint32_t height)
{
  pcl::PointCloud<pcl::PointXYZ> cloud;
  cloud.resize(static_cast<std::size_t>(width) * height);
  cloud.width = width;
  cloud.height = height;
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    cloud[i].x = static_cast<float>(i);
    cloud[i].y = static_cast<float>(i) * 0.5f;
    cloud[i].z = -static_cast<float>(i);
  }
  cloud.is_dense = false;
  cloud[1].x = cloud[1].y = cloud[1].z = std::numeric_limits<float>::quiet_NaN();
  cloud.header.frame_id = "camera";
  cloud.header.stamp = 1234567891234567ull;  // microseconds
  return cloud;
}

bool samePoint(const pcl::PointXYZ & a, const pcl::PointXYZ & b)
{
  auto same = [](float u, float v) {return (std::isnan(u) && std::isnan(v)) || u == v;};
  return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z);
}

TEST(PclConversions, RoundTripsKeepOrganisationNaNsAndHeader)
{
  const std::pair<std::uint32_t, std::uint32_t> shapes[] = {{6, 1}, {3, 2}, {1, 5}};
  for (const auto & shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.first) + "x" + std::to_string(shape.second));
    const auto original = makeCloud(shape.first, shape.second);
    sensor_msgs::msg::PointCloud2 msg;
    pcl::toROSMsg(original, msg);
    EXPECT_EQ(msg.width, shape.first);
    EXPECT_EQ(msg.height, shape.second);
    EXPECT_EQ(msg.is_dense, false);
    EXPECT_EQ(msg.header.frame_id, "camera");
    EXPECT_EQ(msg.header.stamp.sec, 1234567891);
    EXPECT_EQ(msg.header.stamp.nanosec, 234567000u);
    ASSERT_GE(msg.fields.size(), 3u);
    EXPECT_EQ(msg.fields[0].name, "x");
    EXPECT_EQ(msg.fields[0].datatype, sensor_msgs::msg::PointField::FLOAT32);
    EXPECT_EQ(msg.data.size(), static_cast<std::size_t>(msg.row_step) * msg.height);

    pcl::PointCloud<pcl::PointXYZ> back;
    pcl::fromROSMsg(msg, back);
    EXPECT_EQ(back.width, shape.first);
    EXPECT_EQ(back.height, shape.second);
    EXPECT_EQ(back.isOrganized(), shape.second > 1);
    EXPECT_FALSE(back.is_dense);
    EXPECT_EQ(back.header.stamp, original.header.stamp);
    EXPECT_EQ(back.header.frame_id, "camera");
    ASSERT_EQ(back.size(), original.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
      EXPECT_TRUE(samePoint(back[i], original[i])) << "point " << i;
    }
  }
}

TEST(PclConversions, FieldsAreMatchedByName)
{
  // Points of 16 bytes: intensity, z, y, x, each float32, padded rows (row_step 40 for 2).
  sensor_msgs::msg::PointCloud2 msg;
  const char * names[] = {"intensity", "z", "y", "x"};
  for (std::uint32_t i = 0; i < 4; ++i) {
    sensor_msgs::msg::PointField f;
    f.name = names[i];
    f.offset = 4 * i;
    f.datatype = sensor_msgs::msg::PointField::FLOAT32;
    f.count = 1;
    msg.fields.push_back(f);
  }
  msg.width = 2;
  msg.height = 2;
  msg.point_step = 16;
  msg.row_step = 40;
  msg.data.assign(80, 0);
  for (int p = 0; p < 4; ++p) {
    const float values[4] = {100.0f + p, 3.0f * p, 2.0f * p, 1.0f * p};
    std::memcpy(&msg.data[(p / 2) * 40 + (p % 2) * 16], values, sizeof(values));
  }
  pcl::PointCloud<pcl::PointXYZI> cloud;
  pcl::fromROSMsg(msg, cloud);
  ASSERT_EQ(cloud.size(), 4u);
  EXPECT_TRUE(cloud.isOrganized());
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(cloud[p].x, 1.0f * p);
    EXPECT_EQ(cloud[p].y, 2.0f * p);
    EXPECT_EQ(cloud[p].z, 3.0f * p);
    EXPECT_EQ(cloud[p].intensity, 100.0f + p);
  }

  // A field the message lacks keeps the point type's default.
  msg.fields.erase(msg.fields.begin() + 1);  // drop z
  pcl::PointCloud<pcl::PointXYZ> xyz;
  pcl::fromROSMsg(msg, xyz);
  ASSERT_EQ(xyz.size(), 4u);
  EXPECT_EQ(xyz[3].x, 3.0f);
  EXPECT_EQ(xyz[3].z, 0.0f);
}

TEST(PclConversions, MalformedCloudsAreRefusedAndLeaveAnEmptyCloud)
{
  sensor_msgs::msg::PointCloud2 good;
  pcl::toROSMsg(makeCloud(4, 2), good);

  struct Case
  {
    const char * name;
    sensor_msgs::msg::PointCloud2 msg;
  };
  std::vector<Case> cases;
  auto c = good;
  c.is_bigendian = true;
  cases.push_back({"big endian", c});
  c = good;
  c.data.pop_back();
  cases.push_back({"data shorter than row_step*height", c});
  c = good;
  c.data.push_back(0);
  cases.push_back({"data longer than row_step*height", c});
  c = good;
  c.row_step = c.point_step * c.width - 1;
  c.data.resize(static_cast<std::size_t>(c.row_step) * c.height);
  cases.push_back({"row_step below width*point_step", c});
  c = good;
  c.height = 3;
  cases.push_back({"height beyond data", c});
  c = good;
  c.fields[2].offset = c.point_step - 2;
  cases.push_back({"field past point_step", c});
  c = good;
  c.fields[0].datatype = 42;
  cases.push_back({"unknown datatype", c});
  c = good;
  c.point_step = 0;
  cases.push_back({"zero point_step", c});
  c = good;
  c.width = 0x40000000u;
  c.row_step = 0xFFFFFFFFu;
  cases.push_back({"huge width", c});

  for (const auto & k : cases) {
    SCOPED_TRACE(k.name);
    pcl::PointCloud<pcl::PointXYZ> cloud = makeCloud(2, 1);
    pcl::fromROSMsg(k.msg, cloud);
    EXPECT_TRUE(cloud.empty());
    EXPECT_EQ(cloud.header.frame_id, "camera");
  }

  // An empty but consistent message is not an error.
  sensor_msgs::msg::PointCloud2 empty = good;
  empty.width = 0;
  empty.height = 0;
  empty.row_step = 0;
  empty.data.clear();
  pcl::PointCloud<pcl::PointXYZ> cloud;
  pcl::fromROSMsg(empty, cloud);
  EXPECT_TRUE(cloud.empty());
}

TEST(PclConversions, HeadersStampsAndPCLPointCloud2)
{
  const std::pair<std::uint64_t, std::pair<int32_t, uint32_t>> stamps[] = {
    {0ull, {0, 0u}},
    {1ull, {0, 1000u}},
    {1999999ull, {1, 999999000u}},
    {1700000000123456ull, {1700000000, 123456000u}},
  };
  for (const auto & s : stamps) {
    SCOPED_TRACE(s.first);
    auto t = pcl_conversions::fromPCL(s.first);
    EXPECT_EQ(t.sec, s.second.first);
    EXPECT_EQ(t.nanosec, s.second.second);
    EXPECT_EQ(pcl_conversions::toPCL(t), s.first);
  }
  builtin_interfaces::msg::Time fine;
  fine.sec = 5;
  fine.nanosec = 999;  // below a microsecond: dropped
  EXPECT_EQ(pcl_conversions::toPCL(fine), 5000000ull);

  std_msgs::msg::Header header;
  header.frame_id = "base";
  header.stamp.sec = 3;
  header.stamp.nanosec = 500000000u;
  pcl::PCLHeader pcl_header = pcl_conversions::toPCL(header);
  EXPECT_EQ(pcl_header.stamp, 3500000ull);
  EXPECT_EQ(pcl_header.frame_id, "base");
  EXPECT_EQ(pcl_conversions::fromPCL(pcl_header), header);

  sensor_msgs::msg::PointCloud2 msg;
  pcl::toROSMsg(makeCloud(3, 1), msg);
  pcl::PCLPointCloud2 pc2;
  pcl_conversions::toPCL(msg, pc2);
  EXPECT_EQ(pc2.data.size(), msg.data.size());
  EXPECT_EQ(pc2.fields.size(), msg.fields.size());
  sensor_msgs::msg::PointCloud2 again;
  pcl_conversions::moveFromPCL(pc2, again);
  EXPECT_EQ(again, msg);
  EXPECT_TRUE(pc2.data.empty());

  pcl::PointCloud<pcl::PointXYZ> via_pcl;
  pcl_conversions::toPCL(msg, pc2);
  pcl::fromPCLPointCloud2(pc2, via_pcl);
  EXPECT_EQ(via_pcl.size(), 3u);
}

}  // namespace
