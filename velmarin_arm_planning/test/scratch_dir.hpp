#ifndef SCRATCH_DIR_HPP_
#define SCRATCH_DIR_HPP_

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support
{

/// A folder of this run's own under the temporary folder (made by mkdtemp, so neither a second
/// run beside this one nor a leftover of an earlier run shares it), removed with its contents at
/// the end of the scope.
class ScratchDir
{
public:
  explicit ScratchDir(const std::string & stem)
  {
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
  }
  ~ScratchDir()
  {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir & operator=(const ScratchDir &) = delete;

  /// `name` inside the folder.
  std::string file(const std::string & name) const {return (path_ / name).string();}
  const std::filesystem::path & path() const {return path_;}

private:
  std::filesystem::path path_;
};

}  // namespace test_support

#endif  // SCRATCH_DIR_HPP_
