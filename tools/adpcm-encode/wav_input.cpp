/*
 * Loads the whole file into memory, finds the format and data chunks by offset, and turns the data
 * into mono samples. ReadWav tests the header, the chunks, the encoding, the channel count and the
 * rate in that order, and the first failure sets the error text and ends the call. The sample
 * vector is filled only after every test has passed.
 */
#include "wav_input.h"

#include <fstream>
#include <iterator>

namespace {

// Little-endian read: the bytes 0x22 0x56 give 0x5622, or 22050. Nothing is bounds-checked here,
// so the caller must know that `at + size` lies within the bytes.
uint32_t Le(const std::string& bytes, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

struct Chunks {
  size_t fmt = 0, fmtSize = 0, data = 0, dataSize = 0;
  bool haveFmt = false, haveData = false;
};

// Starts after the 12-byte RIFF header. If a chunk id appears twice, the later one wins.
Chunks FindChunks(const std::string& bytes) {
  Chunks c;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    std::string id = bytes.substr(at, 4);
    size_t size = Le(bytes, at + 4, 4);
    size_t body = at + 8;
    size_t available = std::min(size, bytes.size() - body);  // a cut file keeps what it has
    if (id == "fmt ") c = {body, available, c.data, c.dataSize, true, c.haveData};
    if (id == "data") c = {c.fmt, c.fmtSize, body, available, c.haveFmt, true};
    // Chunks are padded to an even length: one of 5 bytes moves `at` on by 8 + 6. The declared
    // size is used, so a cut chunk ends the loop.
    at = body + size + (size & 1);
  }
  return c;
}

// Needs a format chunk of at least 2 bytes, which ReadWav has checked by then. The extensible form
// needs 26, since its sub-format tag lies at offset 24.
bool IsPcm(const std::string& bytes, const Chunks& c) {
  uint32_t tag = Le(bytes, c.fmt, 2);
  if (tag == 1) return true;
  // WAVE_FORMAT_EXTENSIBLE whose sub-format is PCM.
  return tag == 0xFFFE && c.fmtSize >= 26 && Le(bytes, c.fmt + 24, 2) == 1;
}

}  // namespace

bool ReadWav(const std::string& path, WavSound* sound, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    *error = path + " is not a WAV file";
    return false;
  }
  Chunks c = FindChunks(bytes);
  if (!c.haveFmt || c.fmtSize < 16 || !c.haveData) {
    *error = path + " is not a WAV file (no format or data chunk)";
    return false;
  }
  int channels = static_cast<int>(Le(bytes, c.fmt + 2, 2));
  int bits = static_cast<int>(Le(bytes, c.fmt + 14, 2));
  if (!IsPcm(bytes, c) || bits != 16) {
    *error = path + ": only 16-bit PCM is taken (this file has " + std::to_string(bits) +
             "-bit samples" + (IsPcm(bytes, c) ? "" : ", not PCM") + ")";
    return false;
  }
  if (channels != 1 && channels != 2) {
    *error = path + ": only mono or stereo is taken, not " + std::to_string(channels) + " channels";
    return false;
  }
  sound->rate = static_cast<int>(Le(bytes, c.fmt + 4, 4));
  sound->channels = channels;
  // A rate of 2^31 or more turns negative in the cast and is refused here too.
  if (sound->rate <= 0) {
    *error = path + ": sample rate 0";
    return false;
  }
  // An incomplete last frame is dropped: 10 bytes of stereo give 2 frames.
  size_t frames = c.dataSize / (2 * static_cast<size_t>(channels));
  if (frames == 0) {
    *error = path + " holds no samples";
    return false;
  }
  sound->mono.resize(frames);
  for (size_t i = 0; i < frames; ++i) {
    size_t at = c.data + i * 2 * channels;
    int left = static_cast<int16_t>(Le(bytes, at, 2));
    int right = channels == 2 ? static_cast<int16_t>(Le(bytes, at + 2, 2)) : left;
    // The sum is taken in int, so two loud channels cannot overflow. For mono, `right` equals
    // `left` and the sample comes through unchanged.
    sound->mono[i] = static_cast<int16_t>((left + right) / 2);
  }
  return true;
}
