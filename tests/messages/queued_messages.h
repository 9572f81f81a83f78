// The message queue with no player thread: requests stay queued until a test takes them.
#pragma once

#include <string>
#include <vector>

#include "audio/audio.h"
#include "messages/message_queue.h"
#include "messages/messages.h"
#include "simulated_sound.h"

namespace testsupport {

// Audio queues without an output thread (no sound device), and the message queue.
inline void StartQueuesOnly() {
  ConfigureSimulatedSound(1.0, {{"dsp-absent", {}}});
  ::testing::internal::CaptureStderr();
  InitAudio();
  ::testing::internal::GetCapturedStderr();
  InitMessageQueue();
}

struct Request {
  std::string id;
  std::string language;
  bool operator==(const Request&) const = default;
};

// Everything waiting, in order, as "id" (or "id/language" when `withLanguage`).
inline std::vector<std::string> TakeQueued(bool withLanguage = false) {
  std::vector<std::string> taken;
  while (MessagesBusy()) {
    MessageRequest request = TakeRequest();
    MessageDone();
    taken.push_back(withLanguage ? std::string(request.id) + "/" + request.language
                                 : std::string(request.id));
  }
  return taken;
}

}  // namespace testsupport
