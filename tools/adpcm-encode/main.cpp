// adpcm-encode IN.wav OUT.m [--rate HZ] [--beam N] [--fade MS]
//
// Turns a 16-bit WAV file (any rate, mono or stereo) into a message file: mono at 22050 Hz
// unless told otherwise, coded so that the device's ADPCM decoder reproduces the input as
// closely as the format allows; --fade ramps the sound in and out over MS milliseconds, so that
// a prompt that starts or ends far from zero does not thump on the device. Prints the round-trip signal-to-noise ratio. On bad input
// it says why, writes nothing and ends with status 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adpcm_search.h"
#include "fade.h"
#include "resample.h"
#include "wav_input.h"

namespace {

struct Options {
  std::string in, out;
  int rate = 22050;
  int beam = kDefaultBeam;
  int fadeMs = 0;
  bool help = false;
};

const char* const kUsage = "usage: adpcm-encode IN.wav OUT.m [--rate HZ] [--beam N] [--fade MS]\n";

bool ParseNumber(const char* text, int low, int high, int* value) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

bool Parse(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return true;
    } else if (arg == "--rate" || arg == "--beam" || arg == "--fade") {
      if (i + 1 >= argc) return *error = arg + " needs a value", false;
      const char* value = argv[++i];
      if (arg == "--rate" && !ParseNumber(value, 4000, 48000, &o->rate))
        return *error = "--rate takes 4000 to 48000 Hz", false;
      if (arg == "--beam" && !ParseNumber(value, 1, 256, &o->beam))
        return *error = "--beam takes 1 to 256", false;
      if (arg == "--fade" && !ParseNumber(value, 0, kMaxFadeMs, &o->fadeMs))
        return *error = "--fade takes 0 to " + std::to_string(kMaxFadeMs) + " ms", false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return *error = "unknown option " + arg, false;
    } else if (o->in.empty()) {
      o->in = arg;
    } else if (o->out.empty()) {
      o->out = arg;
    } else {
      return *error = "unexpected argument " + arg, false;
    }
  }
  if (o->out.empty()) return *error = "IN.wav and OUT.m are needed", false;
  return true;
}

bool WriteMessageFile(const std::string& path, int rate, const std::vector<uint8_t>& packed) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const unsigned char header[4] = {static_cast<unsigned char>(rate & 0xFF),
                                   static_cast<unsigned char>(rate >> 8), 0, 0};
  bool ok = std::fwrite(header, 1, 4, out) == 4 &&
            std::fwrite(packed.data(), 1, packed.size(), out) == packed.size();
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!Parse(argc, argv, &options, &error)) {
    std::fprintf(stderr, "adpcm-encode: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::printf("%s", kUsage);
    return 0;
  }
  WavSound sound;
  if (!ReadWav(options.in, &sound, &error)) {
    std::fprintf(stderr, "adpcm-encode: %s\n", error.c_str());
    return 1;
  }
  std::vector<int16_t> target = Resample(sound.mono, sound.rate, options.rate);
  FadeInAndOut(&target, options.rate, options.fadeMs);
  std::vector<uint8_t> packed = PackCodes(ChooseAdpcmCodes(target, options.beam));
  if (!WriteMessageFile(options.out, options.rate, packed)) {
    std::fprintf(stderr, "adpcm-encode: cannot write %s\n", options.out.c_str());
    std::remove(options.out.c_str());
    return 1;
  }
  double snr = SnrDb(target, DeviceDecode(packed));
  std::printf("%s: %zu samples at %d Hz (from %d Hz, %s), round-trip SNR %.2f dB\n",
              options.out.c_str(), target.size(), options.rate, sound.rate,
              sound.channels == 2 ? "stereo" : "mono", snr);
  return 0;
}
