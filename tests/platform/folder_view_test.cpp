// The simulator and disc-check look paths up through one view of a device folder: both must
// answer as the device's kernel does with that folder for "/", and the host kernel, asked to
// resolve in the same root (openat2 with RESOLVE_IN_ROOT), is the third witness.
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device_folder.h"
#include "disc_view.h"
#include "gtest/gtest.h"
#include "platform/sim/sim.h"
#include "platform/sys.h"

namespace {

using testsupport::MakeDirs;
using testsupport::MakeTestFolder;
using testsupport::WriteFile;

// What a lookup answers: the errno (0 when found), the kind of the entry and, following the
// last link, the device path it resolves to.
struct Answer {
  int error = 0;
  char kind = '-';
  std::string real;
};

char Kind(mode_t mode) {
  if (S_ISREG(mode)) return 'f';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISCHR(mode)) return 'c';
  return '?';
}

std::string Describe(const Answer& a) {
  return a.error != 0 ? std::string(std::strerror(a.error))
                      : std::string(1, a.kind) + (a.real.empty() ? "" : " " + a.real);
}

using StatCall = int (*)(const char*, struct stat*);
using RealPathCall = bool (*)(const char*, char*, size_t);

Answer Ask(StatCall stat, RealPathCall realPath, const char* path, bool follow) {
  Answer answer;
  struct stat st;
  if (stat(path, &st) != 0) {
    answer.error = errno;
    return answer;
  }
  answer.kind = Kind(st.st_mode);
  if (follow) {
    char resolved[PATH_MAX];
    answer.real = realPath(path, resolved, sizeof resolved) ? resolved : "realpath failed";
  }
  return answer;
}

// The host kernel's answer for `path` looked up inside `root`, or ENOSYS where it cannot.
Answer AskKernel(const std::string& root, const char* path, bool follow) {
  Answer answer;
  const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  how.resolve = RESOLVE_IN_ROOT;
  const int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, path, &how, sizeof how));
  const int error = errno;
  ::close(rootFd);
  if (fd < 0) {
    answer.error = error;
    return answer;
  }
  struct stat st;
  ::fstat(fd, &st);
  answer.kind = Kind(st.st_mode);
  if (follow) {
    char host[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), host, sizeof host - 1);
    host[n < 0 ? 0 : n] = '\0';
    answer.real = std::string(host).substr(std::min(root.size(), std::strlen(host)));
    if (answer.real.empty()) answer.real = "/";
  }
  ::close(fd);
  return answer;
}

