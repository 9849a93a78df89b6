// The node executable keeps the pose-math functions in its dynamic symbol table, defined there,
// so that a library loaded into the node's process resolves them against the executable. The
// table is read from the executable file itself.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

/// Demangled names of the symbols that `path`'s dynamic symbol table defines (64-bit ELF).
std::set<std::string> definedDynamicSymbols(const std::string & path)
{
  // The whole file is read into memory; an unreadable path gives an empty buffer, so the size
  // check below returns an empty set.
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  Elf64_Ehdr header;
  if (data.size() < sizeof(header)) {
    return names;
  }
  std::memcpy(&header, data.data(), sizeof(header));
  // Only 64-bit ELF files are parsed; anything else yields an empty set, which the test reports
  // through its emptiness assertion.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return names;
  }
  // A section header lies at e_shoff + index * e_shentsize. When it would run past the buffer, the
  // zero-filled header comes back: its type is not SHT_DYNSYM, and as a string table its size 0
  // makes every name check below skip the symbol.
  const auto section = [&](std::size_t index) {
      Elf64_Shdr s{};
      const std::size_t offset = header.e_shoff + index * header.e_shentsize;
      if (offset + sizeof(s) <= data.size()) {
        std::memcpy(&s, data.data() + offset, sizeof(s));
      }
      return s;
    };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    // A zero entry size is skipped here so that the symbol count below never divides by zero.
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize == 0) {
      continue;
    }
    // For a dynamic symbol table, sh_link is the index of the section that holds its names.
    const Elf64_Shdr strings = section(symbols.sh_link);
    // For example, a table of 240 bytes with 24-byte entries gives 10 symbols.
    for (std::size_t k = 0; k < symbols.sh_size / symbols.sh_entsize; ++k) {
      Elf64_Sym symbol;
      const std::size_t offset = symbols.sh_offset + k * symbols.sh_entsize;
      if (offset + sizeof(symbol) > data.size()) {
        break;
      }
      std::memcpy(&symbol, data.data() + offset, sizeof(symbol));
      // Undefined entries are symbols the file imports rather than defines, so they are left out.
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size) {
        continue;
      }
      const std::string mangled(data.data() + strings.sh_offset + symbol.st_name);
      int status = 0;
      // The demangled buffer is allocated by the ABI call and released with std::free. A nonzero
      // status, as for an unmangled C name, keeps the raw name.
      std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
      names.insert(status == 0 ? std::string(demangled.get()) : mangled);
    }
  }
  return names;
}

TEST(PoseMathExport, TheExecutableDefinesEveryPoseMathFunctionForLoadedLibraries)
{
  const char * exe = std::getenv("VELMARIN_NODE_EXE");
  ASSERT_NE(nullptr, exe);
  const std::string executable = exe;
  const auto names = definedDynamicSymbols(executable);
  ASSERT_FALSE(names.empty()) << "no dynamic symbols read from " << executable;
  // The expected names are demangled spellings, in which Eigen's defaulted template arguments
  // appear in full.
  for (const char * function : {
      "QuaternionToRotationMatrix(Eigen::Quaternion<double, 0> const&)",
      "RotationMatrixToQuaternion(Eigen::Matrix<double, 3, 3, 0, 3, 3> const&)",
      "QuaternionToEulerAngles(Eigen::Quaternion<double, 0> const&)",
      "EulerAnglesToQuaternion(Eigen::Matrix<double, 3, 1, 0, 3, 1> const&)",
      "RotationMatrixToEulerAngles(Eigen::Matrix<double, 3, 3, 0, 3, 3> const&)",
      "EulerAnglesToRotationMatrix(Eigen::Matrix<double, 3, 1, 0, 3, 1> const&)",
      "RotationMatrixToSE3Matrix(Eigen::Matrix<double, 3, 3, 0, 3, 3>, "
      "Eigen::Matrix<double, 3, 1, 0, 3, 1>)",
      "SE3MatrixToRotationMatrix(Eigen::Matrix<double, 4, 4, 0, 4, 4>)",
      "SE3MatrixToplacechange(Eigen::Matrix<double, 4, 4, 0, 4, 4>)",
      "computeHomogeneousMatrix(Eigen::Matrix<double, 3, 1, 0, 3, 1> const&, "
      "Eigen::Matrix<double, 3, 1, 0, 3, 1> const&)",
      "pseudoInverse(Eigen::Matrix<double, -1, -1, 0, -1, -1> const&)"})
  {
    EXPECT_EQ(1U, names.count(function)) << function;
  }
}

}  // namespace
