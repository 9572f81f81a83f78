// Fuzz target of ".m" message files through the message player's reader: the input is the
// file, found on the disc, read through the disc's one reader and played by the player's own
// code (its 4-byte header and the ADPCM decoder). The player's file is compiled into this target so
// that its private steps run without the player thread; the audio queue and the message queue are
// stand-ins below. Checked beside the sanitizers: every byte after the header becomes two
// samples, and only the first block carries the start mark, all with the header's rate.
#include "messages/player.cpp"  // NOLINT: the private steps of the player are what is fuzzed

#include <cstdlib>

#include "fuzz_device.h"

namespace {

constexpr const char* kId = "msg001";
constexpr const char* kLanguage = "en-gb";
constexpr size_t kHeader = 4;

struct Played {
  long long bytes = 0;
  int blocks = 0;
  uint32_t expectedRate = 0;
};
Played gPlayed;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

void QueueAudioBlock(SampleBlock* block, uint32_t flags, int queue) {
  Check(block != nullptr && block->length > 0 && queue == kMessageAudioQueue);
  Check((flags & AUDIO_RATE_MASK) == gPlayed.expectedRate);
  Check(((flags & AUDIO_START) != 0) == (gPlayed.blocks == 0));
  gPlayed.bytes += block->length;
  ++gPlayed.blocks;
  FreeSampleBlock(block);
}

bool MessageGoing() { return true; }
// The player thread is not started here: nothing takes requests.
void InitMessageQueue() { std::abort(); }
// Nothing is held in memory here: the file on the disc is what is fuzzed.
const HeldPrompt* FindHeldMessage(const char*, const char*) { return nullptr; }
MessageRequest TakeRequest() { std::abort(); }
void MessageDone() { std::abort(); }
int PlayMessage(const char*, const char*, Queued) { std::abort(); }
// A device without keys (the fuzz device has no key folder): the disc's file is read whole
// through the program's own disc reader and played from memory, never checked against a
// manifest.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzdevice::Start();
  fuzzdevice::Clear();
  fuzzdevice::WriteFile(std::string("/cdrom/gener/") + kId + ".m", data, size);
  gPlayed = Played();
  if (size >= kHeader) gPlayed.expectedRate = data[0] | (data[1] << 8);

  PlayMessageFile(kId, kLanguage);
  const long long codes = size >= kHeader ? static_cast<long long>(size - kHeader) : 0;
  Check(gPlayed.bytes == 4 * codes);  // two 16-bit samples per byte
  return 0;
}
