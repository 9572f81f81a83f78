// The serial-number-only run: the disc's serialonly.dat chose it. The number read from the
// disc, completed on the keypad, is written into the boot loader's first block; nothing else
// of the device changes.
#include "messages/messages.h"
#include "platform/console.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"
#include "update/closing_prompts.h"
#include "update/config.h"
#include "update/run_steps.h"
#include "update/runs.h"
#include "update/serial.h"

namespace {

// True when the number was written, or the device keeps its own as the user chose.
bool WriteSerialNumber() {
  if (!WaitForController()) return false;
  SerialRecord record{};
  // A disc refused is refused before the first question.
  const SerialHandling serialFile = ReadSerialNumber(&record);
  if (DiscRefused()) return false;
  const SerialHandling serial = ObtainSerialNumber(serialFile, &record);
  if (DiscRefused()) return false;
  AnnounceWriting();
  HoldClosingPrompts(nullptr);
  if (DiscRefused()) return false;  // a prompt said so far, or one held, was not as signed
  if (serial != SerialHandling::kFromDisc) {
    console::Printf("Serial number kept\n");
    return true;
  }
  return RewriteSerialNumber(record);
}

}  // namespace

void SerialOnlyRun(const UpdateConfig&) {
  WriteSerialNumber();
  // Back here only when the exec failed: the entry point tries once more, then ends.
  HandOver(1);
}
