// The block copier: a source image onto a flash partition, 64 KiB at a time, each block
// followed by a heartbeat and a sync.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "messages/message_ids.h"
#include "messages/messages.h"
#include "messages/speech_wait.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "power/pic.h"
#include "trust/disc_trust.h"
#include "update/flash_copy.h"
#include "update/serial.h"
#include "update/sign_of_life.h"

namespace {

using Block = std::vector<unsigned char>;

// The partition's current first block; a source shorter than a block is padded with it.
// True when it holds the serial number.
bool ReadFirstBlock(int partition, Block& buffer) {
  ssize_t got = sys::Read(partition, buffer.data(), buffer.size());
  return got >= static_cast<ssize_t>(layout::kSerialRecordOffset + sizeof(SerialRecord));
}

void PutSerialNumber(Block& buffer, const SerialRecord& record) {
  std::memcpy(buffer.data() + layout::kSerialRecordOffset, &record, sizeof record);
}

void TakeSerialNumber(const Block& buffer, SerialRecord* record) {
  std::memcpy(record, buffer.data() + layout::kSerialRecordOffset, sizeof *record);
}

// A copy that cannot go on: said, and both descriptors closed.
bool GiveUp(int source, int partition, const char* line) {
  PlayMessage(msgid::kFlashError, nullptr, Queued::kFlush);
  console::Printf("%s", line);
  sys::ChDir("/");
  sys::Sync();
  sys::Close(source);
  sys::Close(partition);
  sys::Sleep(100000);
  return false;
}

void BlockWritten() {
  console::Printf("Writing correct\n");
  PicSend(kHeartBeat);
  console::Printf("HeartBeat 2!\n");
  console::Printf("On sync\n");
  sys::Sync();
  ShowSignOfLife();
}

// The bytes of the source still to come, when it knows them: the pre-flight read's count, or
// a regular file's size; -1 when unknown.
long long ExpectedBytes(int source, const ImageBlockCheck* check) {
  if (check != nullptr) return check->Bytes();
  struct stat st;
  if (sys::Fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

}  // namespace

bool CopyToFlash(int source, int partition, SerialHandling serial, SerialRecord* record,
                const ImageBlockCheck* check) {
  Block buffer(layout::kFlashBlockBytes, 0);
  // The first block pads a short image, so it is read whatever the handling. The device's
  // own number is taken from this read, not from the one at the start of the run: the record
  // may hold the disc's number (its keypad entry left), and a partition too short for a
  // whole record must refuse the write, where the first read gave zeros.
  bool serialRead = ReadFirstBlock(partition, buffer);
  if (serial == SerialHandling::kKeepDevice) {
    // Without the device's own number the image's bytes would replace it: nothing is written.
    if (!serialRead) return GiveUp(source, partition, "Lecture marche pas!\n");
    TakeSerialNumber(buffer, record);
  }
  const long long expected = ExpectedBytes(source, check);
  for (long index = 0;; ++index) {
    // A refused disc writes nothing more: the write stops at this block.
    if (DiscRefused()) return GiveUp(source, partition, "Disque refuse: ecriture arretee\n");
    ssize_t got = ReadFull(source, buffer.data(), buffer.size());
    // A damaged disc: nothing more may be written from it.
    if (got < 0) return GiveUp(source, partition, "erreur reading\n");
    // A read that ends before the image does is a read error: the buffer is partly old.
    const long long left = expected - static_cast<long long>(index) * layout::kFlashBlockBytes;
    if (expected >= 0 && got != static_cast<ssize_t>(std::clamp<long long>(left, 0, buffer.size())))
      return GiveUp(source, partition, "erreur reading (lecture courte)\n");
    // The drive served other bytes than the pre-flight read checked: not one is written.
    if (got > 0 && check != nullptr && !check->BlockMatches(index, buffer.data(), got)) {
      console::Printf("Bloc change depuis la verification: %ld\n", index);
      return GiveUp(source, partition, "erreur reading\n");
    }
    if (index == 0 && serial != SerialHandling::kNone) PutSerialNumber(buffer, *record);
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
  return true;
}
