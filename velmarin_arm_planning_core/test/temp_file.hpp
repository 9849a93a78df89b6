// A temporary file for tests and benchmarks that hand a scene a description file of their own.
// Header-only, so that the node's benchmarks can use it too.
#ifndef VELMARIN_ARM_PLANNING_CORE__TEST__TEMP_FILE_HPP_
#define VELMARIN_ARM_PLANNING_CORE__TEST__TEMP_FILE_HPP_

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace test_utils
{

/// Writes `text` to a file that lives as long as the object, in a folder of its own under the
/// system's temporary folder (a run beside this one, or a file left by an earlier one, has
/// another folder).
class TempFile
{
public:
  TempFile(const std::string & name, const std::string & text)
  {
    std::string dir = (std::filesystem::temp_directory_path() / "velmarin_XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed for " + dir);
    }
    dir_ = dir;
    path_ = dir_ + "/" + name;
    std::ofstream(path_) << text;
  }
  ~TempFile()
  {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  TempFile(const TempFile &) = delete;
  TempFile & operator=(const TempFile &) = delete;
  const std::string & path() const {return path_;}

private:
  std::string dir_;
  std::string path_;
};

}  // namespace test_utils

#endif  // VELMARIN_ARM_PLANNING_CORE__TEST__TEMP_FILE_HPP_
