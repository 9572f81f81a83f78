// Serial number: from the disc's file or the device's flash, and its rewrite in place.
#include "update/serial.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/sys.h"

namespace {

constexpr size_t kBlock = 65536;
SerialRecord gSerial = {0, 0, 0};

FILE* OpenSerialFile() {
  FILE* file = sys::Fopen("/cdrom/serial.dat", "rt");
  if (file == nullptr) file = sys::Fopen("/cdrom/serialonly.dat", "rt");
  return file;
}

// "FF-SSSS-TTTTT": two digits, a separator, four digits, a separator, the rest.
void ParseSerialText(char* text) {
  text[2] = '\0';
  text[7] = '\0';
  gSerial.first = static_cast<int32_t>(std::strtol(text, nullptr, 10));
  gSerial.second = static_cast<int32_t>(std::strtol(text + 3, nullptr, 10));
  gSerial.third = static_cast<int32_t>(std::strtol(text + 8, nullptr, 10));
}

int ReadSerialFromFlash() {
  FILE* flash = sys::Fopen("/dev/flh0", "rb");
  if (flash == nullptr) {
    std::printf("Erreur acces flash\n");
    return 0;
  }
  gSerial = {0, 0, 0};
  // A short read leaves the missing bytes zero.
  if (std::fseek(flash, kSerialOffset, SEEK_SET) == 0) {
    size_t ignored = std::fread(&gSerial, sizeof gSerial, 1, flash);
    (void)ignored;
  }
  std::fclose(flash);
  std::printf("No Serial.Dat\n");
  return 2;
}

}  // namespace

SerialRecord& CurrentSerialRecord() { return gSerial; }

int ReadSerialNumber() {
  FILE* file = OpenSerialFile();
  if (file == nullptr) return ReadSerialFromFlash();
  char text[14] = {0};
  size_t n = std::fread(text, 1, 13, file);
  text[n] = '\0';
  std::fclose(file);
  ParseSerialText(text);
  std::printf("Serial.dat present\n");
  return 1;
}

int RewriteSerialNumber() {
  int flash = sys::Open("/dev/flh0", O_RDWR);
  if (flash < 0) {
    PlayMessage(msgid::kFlashError, nullptr, 1);
    std::printf("Erreur ouverture de flash\n");
    return 1;
  }
  std::vector<unsigned char> block(kBlock);
  int result = 1;
  if (sys::Read(flash, block.data(), kBlock) != static_cast<ssize_t>(kBlock)) {
    std::printf("Lecture marche pas!\n");
  } else {
    std::memcpy(block.data() + kSerialOffset, &gSerial, sizeof gSerial);
    sys::Lseek(flash, 0, SEEK_SET);
    if (sys::Write(flash, block.data(), kBlock) != static_cast<ssize_t>(kBlock))
      std::printf("Ecriture marche pas!\n");
    else
      result = 0;
  }
  sys::Sync();
  sys::Close(flash);  // on failure too: the descriptor is of no further use
  return result;
}
