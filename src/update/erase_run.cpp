// The erase run: the question, then the settings partition erased. The disc's erase.dat
// chose it; nothing else of the disc is read.
#include <fcntl.h>

#include <cstring>

#include "input/keys.h"
#include "layout/device_layout.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"
#include "update/closing_prompts.h"
#include "update/config.h"
#include "update/runs.h"

namespace {

constexpr int kEraseBytes = 128;

void ErasePartition3() {
  HoldClosingPrompts(nullptr);
  if (DiscRefused()) return;
  WriteStep step;
  if (!step.Begun()) return;  // the device is being handed over: nothing is erased
  int flash = sys::Open(layout::kSettingsPartition, O_RDWR);
  if (flash < 0) {
    PlayMessage(msgid::kFlashError, nullptr, Queued::kKeep);
    console::Printf("Erreur ouverture de flash\n");
    return;
  }
  // Erased flash reads as all ones: the settings the main application kept there are gone.
  unsigned char erased[kEraseBytes];
  std::memset(erased, 0xFF, sizeof erased);
  if (sys::Write(flash, erased, sizeof erased) != static_cast<ssize_t>(sizeof erased)) {
    // Silence here would pass for a done erase.
    PlayMessage(msgid::kFlashError, nullptr, Queued::kKeep);
    console::Printf("Ecriture marche pas!\n");
  }
  sys::Close(flash);
}

void ConfirmErase() {
  for (;;) {
    PlayMessage(msgid::kEraseQuestion, nullptr, Queued::kFlush);
    const int key = GetKey();
    if (AnswersNo(key)) {
      PlayMessage(msgid::kUpdateStops, nullptr, Queued::kFlush);
      return;
    }
    if (AnswersYes(key)) {
      PlayMessage(nullptr, nullptr, Queued::kFlush);
      ErasePartition3();
      return;
    }
    // Any other key: the question again, from its beginning.
  }
}

}  // namespace

void EraseRun(const UpdateConfig&) {
  ConfirmErase();
  // Back here only when the exec failed: the entry point tries once more, then ends.
  HandOver(1);
}
