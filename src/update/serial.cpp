// Serial number: from the disc's file or the device's flash, and its rewrite in place.
#include "update/serial.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/keys.h"
#include "layout/device_layout.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"

namespace {

constexpr size_t kLargestSerialFile = 65536;

// serial.dat, else serialonly.dat, read once through the disc's reader (checked on a device
// with keys) into `text`; false when neither can be had, or the disc is refused (then nothing
// is written).
bool ReadSerialFile(char (&text)[layout::kSerialTextBytes + 1]) {
  for (const char* path : {layout::kDiscSerialFile, layout::kDiscSerialOnlyFile}) {
    std::vector<uint8_t> bytes;
    DiscRead read = ReadDiscFile(path, kLargestSerialFile, &bytes);
    if (read == DiscRead::kRefused) return false;
    if (read != DiscRead::kRead) continue;
    size_t n = std::min(bytes.size(), layout::kSerialTextBytes);
    std::memcpy(text, bytes.data(), n);
    text[n] = '\0';
    return true;
  }
  return false;
}

// One number of the file from `field`: false when the text has a field there that does
// not begin with a number (a missing field, at the end of the text, reads as 0).
bool ParseField(const char* field, int32_t* value) {
  char* end = nullptr;
  *value = static_cast<int32_t>(std::strtol(field, &end, 10));
  if (end != field) return true;
  while (std::isspace(static_cast<unsigned char>(*field))) ++field;
  return *field == '\0';
}

// "FF-SSSS-TTTTT": two digits, a separator, four digits, a separator, the rest. The
// separators may be any character, digits too. False when the first number is missing or
// a field holds no number: such a file must not replace the device's own number.
bool ParseSerialText(char* text, SerialRecord* record) {
  size_t length = std::strlen(text);
  text[2] = '\0';
  text[7] = '\0';
  bool parsed = length > 0 && ParseField(text, &record->first);
  parsed = ParseField(length > 3 ? text + 3 : "", &record->second) && parsed;
  parsed = ParseField(length > 8 ? text + 8 : "", &record->third) && parsed;
  return parsed;
}

SerialHandling ReadSerialFromFlash(SerialRecord* record) {
  FILE* flash = sys::Fopen(layout::kBootLoaderPartition, "rb");
  if (flash == nullptr) {
    console::Printf("Erreur acces flash\n");
    return SerialHandling::kNone;
  }
  *record = {0, 0, 0};
  // A short read leaves the missing bytes zero.
  if (std::fseek(flash, layout::kSerialRecordOffset, SEEK_SET) == 0) {
    size_t ignored = std::fread(record, sizeof *record, 1, flash);
    (void)ignored;
  }
  std::fclose(flash);
  console::Printf("No Serial.Dat\n");
  return SerialHandling::kKeepDevice;
}

}  // namespace

SerialHandling ReadSerialNumber(SerialRecord* record) {
  char text[layout::kSerialTextBytes + 1] = {0};
  if (!ReadSerialFile(text)) return ReadSerialFromFlash(record);
  SerialRecord parsed = {0, 0, 0};
  if (!ParseSerialText(text, &parsed)) {
    console::Printf("Serial.dat invalide\n");
    return ReadSerialFromFlash(record);
  }
  *record = parsed;
  console::Printf("Serial.dat present\n");
  return SerialHandling::kFromDisc;
}

namespace {

// A failure is said as well as printed: a user who cannot see the console must not take
// silence for success.
void SayFailure(const char* line) {
  PlayMessage(msgid::kFlashError, nullptr, Queued::kKeep);
  console::Printf("%s", line);
}

}  // namespace

bool RewriteSerialNumber(const SerialRecord& record) {
  if (DiscRefused()) return false;
  WriteStep step;
  if (!step.Begun()) return false;  // the device is being handed over: nothing is written
  int flash = sys::Open(layout::kBootLoaderPartition, O_RDWR);
  if (flash < 0) {
    PlayMessage(msgid::kFlashError, nullptr, Queued::kKeep);
    console::Printf("Erreur ouverture de flash\n");
    return false;
  }
  std::vector<unsigned char> block(layout::kFlashBlockBytes);
  bool written = false;
  if (sys::Read(flash, block.data(), layout::kFlashBlockBytes) !=
      static_cast<ssize_t>(layout::kFlashBlockBytes)) {
    SayFailure("Lecture marche pas!\n");
  } else {
    std::memcpy(block.data() + layout::kSerialRecordOffset, &record, sizeof record);
    sys::Lseek(flash, 0, SEEK_SET);
    if (sys::Write(flash, block.data(), layout::kFlashBlockBytes) !=
        static_cast<ssize_t>(layout::kFlashBlockBytes))
      SayFailure("Ecriture marche pas!\n");
    else
      written = true;
  }
  sys::Sync();
  sys::Close(flash);  // on failure too: the descriptor is of no further use
  return written;
}

SerialHandling ObtainSerialNumber(SerialHandling serial, SerialRecord* record) {
  if (serial != SerialHandling::kFromDisc) return serial;
  PlayMessage(msgid::kSerialFour, nullptr, Queued::kKeep);
  int four = EnterNumber(4);
  PlayMessage(msgid::kSerialSix, nullptr, Queued::kKeep);
  int six = EnterNumber(6);
  // Not typed in whole: the device keeps its own number.
  if (six == -1) return SerialHandling::kKeepDevice;
  if (four != 0 && four != -1) record->second = four;
  record->third = six;
  return serial;
}
