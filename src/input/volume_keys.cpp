#include "input/volume_keys.h"

#include "audio/mixer.h"
#include "messages/message_ids.h"
#include "messages/messages.h"

namespace {

// At a limit the volume stays and the user hears why.
void Step(bool (*moved)()) {
  PlayMessage(nullptr, nullptr, Queued::kFlush);
  if (!moved()) PlayMessage(msgid::kVolumeLimit, nullptr, Queued::kKeep);
}

}  // namespace

void VolumeUp() {
  Step(RaiseVolume);
}

void VolumeDown() {
  Step(LowerVolume);
}