bool KernelResolvesInRoot() {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_IN_ROOT;
  const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void Link(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// A device folder with every kind of path the cases meet. Its cdrom/ is disc-check's disc
// folder too, so that both views see the same tree.
std::string MakeTree() {
  char real[PATH_MAX];
  const std::string made = MakeTestFolder("folder-view") + "/device";
  MakeDirs(made + "/data");
  MakeDirs(made + "/cdrom");
  EXPECT_NE(::realpath(made.c_str(), real), nullptr);
  const std::string device = real;
  WriteFile(device + "/data/file", "x");
  Link("/data/file", device + "/abs");
  Link("file", device + "/data/rel");
  Link("../../../../data/file", device + "/data/up");
  Link("loop", device + "/loop");
  Link("ring2", device + "/ring1");
  Link("ring1", device + "/ring2");
  Link("/etc/passwd", device + "/out");
  Link("../../../../../../etc/hostname", device + "/outrel");
  Link("../..", device + "/escape");
  EXPECT_EQ(::mkfifo((device + "/fifo").c_str(), 0600), 0);
  // No device file can be made unprivileged: a link to the PC's /dev/null stands in, and
  // inside the view it leads to the device's own /dev/null, which this folder lacks.
  Link("/dev/null", device + "/null");
  Link("nowhere", device + "/dangling");
  Link("..", device + "/cdrom/back");
  Link("/data", device + "/cdrom/lang");
  // c1 -> c2 -> ... -> c40 -> data/file: forty links, the most one lookup follows; the d
  // chain has one more.
  for (int i = 1; i <= 40; ++i)
    Link(i == 40 ? "data/file" : "c" + std::to_string(i + 1), device + "/c" + std::to_string(i));
  for (int i = 1; i <= 41; ++i)
    Link(i == 41 ? "data/file" : "d" + std::to_string(i + 1), device + "/d" + std::to_string(i));
  return device;
}

struct PathCase {
  const char* path;
  Answer followed;  // stat and realpath
  Answer itself;    // lstat
};

Answer Found(char kind, const char* real = "") {
  return Answer{0, kind, real};
}
Answer Fails(int error) {
  return Answer{error, '-', ""};
}

TEST(FolderView, SimulatorAndDiscCheckAnswerAsTheKernelInTheFolder) {
  const std::string device = MakeTree();
  sim::Config config;
  config.deviceDir = device;
  ASSERT_TRUE(sim::Configure(config));
  SetDiscView(device + "/cdrom", device);
  const bool kernel = KernelResolvesInRoot();
  if (!kernel) std::fprintf(stderr, "openat2 RESOLVE_IN_ROOT unsupported: no kernel column\n");

  const std::vector<PathCase> cases = {
      {"/data/file", Found('f', "/data/file"), Found('f')},
      {"/abs", Found('f', "/data/file"), Found('l')},
      {"/data/rel", Found('f', "/data/file"), Found('l')},
      {"/data/up", Found('f', "/data/file"), Found('l')},
      {"/../../data/./file", Found('f', "/data/file"), Found('f')},
      {"/data/../../data/file", Found('f', "/data/file"), Found('f')},
      {"/loop", Fails(ELOOP), Found('l')},
      {"/loop/x", Fails(ELOOP), Fails(ELOOP)},
      {"/ring1", Fails(ELOOP), Found('l')},
      {"/c1", Found('f', "/data/file"), Found('l')},
      {"/d1", Fails(ELOOP), Found('l')},
      {"/out", Fails(ENOENT), Found('l')},
      {"/outrel", Fails(ENOENT), Found('l')},
      {"/escape", Found('d', "/"), Found('l')},
      {"/escape/data/file", Found('f', "/data/file"), Found('f')},
      {"/fifo", Found('p', "/fifo"), Found('p')},
      {"/null", Fails(ENOENT), Found('l')},
      {"/dangling", Fails(ENOENT), Found('l')},
      {"/missing/x", Fails(ENOENT), Fails(ENOENT)},
      {"/data/file/x", Fails(ENOTDIR), Fails(ENOTDIR)},
      {"/data/file/", Fails(ENOTDIR), Fails(ENOTDIR)},
      {"/abs/", Fails(ENOTDIR), Fails(ENOTDIR)},
      {"/data/", Found('d', "/data"), Found('d')},
      {"/cdrom/..", Found('d', "/"), Found('d')},
      {"/cdrom/back/data/file", Found('f', "/data/file"), Found('f')},
      {"/cdrom/lang/file", Found('f', "/data/file"), Found('f')},
      {"/cdrom/lang/rel", Found('f', "/data/file"), Found('l')},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    for (bool follow : {true, false}) {
      const Answer& expected = follow ? c.followed : c.itself;
      struct Column {
        const char* name;
        Answer answer;
      };
      std::vector<Column> columns = {
          {"simulator", Ask(follow ? sys::Stat : sys::Lstat, sys::RealPath, c.path, follow)},
          {"disc-check",
           Ask(follow ? disc_view::Stat : disc_view::Lstat, disc_view::RealPath, c.path, follow)},
      };
      if (kernel) columns.push_back({"kernel", AskKernel(device, c.path, follow)});
      for (const Column& column : columns)
        EXPECT_EQ(Describe(column.answer), Describe(expected))
            << column.name << (follow ? " following" : " not following") << " the last link";
    }
  }
}

// An open fails where the lookup does, with its errno, and a write is refused by the read-only
// view (disc-check) as by the device's read-only root (the simulator as it boots).
TEST(FolderView, OpensFailAsTheLookupAndWritesAreRefused) {
  const std::string device = MakeTree();
  sim::Config config;
  config.deviceDir = device;
  ASSERT_TRUE(sim::Configure(config));
  SetDiscView(device + "/cdrom", device);
  struct OpenCase {
    const char* path;
    int flags;
    int error;
  } cases[] = {
      {"/loop", O_RDONLY, ELOOP},
      {"/d1", O_RDONLY, ELOOP},
      {"/data/file/x", O_RDONLY, ENOTDIR},
      {"/missing/x", O_RDONLY, ENOENT},
      {"/dangling", O_RDONLY, ENOENT},
      {"/data/new", O_WRONLY | O_CREAT, EROFS},
      {"/data/file", O_RDWR, EROFS},
      {"/cdrom/lang/file", O_RDONLY, 0},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.path);
    using OpenCall = int (*)(const char*, int, mode_t);
    for (OpenCall open : {static_cast<OpenCall>(sys::Open), disc_view::Open}) {
      errno = 0;
      const int fd = open(c.path, c.flags, 0644);
      EXPECT_EQ(std::string(std::strerror(fd < 0 ? errno : 0)), std::strerror(c.error))
          << (open == disc_view::Open ? "disc-check" : "simulator");
      if (fd >= 0) sys::Close(fd);
    }
  }
  EXPECT_FALSE(testsupport::Exists(device + "/data/new"));
}

}  // namespace
