// The power-controller link against a pseudo-terminal: the test is the controller.
#include "power/pic.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/sim/sim.h"

namespace {

constexpr int kWaitMs = 30000;  // a generous bound for a loaded machine, not a timing check

// The controller's end of the line.
class Controller {
 public:
  explicit Controller(double speed = 1.0, bool attached = true) {
    sim::Config config;
    config.speed = speed;
    if (attached) {
      master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
      slavePath_ = ::ptsname(master_);
      config.controllerPath = slavePath_;
    }
    if (!sim::Configure(config)) throw std::runtime_error("cannot configure the device");
  }
  ~Controller() { HangUp(); }
  void HangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  // The next byte from the program, or -1 when none comes.
  int Receive(int timeoutMs = kWaitMs) {
    struct pollfd line = {master_, POLLIN, 0};
    unsigned char byte = 0;
    if (::poll(&line, 1, timeoutMs) != 1 || ::read(master_, &byte, 1) != 1) return -1;
    return byte;
  }
  std::vector<int> ReceiveWaiting() {
    std::vector<int> bytes;
    for (int byte = Receive(0); byte >= 0; byte = Receive(0)) bytes.push_back(byte);
    return bytes;
  }
  void Send(const std::vector<unsigned char>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  const std::string& SlavePath() const { return slavePath_; }

 private:
  int master_ = -1;
  std::string slavePath_;
};

int ThreadCount() {
  int n = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (struct dirent* entry = ::readdir(tasks)) n += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return n;
}

template <typename Done>
bool Eventually(Done done) {
  for (int i = 0; i < kWaitMs / 10 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

std::string Captured() {
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// InitPic and the start-up heartbeats: one from InitPic, three from the reader thread.
void StartLink(Controller& controller) {
  ASSERT_EQ(InitPic(), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(controller.Receive(), 8) << "start-up heartbeat " << i;
}

TEST(PicLink, VoltageReportIsAcknowledgedAndMakesTheControllerReady) {
  Controller controller;
  ::testing::internal::CaptureStdout();
  StartLink(controller);
  EXPECT_EQ(PicReady.load(), 0);
  controller.Send({10, 123});
  ASSERT_TRUE(Eventually([] { return PicReady.load() == 1; }));
  EXPECT_EQ(controller.ReceiveWaiting(), std::vector<int>{8});
  std::string out = Captured();
  EXPECT_NE(out.find("PicThread="), std::string::npos) << out;
  EXPECT_NE(out.find("Ok sent to PIC\nTX_VOLTAGE\n"), std::string::npos) << out;
}

TEST(PicLink, LineIsRaw1200Baud8N1) {
  Controller controller;
  ASSERT_EQ(InitSerial(), 0);
  int probe = ::open(controller.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  struct termios line;
  ASSERT_EQ(::tcgetattr(probe, &line), 0);
  EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B1200));
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B1200));
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(line.c_iflag, static_cast<tcflag_t>(IGNPAR));
  EXPECT_EQ(line.c_oflag, 0u);
  EXPECT_EQ(line.c_lflag, 0u);
  EXPECT_EQ(line.c_cc[VMIN], 1);
  EXPECT_EQ(line.c_cc[VTIME], 0);
  ::close(probe);
}

// Other function codes are reported with both bytes as unsigned values and not answered;
// a voltage report after them shows that the pairs stayed aligned.
struct UnknownCase {
  unsigned char function, argument;
  const char* line;
};

class PicUnknownFunction : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(PicUnknownFunction, IsReportedAndNotAnswered) {
  Controller controller;
  ::testing::internal::CaptureStdout();
  StartLink(controller);
  controller.Send({GetParam().function, GetParam().argument, 10, 0});
  ASSERT_TRUE(Eventually([] { return PicReady.load() == 1; }));
  EXPECT_EQ(controller.ReceiveWaiting(), std::vector<int>{8});  // the report's answer alone
  std::string out = Captured();
  EXPECT_NE(out.find(std::string(GetParam().line) + "TX_VOLTAGE\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Codes, PicUnknownFunction,
                         ::testing::Values(UnknownCase{3, 200, "Fonction non traitee 3 200\n"},
                                           UnknownCase{255, 128, "Fonction non traitee 255 128\n"},
                                           UnknownCase{0, 10, "Fonction non traitee 0 10\n"}));

TEST(PicLink, StrayByteShiftsThePairsSoTheReportIsNotTaken) {
  Controller controller;
  ::testing::internal::CaptureStdout();
  StartLink(controller);
  controller.Send({0x55, 10, 77});  // stray byte, then a voltage report
  // Two more bytes complete the shifted pair and bring a report that is read as one.
  controller.Send({10, 10, 1});
  ASSERT_TRUE(Eventually([] { return PicReady.load() == 1; }));
  std::string out = Captured();
  EXPECT_NE(out.find("Fonction non traitee 85 10\nFonction non traitee 77 10\nTX_VOLTAGE\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(controller.ReceiveWaiting(), std::vector<int>{8});
}

TEST(PicLink, ReaderEndsWhenTheLineFails) {
  Controller controller;
  ::testing::internal::CaptureStdout();
  StartLink(controller);
  int running = ThreadCount();
  controller.HangUp();
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == running - 1; }));
  PicSend(8);  // the line is gone: quietly lost
  std::string out = Captured();
  // The hang-up shows as an error or as an end of file, depending on the moment.
  EXPECT_NE(out.find("ReadPic1(): read(): "), std::string::npos) << out;
  EXPECT_EQ(PicReady.load(), 0);
}

TEST(PicLink, NoControllerLine) {
  Controller controller(1.0, false);
  ::testing::internal::CaptureStdout();
  int before = ThreadCount();
  EXPECT_EQ(InitPic(), -1);
  PicSend(8);
  std::string out = Captured();
  EXPECT_EQ(out, "/dev/ttyS1: No such file or directory\nPic:InitSerial error\n");
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_EQ(PicReady.load(), 0);
}

TEST(PicSend, ZeroIsNeverSent) {
  Controller controller;
  ASSERT_EQ(InitSerial(), 0);
  PicSend(0);
  PicSend(7);
  PicSend(0);
  PicSend(8);
  EXPECT_EQ(controller.Receive(), 7);
  EXPECT_EQ(controller.Receive(), 8);
  EXPECT_EQ(controller.ReceiveWaiting(), std::vector<int>{});
}

// Ten simulated seconds go by in a tenth of a real second.
TEST(HeartBeat, OneByteASecondTheFirstAtOnce) {
  Controller controller(100);
  ASSERT_EQ(InitSerial(), 0);
  int64_t start = sim::Now();
  ASSERT_EQ(StartHeartBeat(), 0);
  for (int beat = 0; beat < 5; ++beat) {
    ASSERT_EQ(controller.Receive(), 8) << "beat " << beat;
    EXPECT_GE(sim::Now() - start, beat * 1000000LL) << "beat " << beat;
  }
}

// Not slower either: five beats span four periods of about a second.
TEST(HeartBeat, PeriodIsNotLongerThanASecond) {
  Controller controller(5);
  ASSERT_EQ(InitSerial(), 0);
  ASSERT_EQ(StartHeartBeat(), 0);
  ASSERT_EQ(controller.Receive(), 8);
  int64_t first = sim::Now();
  for (int beat = 1; beat < 5; ++beat) ASSERT_EQ(controller.Receive(), 8) << "beat " << beat;
  EXPECT_LT(sim::Now() - first, 5 * 1000000LL) << "four periods";
}

TEST(HeartBeat, ReaderSendsItsBurstTenThenTwentyMillisecondsApart) {
  Controller controller(0.5);  // slowed down, so each pause is longer in real time
  ::testing::internal::CaptureStdout();
  int64_t start = sim::Now();
  ASSERT_EQ(InitPic(), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(controller.Receive(), 8);
  EXPECT_GE(sim::Now() - start, 30000);
  Captured();
}

}  // namespace
