// libFuzzer entry of one fuzzed reader, chosen at build time by VELMARIN_FUZZ_STEP (the name of
// a step in fuzz_inputs.hpp). A broken property stops the run like a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_inputs.hpp"

namespace
{
std::string runStep(std::string_view input)
{
#if VELMARIN_FUZZ_STEP == 1
  return fuzz::taskTextStep(input);
#elif VELMARIN_FUZZ_STEP == 2
  return fuzz::poseFileStep(input);
#elif VELMARIN_FUZZ_STEP == 3
  return fuzz::pcdHeaderStep(input);
#else
  static const std::string path = fuzz::scratchFile("libfuzzer_layered_config.yaml");
  return fuzz::layeredConfigStep(input, path);
#endif
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  static fuzz::QuietLogs quiet;
  const std::string broken =
    runStep(std::string_view(reinterpret_cast<const char *>(data), size));
  if (!broken.empty()) {
    std::abort();
  }
  return 0;
}
