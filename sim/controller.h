// The power controller at the far end of the serial line: it logs every byte the program
// sends (the heartbeats, with their time) and, depending on its mode, answers the first one
//   ready   with a voltage report (10, then the voltage byte)
//   stray   with one stray byte before the voltage report
//   silent  never
//   closed  by hanging up the line
// and with the fault "controller-hangup:MS" hangs up the line MS ms of device time after the
// start, whatever its mode.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace sim {

class ControllerModel {
 public:
  ControllerModel(int master, std::string mode) : master_(master), mode_(std::move(mode)) {}
  ~ControllerModel() { Stop(); }
  void Start();
  // Ends the model's thread and closes its end of the line.
  void Stop();

 private:
  void Run();
  void Answer();
  void Send(const unsigned char* bytes, size_t count);
  void HangUp();

  int master_;
  std::string mode_;
  bool answered_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim
