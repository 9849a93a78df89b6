// The `ros2` executable. It only installs the shutdown handlers and then loads the command
// library: everything heavy (the middleware, sqlite, yaml-cpp) comes after the handlers are in
// place, so that a SIGINT sent right after start is never lost.

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "ros2cli/shutdown.hpp"

namespace
{

std::string executable_dir()
{
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) {
    return ".";
  }
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace

int main(int argc, char ** argv)
{
  ros2cli::install_shutdown_handlers();

  const std::string dir = executable_dir();
  void * lib = nullptr;
  std::string errors;
  // Installed beside the other libraries of the prefix; in the build tree, beside the executable.
  for (const std::string & candidate :
    {dir + "/../lib/libros2cli_commands.so", dir + "/libros2cli_commands.so"})
  {
    lib = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib) {
      break;
    }
    const char * err = dlerror();
    errors += std::string("\n  ") + (err ? err : candidate);
  }
  if (!lib) {
    std::fprintf(stderr, "ros2: cannot load the command library:%s\n", errors.c_str());
    return 1;
  }
  using MainFn = int (*)(int, char **);
  auto run = reinterpret_cast<MainFn>(dlsym(lib, "ros2cli_main"));
  if (!run) {
    std::fprintf(stderr, "ros2: the command library has no entry point\n");
    return 1;
  }
  const int rc = run(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  // The commands have closed their bags and middleware entities; skipping the static destructors
  // of the loaded libraries avoids their teardown order at exit.
  ::_exit(rc);
}
