// The simulator's side of the hand-over's last steps (sync, exec, the exit's log line) must
// not allocate: a service thread parked by a fault inside the allocator holds its lock, and
// an allocation there would wait for it for ever. This binary counts the allocations of the
// thread under test through its own operator new.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "platform/sim/sim.h"
#include "platform/sim/sound.h"
#include "platform/sys.h"

namespace {
thread_local bool gCounting = false;
thread_local int gAllocations = 0;
}  // namespace

// The replacement pair itself: new takes from malloc, so delete gives back to free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size) {
  if (gCounting) ++gAllocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace {

using testsupport::MakeDeviceFolder;
using testsupport::ReadFile;

class SimulatedHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = MakeDeviceFolder();
    sim::Config config;
    config.deviceDir = device_;
    config.logPath = device_ + "/../log.jsonl";
    ASSERT_TRUE(sim::Configure(config));
    // The main application behind a link, as a disc maker's device may have it.
    ASSERT_EQ(::symlink("../kel", (device_ + "/apps").c_str()), 0);
    // By the hand-over the program has long used its sound device.
    sim::HoldSoundDevice();
    sim::ReleaseSoundDevice();
    gAllocations = 0;
  }
  std::string device_;
};

TEST_F(SimulatedHandOver, SyncAndAFailedExecAllocateNothing) {
  char name[] = "kel1";
  char* argv[] = {name, nullptr};
  gCounting = true;
  sys::Sync();
  const int result = sys::Execvp("/apps/missing", argv);
  const int error = errno;
  gCounting = false;
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(gAllocations, 0);
  const std::string log = ReadFile(device_ + "/../log.jsonl");
  EXPECT_NE(log.find("\"event\":\"sync\"}"), std::string::npos) << log;
  EXPECT_NE(log.find("\"event\":\"exec\",\"path\":\"/apps/missing\",\"argv\":[\"kel1\"]}"),
            std::string::npos)
      << log;
}

// Mapped in fixed buffers, a path still resolves its links and never leaves the device
// folder, however long or looped it is.
TEST_F(SimulatedHandOver, PathsMapWithoutAllocatingAndStayInsideTheDevice) {
  ASSERT_EQ(::symlink("loop", (device_ + "/loop").c_str()), 0);
  const std::string longName = "/" + std::string(PATH_MAX, 'x');
  struct Case {
    const char* path;
    std::string mapped;
  } cases[] = {
      {"/apps/kel1", device_ + "/kel/kel1"},
      {"/../../apps/./kel1", device_ + "/kel/kel1"},
      {"/loop/kel1", device_ + "/\x01unresolvable"},
      {longName.c_str(), device_ + "/\x01unresolvable"},
      {"/", device_ + "/"},
  };
  for (const Case& c : cases) {
    char mapped[PATH_MAX];
    gCounting = true;
    sim::MapPathInto(c.path, true, mapped, sizeof mapped);
    gCounting = false;
    EXPECT_EQ(mapped, c.mapped) << c.path;
    EXPECT_EQ(sim::MapPath(c.path), c.mapped) << c.path;
  }
  EXPECT_EQ(gAllocations, 0);
}

}  // namespace
