# Consumers of pcl_conversions need PCL's common module (point types, PCLPointCloud2,
# conversions) and Eigen; only those are searched, which keeps configure time short.
find_package(PCL REQUIRED COMPONENTS common)
find_package(Eigen3 REQUIRED)
