#include "input/volume_keys.h"

#include "audio/mixer.h"
#include "messages/message_ids.h"
#include "messages/messages.h"

namespace {

// At a limit the volume stays and the user hears why.
void Step(bool (*moved)()) {
  PlayMessage(nullptr, nullptr, 0);
  if (!moved()) PlayMessage(msgid::kVolumeLimit, nullptr, 1);
}

}  // namespace

void VolumeUp() {
  Step(RaiseVolume);
}

void VolumeDown() {
  Step(LowerVolume);
}
