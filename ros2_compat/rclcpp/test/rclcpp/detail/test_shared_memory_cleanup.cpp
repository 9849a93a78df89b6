// Removal of the shared-memory files that participants killed outright leave behind, on a
// scratch folder laid out as Fast DDS lays out /dev/shm.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "rclcpp/detail/dds.hpp"

namespace
{

using rclcpp::detail::dds::remove_dead_shared_memory_files;

class ScratchDir
{
public:
  ScratchDir()
  {
    char templ[] = "/tmp/shm_cleanup_XXXXXX";
    const char * made = ::mkdtemp(templ);
    path_ = made ? made : "";
  }
  ~ScratchDir()
  {
    for (int fd : held_) {
      ::close(fd);
    }
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "could not remove " << path_;
      }
    }
  }

  const std::string & path() const {return path_;}
  bool has(const std::string & name) const
  {
    struct stat st{};
    return ::stat((path_ + "/" + name).c_str(), &st) == 0;
  }

  /// Creates `name`, its modification time `age` in the past. A port lock ("sem." + ...) is made
  /// as glibc makes a named semaphore: the semaphore itself is the file's content, taken (a port
  /// being opened or replaced) when `busy`.
  void make(const std::string & name, std::chrono::seconds age, bool busy = false)
  {
    const std::string p = path_ + "/" + name;
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << p;
    if (name.compare(0, 4, "sem.") == 0) {
      sem_t sem;
      ::sem_init(&sem, 1, busy ? 0 : 1);
      ASSERT_EQ(::write(fd, &sem, sizeof(sem)), static_cast<ssize_t>(sizeof(sem)));
    }
    ::close(fd);
    timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= static_cast<time_t>(age.count());
    times[1] = times[0];
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
  }

  /// Takes the lock a living owner holds on `name` until this folder goes.
  void hold_lock(const std::string & name)
  {
    const int fd = ::open((path_ + "/" + name).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    held_.push_back(fd);
  }

private:
  std::string path_;
  std::vector<int> held_;
};

struct Case
{
  const char * what;
  std::vector<std::string> files;  // the first one ending in "_el" is the owner's lock
  bool owner_alive;
  std::chrono::seconds age;
  bool removed;
  bool port_lock_busy = false;
};

TEST(SharedMemoryCleanup, RemovesOnlyWhatDeadOwnersLeft)
{
  using std::chrono::seconds;
  const std::vector<Case> cases = {
    {"data segment of a dead process",
      {"fastrtps_0123456789abcdef_el", "fastrtps_0123456789abcdef"}, false, seconds(60), true},
    {"data segment of a living process",
      {"fastrtps_0123456789abcdef_el", "fastrtps_0123456789abcdef"}, true, seconds(60), false},
    {"data segment whose owner may be starting",
      {"fastrtps_0123456789abcdef_el", "fastrtps_0123456789abcdef"}, false, seconds(0), false},
    {"private port of a dead process",
      {"fastrtps_port1576829424_el", "fastrtps_port1576829424",
        "sem.fastrtps_port1576829424_mutex"}, false, seconds(60), true},
    {"private port of a living process",
      {"fastrtps_port1576829424_el", "fastrtps_port1576829424",
        "sem.fastrtps_port1576829424_mutex"}, true, seconds(60), false},
    // A listener replacing its port lets go of the owner lock for a moment, holding the port lock.
    {"private port its listener is replacing",
      {"fastrtps_port1576829424_el", "fastrtps_port1576829424",
        "sem.fastrtps_port1576829424_mutex"}, false, seconds(60), false, true},
    {"private port without its port lock",
      {"fastrtps_port1576829424_el", "fastrtps_port1576829424"}, false, seconds(60), false},
    // Derived ports are taken over by the next participant with that id; removing one under a
    // peer's feet would strand the peer.
    {"derived port of a dead process",
      {"fastrtps_port7913_el", "fastrtps_port7913", "sem.fastrtps_port7913_mutex"}, false,
      seconds(60), false},
    {"port number out of the private range",
      {"fastrtps_port99999999999_el", "fastrtps_port99999999999"}, false, seconds(60), false},
    {"some other program's lock file",
      {"fastrtps_notasegment_el", "fastrtps_notasegment"}, false, seconds(60), false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const auto & f : c.files) {
      dir.make(f, c.age, c.port_lock_busy);
    }
    if (c.owner_alive) {
      dir.hold_lock(c.files.front());
    }
    const auto removed = remove_dead_shared_memory_files(dir.path(), seconds(10));
    for (const auto & f : c.files) {
      EXPECT_EQ(dir.has(f), !c.removed) << f;
      EXPECT_EQ(std::count(removed.begin(), removed.end(), f), c.removed ? 1 : 0) << f;
    }
  }
}

TEST(SharedMemoryCleanup, MissingFolderIsNotAnError)
{
  EXPECT_TRUE(
    remove_dead_shared_memory_files("/nonexistent/shm_cleanup", std::chrono::seconds(0)).empty());
}

}  // namespace
