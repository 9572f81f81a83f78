/*
 * Plays the far end of the serial line on a thread of its own, which logs each byte that arrives
 * and answers the first one as the mode says. A hang-up closes the descriptor and sets it to -1,
 * which ends the loop just as the stop flag does. The descriptor is a plain int, so Stop joins the
 * thread before touching it; a second Stop finds nothing left to join or close.
 */
#include "sim/controller.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/sim/sim.h"

namespace sim {
namespace {

constexpr unsigned char kVoltageReport = 10;
constexpr unsigned char kVoltage = 123;
constexpr unsigned char kStrayByte = 0x55;

}  // namespace

void ControllerModel::Start() { thread_ = std::thread([this] { Run(); }); }

void ControllerModel::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void ControllerModel::Send(const unsigned char* bytes, size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(bytes[i]);
  ssize_t ignored = ::write(master_, bytes, count);
  (void)ignored;
  Log("controller_sent", "\"bytes\":[" + list + "]");
}

void ControllerModel::Answer() {
  answered_ = true;
  if (mode_ == "ready") {
    const unsigned char report[] = {kVoltageReport, kVoltage};
    Send(report, sizeof report);
  } else if (mode_ == "stray") {
    const unsigned char shifted[] = {kStrayByte, kVoltageReport, kVoltage};
    Send(shifted, sizeof shifted);
  } else if (mode_ == "closed") {
    Log("controller_closed");
    ::close(master_);
    master_ = -1;
  }
}

void ControllerModel::HangUp() {
  Log("controller_hangup");
  ::close(master_);
  master_ = -1;
}

void ControllerModel::Run() {
  const Fault* hangup = FindFault("controller-hangup");
  // The argument is in milliseconds and the clock in microseconds: 1500 becomes 1500000. -1 means
  // no hang-up is due.
  const int64_t hangupAt =
      hangup != nullptr && !hangup->args.empty() ? std::atoll(hangup->args[0].c_str()) * 1000 : -1;
  while (!stop_ && master_ >= 0) {
    if (hangupAt >= 0 && Now() >= hangupAt) {
      HangUp();
      break;
    }
    // The 50 ms limit bounds how long Stop waits for the thread and how late a due hang-up is
    // noticed.
    struct pollfd line = {master_, POLLIN, 0};
    if (::poll(&line, 1, 50) <= 0) continue;
    unsigned char byte = 0;
    // A line without a peer makes poll return at once, so without the sleep this loop would spin.
    if ((line.revents & POLLIN) == 0 || ::read(master_, &byte, 1) != 1) {
      // No program on the line (not yet, or not any more).
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    Log("heartbeat", "\"byte\":" + std::to_string(byte));
    if (!answered_) Answer();
  }
}

}  // namespace sim
