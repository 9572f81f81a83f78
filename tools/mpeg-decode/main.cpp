// mpeg-decode: decodes an MPEG audio file through the decoder's public interface, exactly as the
// message player does (NewMPEG, DecodeMPEG(512, ...) until null), into raw 16-bit little-endian
// interleaved PCM or a WAV file.
//
//   mpeg-decode IN OUT [--wav] [--start MS|-BYTES] [--end MS|-BYTES]
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mpeg/mpeg.h"

namespace {

// The names point into argv. Numbers go to NewMPEG unconverted: by the usage text, milliseconds
// when positive, bytes when negative.
struct Options {
  const char* in = nullptr;
  const char* out = nullptr;
  bool wav = false;
  bool help = false;
  long start = 0;
  long end = -1;
};

constexpr const char* kUsage = "usage: mpeg-decode IN OUT [--wav] [--start MS|-BYTES] [--end MS|-BYTES]\n";

// Takes a whole decimal number only: "250ms" stops at "ms", "" consumes nothing, and an
// out-of-range value sets errno, which must therefore be cleared first. `value` is overwritten
// even on failure.
bool ParseLong(const char* text, long* value) {
  char* rest = nullptr;
  errno = 0;
  *value = std::strtol(text, &rest, 10);
  return errno == 0 && rest != text && *rest == '\0';
}

// Help returns true at once, perhaps with no file names set, so the caller must look at `help`
// before using them.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return true;
    } else if (arg == "--wav") {
      o->wav = true;
    } else if (arg == "--start" || arg == "--end") {
      // The next argument is taken whatever it looks like, so the -4096 in "--start -4096" is read
      // as a number and not as an unknown option.
      if (i + 1 >= argc || !ParseLong(argv[++i], arg == "--start" ? &o->start : &o->end)) {
        std::fprintf(stderr, "mpeg-decode: %s needs a number\n", arg.c_str());
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "mpeg-decode: unknown option %s\n", arg.c_str());
      return false;
    } else if (o->in == nullptr) {
      o->in = argv[i];
    } else if (o->out == nullptr) {
      o->out = argv[i];
    } else {
      // A third name gets no message of its own; the caller prints the usage.
      return false;
    }
  }
  return o->in != nullptr && o->out != nullptr;
}

// Lowest byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// A 44-byte PCM WAV header for `dataBytes` of 16-bit samples.
void WriteWavHeader(FILE* out, int rate, int channels, uint32_t dataBytes) {
  // Bytes not listed start as zero. The 16 is the length of the format chunk and the 1 means PCM.
  unsigned char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                         'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
  // The RIFF size leaves out its own 8 bytes, so 44 - 8 = 36 header bytes count: 1000 bytes of
  // samples give 1036.
  Put32(h + 4, 36 + dataBytes);
  Put16(h + 22, static_cast<uint16_t>(channels));
  Put32(h + 24, static_cast<uint32_t>(rate));
  // Bytes per second, then bytes per sample frame: 44100 Hz stereo gives 176400 and 4.
  Put32(h + 28, static_cast<uint32_t>(rate * channels * 2));
  Put16(h + 32, static_cast<uint16_t>(channels * 2));
  Put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, dataBytes);
  // Lets the header be written a second time over the first; afterwards the position is 44, where
  // the samples begin.
  std::fseek(out, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, out);
}

// The samples are little-endian 16-bit already; written as they come.
bool WriteBlock(FILE* out, const SampleBlock* block) {
  // `length` counts bytes, not samples.
  const size_t bytes = static_cast<size_t>(block->length);
  return std::fwrite(block->Bytes(), 1, bytes, out) == bytes;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  if (o.help) {
    std::printf("%s", kUsage);
    return 0;
  }
  // Say why a file cannot be read before the decoder is asked for frames.
  if (FILE* probe = std::fopen(o.in, "rb")) {
    std::fclose(probe);
  } else {
    std::fprintf(stderr, "mpeg-decode: %s: %s\n", o.in, std::strerror(errno));
    return 1;
  }
  void* decoder = NewMPEG(o.in, o.start, o.end);
  if (decoder == nullptr) {
    std::fprintf(stderr, "mpeg-decode: %s: no MPEG audio frame to decode\n", o.in);
    return 1;
  }
  // Asked for now because the summary needs them after the decoder is deleted.
  const int layer = MPEGLayer(decoder);
  const int version = MPEGVersion(decoder);
  const int rate = MPEGSampleRate(decoder);
  const int channels = MPEGChannels(decoder);
  FILE* out = std::fopen(o.out, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "mpeg-decode: %s: %s\n", o.out, std::strerror(errno));
    DeleteMPEG(decoder);
    return 1;
  }
  // Holds the header's place with zero sizes; the total is known only after decoding, when it is
  // written again.
  if (o.wav) WriteWavHeader(out, rate, channels, 0);

  uint64_t dataBytes = 0;
  long blocks = 0;
  bool written = true;
  while (SampleBlock* block = DecodeMPEG(512, decoder)) {
    // After one failed write nothing more is written, but decoding runs on so that every block is
    // still freed.
    written = written && WriteBlock(out, block);
    dataBytes += static_cast<uint64_t>(block->length);
    ++blocks;
    FreeSampleBlock(block);
  }
  DeleteMPEG(decoder);
  if (o.wav) WriteWavHeader(out, rate, channels, static_cast<uint32_t>(dataBytes));
  // fclose writes out what is still buffered and can fail itself. It stands first so that the file
  // is closed even when `written` is already false.
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "mpeg-decode: %s: write failed\n", o.out);
    return 1;
  }
  std::fprintf(stderr, "layer %d, MPEG-%d, %d Hz, %d channel%s, %ld frames, %llu bytes\n", layer,
               version, rate, channels, channels == 1 ? "" : "s", blocks,
               static_cast<unsigned long long>(dataBytes));
  return 0;
}
