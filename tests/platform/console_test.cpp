// Console lines go out while another thread holds the C library's stream locks for good, as
// a thread parked after a fault in the middle of a printf does.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace {

// Holds stdout's and stderr's locks, as a thread parked in the middle of a printf would, until
// Release (gtest itself prints through stdout).
class StreamLockHolder {
 public:
  StreamLockHolder() {
    std::promise<void> holding;
    thread_ = std::thread([this, &holding] {
      ::flockfile(stdout);
      ::flockfile(stderr);
      holding.set_value();
      release_.get_future().wait();
      ::funlockfile(stderr);
      ::funlockfile(stdout);
    });
    holding.get_future().wait();
  }
  void Release() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

// Runs `step` in a thread of its own for a bounded time: a step that waits on a stream lock
// never returns, and the test process ends with a message that needs no lock.
void Bounded(const std::function<void()>& step) {
  auto done = std::async(std::launch::async, step);
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
  const char message[] = "a console step waited on a stream lock\n";
  ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  ::_exit(1);  // the stuck thread cannot be joined
}

// What `fd` was given while `write` ran: `fd` goes to a pipe meanwhile.
std::string Captured(int fd, const std::function<void()>& write) {
  int pipe[2];
  EXPECT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
  int saved = ::dup(fd);
  ::dup2(pipe[1], fd);
  write();
  ::dup2(saved, fd);
  ::close(saved);
  ::close(pipe[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe[0]);
  return text;
}

TEST(Console, WritesWhileAnotherThreadHoldsTheStreamLocks) {
  StreamLockHolder holder;
  std::string out, err;
  Bounded([&] {
    out = Captured(STDOUT_FILENO, [] {
      console::Printf("Heart before rebooting\n");
      console::Puts("reboot with shutdown");
    });
  });
  Bounded([&] {
    err = Captured(STDERR_FILENO, [] {
      errno = ENOENT;
      console::Perror("open(\"/dev/dsp\")");
      console::Errorf("InitAudio: start thread error\n");
    });
  });
  Bounded([] { console::FlushStreams(); });
  holder.Release();
  EXPECT_EQ(out, "Heart before rebooting\nreboot with shutdown\n");
  EXPECT_EQ(err, "open(\"/dev/dsp\"): No such file or directory\nInitAudio: start thread error\n");
}

TEST(Console, KeepsErrnoForTheCallersNextReport) {
  std::string out = Captured(STDOUT_FILENO, [] {
    errno = EIO;
    console::Printf("write(): ");
    EXPECT_EQ(errno, EIO);
  });
  EXPECT_EQ(out, "write(): ");
}

// A program on the seam that keeps its own output (disc-check's report) sends the console
// lines nowhere, or elsewhere; the error output stays where it was.
TEST(Console, LinesGoWhereTheProgramSetsThem) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
  std::string out, err;
  out = Captured(STDOUT_FILENO, [&] {
    err = Captured(STDERR_FILENO, [&] {
      console::SetOutput(-1);
      console::Puts("ReadUpdateConfig: en-gb");
      console::SetOutput(pipe[1]);
      console::Printf("elsewhere\n");
      console::SetOutput(STDOUT_FILENO);
      console::Errorf("still an error\n");
      console::Puts("back");
    });
  });
  ::close(pipe[1]);
  char buffer[64];
  const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
  ::close(pipe[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "elsewhere\n");
  EXPECT_EQ(out, "back\n");
  EXPECT_EQ(err, "still an error\n");
}

}  // namespace
