/*
 * Turns the bytes of a WAV recording into left and right samples; the header decides the format
 * flag alone, while the samples are decoded whatever it says, so a caller has to look at the flag
 * too.
 */
#include "recorded_sound.h"

#include <cstdint>
#include <cstring>

#include "device_folder.h"

namespace testsupport {
namespace {

uint32_t Le(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

RecordedSound ParseRecording(const std::string& wav) {
  RecordedSound sound;
  constexpr size_t kHeader = 44;
  if (wav.size() < kHeader) return sound;
  sound.floatStereo44100 = wav.compare(0, 4, "RIFF") == 0 && wav.compare(8, 8, "WAVEfmt ") == 0 &&
                           Le(wav, 20, 2) == 3 && Le(wav, 22, 2) == 2 && Le(wav, 24, 4) == 44100 &&
                           Le(wav, 34, 2) == 32 && wav.compare(36, 4, "data") == 0;
  // The samples run to the end of the string, not to the size the data chunk gives; a tail shorter
  // than one 8-byte frame is dropped.
  for (size_t at = kHeader; at + 8 <= wav.size(); at += 8) {
    float pair[2];
    std::memcpy(pair, wav.data() + at, sizeof pair);
    sound.left.push_back(pair[0] * 32768.0);
    sound.right.push_back(pair[1] * 32768.0);
  }
  return sound;
}

RecordedSound ReadRecording(const std::string& path) {
  return ParseRecording(ReadFile(path));
}

}  // namespace testsupport
