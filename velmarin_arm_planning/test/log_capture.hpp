#ifndef LOG_CAPTURE_HPP_
#define LOG_CAPTURE_HPP_

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "velmarin_arm_planning/logger.hpp"

namespace test_support
{

/// Collects every line the logger writes while it lives, as the console sink would show it.
class LogCapture
{
public:
  LogCapture()
  {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink_->set_pattern("%v");
    velmarin::Logger::Instance().GetLogger()->sinks().push_back(sink_);
  }

  ~LogCapture()
  {
    auto & sinks = velmarin::Logger::Instance().GetLogger()->sinks();
    for (auto it = sinks.begin(); it != sinks.end(); ++it) {
      if (*it == sink_) {
        sinks.erase(it);
        break;
      }
    }
  }

  std::string text() const {return stream_.str();}

  /// The message part of every line: the text after the "[LEVEL] " tag. A line of a
  /// multi-line message keeps its continuation lines.
  std::vector<std::string> messages() const
  {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(stream_.str());
    while (std::getline(in, line)) {
      const auto tag = line.find("] ");
      if (line.size() > 4 && line[3] == ' ' && line[4] == '[' && tag != std::string::npos) {
        out.push_back(line.substr(tag + 2));
      } else if (!out.empty()) {
        out.back() += "\n" + line;
      } else {
        out.push_back(line);
      }
    }
    return out;
  }

private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

/// Runs `body` in a forked child with the environment changed as given (an empty value unsets
/// the variable) and returns what the child wrote to standard output. The logger singleton is
/// built afresh in the child, so its environment handling can be checked once per case.
inline std::string runInChild(
  const std::map<std::string, std::string> & env, const std::function<void()> & body)
{
  int fds[2];
  if (pipe(fds) != 0) {
    return "<pipe failed>";
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    for (const auto & [name, value] : env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    body();
    std::fflush(stdout);
    std::cout.flush();
    _exit(0);
  }
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return output;
}

}  // namespace test_support

#endif  // LOG_CAPTURE_HPP_
