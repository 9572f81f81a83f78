// The block copier: a source image onto a flash partition, 64 KiB at a time, each block
// followed by a heartbeat and a sync.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "messages/message_ids.h"
#include "messages/messages.h"
#include "messages/speech_wait.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "power/pic.h"
#include "update/firmware.h"
#include "update/serial.h"

namespace {

using Block = std::vector<unsigned char>;

// The partition's current first block; a source shorter than a block is padded with it.
// True when it holds the serial number.
bool ReadFirstBlock(int partition, Block& buffer) {
  ssize_t got = sys::Read(partition, buffer.data(), buffer.size());
  return got >= static_cast<ssize_t>(layout::kSerialRecordOffset + sizeof(SerialRecord));
}

void PutSerialNumber(Block& buffer) {
  std::memcpy(buffer.data() + layout::kSerialRecordOffset, &CurrentSerialRecord(), sizeof(SerialRecord));
}

void TakeSerialNumber(const Block& buffer) {
  std::memcpy(&CurrentSerialRecord(), buffer.data() + layout::kSerialRecordOffset, sizeof(SerialRecord));
}

// A copy that cannot go on: said, and both descriptors closed.
int GiveUp(int source, int partition, const char* line) {
  PlayMessage(msgid::kFlashError, nullptr, 0);
  console::Printf("%s", line);
  sys::ChDir("/");
  sys::Sync();
  sys::Close(source);
  sys::Close(partition);
  sys::Sleep(100000);
  return 0;
}

void BlockWritten() {
  console::Printf("Writing correct\n");
  PicSend(kHeartBeat);
  console::Printf("HeartBeat 2!\n");
  console::Printf("On sync\n");
  sys::Sync();
}

}  // namespace

int CopyToFlash(int source, int partition, int mode) {
  Block buffer(layout::kFlashBlockBytes, 0);
  bool serialRead = ReadFirstBlock(partition, buffer);
  if (mode == 2) {
    // Without the device's own number the image's bytes would replace it: nothing is written.
    if (!serialRead) return GiveUp(source, partition, "Lecture marche pas!\n");
    TakeSerialNumber(buffer);
  }
  for (long index = 0;; ++index) {
    ssize_t got = sys::Read(source, buffer.data(), buffer.size());
    // A damaged disc: nothing more may be written from it.
    if (got < 0) return GiveUp(source, partition, "erreur reading\n");
    if (index == 0 && mode != 0) PutSerialNumber(buffer);
    if (got == 0) break;
    sys::Lseek(partition, index * layout::kFlashBlockBytes, SEEK_SET);
    ssize_t written = sys::Write(partition, buffer.data(), buffer.size());
    if (written == 0) {
      // Nothing stored is a failed write, not the end of the image.
      console::Printf("Write marche pas\n");
      return GiveUp(source, partition, "erreur writing\n");
    }
    if (written != static_cast<ssize_t>(buffer.size()))
      return GiveUp(source, partition, "erreur writing\n");
    BlockWritten();
  }
  console::Printf("Block updated\n");
  WaitForClickQueue();
  return 1;
}
