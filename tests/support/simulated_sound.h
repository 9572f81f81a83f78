// In-process runs of the sound services against the simulated device: a device folder, the
// simulated clock at a chosen speed, and what the sound device was given.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/sample_block.h"
#include "device_folder.h"
#include "platform/sim/sim.h"
#include "platform/sim/sound.h"

namespace testsupport {

struct SimulatedSound {
  std::string device;
  std::string logPath;
};

// Configures the simulated device (speed, faults) with a device log and starts the capture.
inline SimulatedSound ConfigureSimulatedSound(double speed,
                                              std::vector<sim::Fault> faults = {}) {
  SimulatedSound sound;
  sound.device = MakeDeviceFolder(65536);
  sound.logPath = sound.device + "/../device-log.jsonl";
  sim::Config config;
  config.deviceDir = sound.device;
  config.logPath = sound.logPath;
  config.speed = speed;
  config.faults = std::move(faults);
  sim::Configure(config);
  sim::StartDspCapture();
  return sound;
}

// Polls (real time, generously bounded) until `done` holds for the capture; the last capture.
inline sim::DspCapture WaitForCapture(const std::function<bool(const sim::DspCapture&)>& done,
                                      int timeoutSeconds = 60) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  sim::DspCapture capture = sim::DspCaptured();
  while (!done(capture) && std::chrono::steady_clock::now() < giveUp) {
    ::usleep(2000);
    capture = sim::DspCaptured();
  }
  return capture;
}

// Runs `queue` while the output thread is held at the start of its next write, so that blocks
// queued one after another reach it together however late a loaded host runs this thread.
// Uses the write-fault hook: not for a test that sets a write fault of its own.
inline void QueueTogether(const std::function<void()>& queue) {
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  constexpr auto kBound = std::chrono::seconds(60);
  sim::SetDspWriteFault([gate, kBound](const int16_t*, size_t) {
    std::unique_lock<std::mutex> hold(gate->lock);
    gate->reached = true;
    gate->changed.notify_all();
    gate->changed.wait_for(hold, kBound, [&] { return gate->open; });
    return false;  // the write goes on
  });
  {
    std::unique_lock<std::mutex> hold(gate->lock);
    gate->changed.wait_for(hold, kBound, [&] { return gate->reached; });
  }
  queue();
  {
    std::lock_guard<std::mutex> hold(gate->lock);
    gate->open = true;
  }
  gate->changed.notify_all();
  sim::SetDspWriteFault(nullptr);
}

inline SampleBlock* BlockOf(const std::vector<int16_t>& values) {
  SampleBlock* block = NewSampleBlock(static_cast<int32_t>(values.size() * 2));
  for (size_t i = 0; i < values.size(); ++i) block->Samples()[i] = values[i];
  return block;
}

inline std::vector<std::string> LogLines(const SimulatedSound& sound, const std::string& event) {
  std::vector<std::string> lines;
  std::string text = ReadFile(sound.logPath);
  std::string key = "\"event\":\"" + event + "\"";
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.find(key) != std::string::npos) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace testsupport
