#ifndef VELMARIN_ARM_PLANNING__DATA_SAVER_HPP_
#define VELMARIN_ARM_PLANNING__DATA_SAVER_HPP_

#include <ctime>
#include <functional>
#include <string>
#include <vector>

/// Names of directories made per time stamp: `stamped` itself, else `stamped` + "_2", "_3", ...
/// up to "_99", the first for which `taken` answers false. `taken` is asked about each name in
/// that order (it may make the directory as it answers). The last name asked when all are taken.
std::string firstFreeStampedName(
  const std::string & stamped, const std::function<bool(const std::string &)> & taken);

/// Writes time-stamped command log directories for failed commands: copies of the obstacle
/// cloud files found in the process's working directory, the command's inputs, its error text
/// and the joint path involved. Reports on standard output and standard error only; nothing
/// reaches the caller, so a failed log never stops a request.
///
/// Not thread safe: the service handlers call it one request at a time on the main thread.
class DataSaver
{
public:
  /// Root under which the log directories are made (one level deep: it must exist).
  static constexpr char kDefaultDataRoot[] = "/home/jetson/WorkSpace/data/";

  /// `data_root` is used as a plain prefix (keep its trailing slash). `clock` gives the time the
  /// directory is named after; the wall clock when empty.
  explicit DataSaver(
    std::string data_root = kDefaultDataRoot, std::function<std::time_t()> clock = {});

  /// mkdir with mode 0775; false when the directory exists, its parent is missing or access is
  /// denied.
  static bool createDirectory(const char * path);
  /// Copies `source` byte for byte to `destination`. The destination is created (or truncated)
  /// even when the source cannot be opened.
  static void copyFile(const std::string & source, const std::string & destination);
  /// Local time as "%Y-%m-%d-%H:%M:%S".
  std::string getTimeStamp() const;
  /// Sets the current directory to data root + time stamp and makes it. When that directory
  /// exists already (a log earlier in the same second), the first of time stamp + "_2", "_3", ...
  /// up to "_99" that does not exist is made instead. 0 when made, else -1 (the path last tried
  /// is kept either way).
  int createTimeStampDirectory();
  /// Writes "joint_positions.txt" into the current directory; nothing for an empty path.
  void saveJointPoints(const std::vector<std::vector<double>> & joint_points);

  /// Log of a failed grab. Poses are x, y, z, qw, qx, qy, qz.
  void saveGrabCmdLog(
    double obb_size_x, double obb_size_y, double obb_size_z, const std::string & pcd_file_name,
    const std::string & error_text, const std::vector<std::vector<double>> & joint_points,
    double target_x, double target_y, double target_z, double target_qw, double target_qx,
    double target_qy, double target_qz, double obb_x, double obb_y, double obb_z, double obb_qw,
    double obb_qx, double obb_qy, double obb_qz);
  /// Log of a failed release or return. Command type 0: `target` holds joint values; any other
  /// type: exactly seven pose values x, y, z, qw, qx, qy, qz.
  void saveReleaseCmdLog(
    int dof, int cmd_type, const std::vector<double> & target, const std::string & error_text,
    const std::vector<std::vector<double>> & joint_points);
  /// Log of a failed move-joints, point-to-point or fixed-trajectory request.
  void saveMoveJointsCmdLog(
    const std::string & pcd_file_name, const std::string & error_text,
    const std::vector<std::vector<double>> & joint_points);

  /// Directory of the log being written; empty between logs, kept by a log that stopped early.
  const std::string & currentDirectory() const {return time_stamp_;}

private:
  /// Empties the current directory and makes a new one; false (with `note` on standard output)
  /// when that failed.
  bool beginLog(const char * note);
  /// Copies the named cloud file and "remove_obb_obstacle.pcd" from the working directory.
  void copyCloudFiles(const std::string & pcd_file_name);
  /// Writes "<error text>;\n" into `file_name`; false when it cannot be opened.
  bool writeErrorFile(const char * file_name, const std::string & error_text);
  std::string filePath(const std::string & file_name) const;

  std::string data_root_;
  std::function<std::time_t()> clock_;
  /// Path of the log directory being written; empty when none.
  std::string time_stamp_;
};

#endif  // VELMARIN_ARM_PLANNING__DATA_SAVER_HPP_
