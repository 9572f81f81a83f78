// The serial link to the power controller: line settings, the heartbeat, and the reader
// that answers the controller's two-byte messages.
#include "platform/console.h"
#include "power/pic.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/sys.h"

std::atomic<int> PicReady{0};

namespace {

constexpr unsigned char TX_VOLTAGE = 10;
constexpr unsigned kHeartBeatPeriod = 1000000;

// Atomic: a hand-over that a fault starts early may send while the line is being opened.
std::atomic<int> lineFd{-1};
pthread_t PicThread;
pthread_t heartBeatThread;

void ApplyLineSettings() {
  struct termios line;
  std::memset(&line, 0, sizeof line);
  cfsetispeed(&line, B1200);
  cfsetospeed(&line, B1200);
  line.c_cflag |= CS8 | CREAD | CLOCAL;
  line.c_iflag = IGNPAR;
  line.c_oflag = 0;
  line.c_lflag = 0;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  sys::TcSetAttr(lineFd, TCSANOW, &line);
  sys::TcFlush(lineFd, TCIOFLUSH);
}

// One byte of a controller message; false (reported as `who`) when the line gives none.
bool ReadPicByte(const char* who, unsigned char* byte) {
  if (sys::Read(lineFd, byte, 1) == 1) return true;
  console::Printf("%s(): read(): %s\n", who, std::strerror(errno));
  return false;
}

void HandleMessage(unsigned char function, unsigned char argument) {
  if (function == TX_VOLTAGE) {
    console::Printf("TX_VOLTAGE\n");
    PicSend(kHeartBeat);
    PicReady = 1;
  } else {
    console::Printf("Fonction non traitee %i %i\n", function, argument);
  }
}

void* ReadPic(void*) {
  sys::Trace("thread", "\"name\":\"controller\"");
  PicSend(kHeartBeat);
  sys::Sleep(10000);
  PicSend(kHeartBeat);
  sys::Sleep(20000);
  PicSend(kHeartBeat);
  console::Printf("Ok sent to PIC\n");
  for (;;) {
    unsigned char function = 0, argument = 0;
    if (!ReadPicByte("ReadPic1", &function)) return nullptr;
    if (!ReadPicByte("ReadPic2", &argument)) return nullptr;
    HandleMessage(function, argument);
  }
}

void* HeartBeat(void*) {
  sys::Trace("thread", "\"name\":\"heartbeat\"");
  for (;;) {
    PicSend(kHeartBeat);
    sys::Sleep(kHeartBeatPeriod);
  }
}

}  // namespace

int InitSerial() {
  lineFd = sys::Open("/dev/ttyS1", O_RDWR | O_NOCTTY);
  if (lineFd < 0) {
    console::Printf("/dev/ttyS1: %s\n", std::strerror(errno));
    return -1;
  }
  ApplyLineSettings();
  return 0;
}

namespace {
std::atomic<int64_t> gLastHeartBeat{0};
}  // namespace

void PicSend(unsigned char code) {
  if (code == 0) return;
  ssize_t ignored = sys::Write(lineFd, &code, 1);
  (void)ignored;
  if (code == kHeartBeat) gLastHeartBeat = sys::NowMicros();
}

int64_t LastHeartBeatMicros() { return gLastHeartBeat.load(); }

int InitPic() {
  if (InitSerial() < 0) {
    console::Printf("Pic:InitSerial error\n");
    return -1;
  }
  PicSend(kHeartBeat);
  if (pthread_create(&PicThread, nullptr, ReadPic, nullptr) != 0) return -1;
  // Never joined: it ends on a line error or with the process.
  pthread_detach(PicThread);
  console::Printf("PicThread=%ld\n", static_cast<long>(PicThread));
  return 0;
}

int StartHeartBeat() {
  int result = pthread_create(&heartBeatThread, nullptr, HeartBeat, nullptr);
  if (result == 0) pthread_detach(heartBeatThread);
  return result;
}
