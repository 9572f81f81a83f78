// Fuzz target of the power controller's byte pairs: the input is what the controller sends,
// read by the link's reader loop until the line ends. The link's file is compiled into this
// target so that the reader runs on this thread, over one end of a socket pair that stands
// for the serial line. Checked beside the sanitizers: the reader answers its start-up burst
// and then each voltage report with one heartbeat, answers nothing else, and reports the
// controller ready exactly when a voltage report came.
#include "power/pic.cpp"  // NOLINT: the private reader of the link is what is fuzzed

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "fuzz_device.h"

namespace {

constexpr int kStartBurst = 3;
constexpr size_t kMaxInput = 65536;  // fits the socket's buffer: the write never waits

void Check(bool condition) {
  if (!condition) std::abort();
}

// Reads the program's answers while it runs: a line nobody reads fills up (a socket holds
// fewer than 300 one-byte writes) and the reader would wait on its heartbeat for ever.
class AnswerReader {
 public:
  explicit AnswerReader(int fd) : thread_([this, fd] { Read(fd); }) {}
  // Once the program's end is closed: every answer is in.
  int Count() {
    thread_.join();
    return count_;
  }

 private:
  void Read(int fd) {
    unsigned char answers[64];
    for (ssize_t got; (got = ::read(fd, answers, sizeof answers)) > 0;) {
      for (ssize_t i = 0; i < got; ++i) Check(answers[i] == kHeartBeat);
      count_ += static_cast<int>(got);
    }
  }
  int count_ = 0;
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  fuzzdevice::Start();  // the reader's sleeps take no time on the simulated clock
  int line[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, line) != 0) std::abort();
  const int controller = line[0];
  lineFd = line[1];
  Check(::write(controller, data, size) == static_cast<ssize_t>(size));
  ::shutdown(controller, SHUT_WR);
  PicReady = 0;
  AnswerReader answers(controller);

  ReadPic(nullptr);  // returns when the line ends
  ::close(lineFd);

  int reports = 0;
  for (size_t i = 0; i + 1 < size; i += 2) reports += data[i] == TX_VOLTAGE;
  Check(answers.Count() == kStartBurst + reports);
  Check(PicReady == (reports > 0 ? 1 : 0));
  ::close(controller);
  return 0;
}
