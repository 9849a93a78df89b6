#ifndef VELMARIN_ARM_PLANNING__DATA_SAVER_HPP_
#define VELMARIN_ARM_PLANNING__DATA_SAVER_HPP_

#include <string>

/// Writes time-stamped command log directories for failed commands. Creates nothing until a
/// command asks for a directory.
class DataSaver
{
public:
  DataSaver() = default;

private:
  /// Directory of the current command log; empty until one is made.
  std::string current_dir_;
};

#endif  // VELMARIN_ARM_PLANNING__DATA_SAVER_HPP_
