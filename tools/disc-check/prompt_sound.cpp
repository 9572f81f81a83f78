// The prompt's samples come from the device's own decoders, so what is measured is what the
// device will play, blemishes of a low-rate coding included.
#include "prompt_sound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "disc_view.h"
#include "mpeg/mpeg.h"
#include "platform/oss.h"
#include "report.h"
#include "sources/adpcm.h"
#include "wav_input.h"

#ifdef DISC_CHECK_LOUDNESS
#include <ebur128.h>
#endif

namespace {

constexpr int kOneFrame = 512;
// The sound codes begin after these four bytes. Only the first two are read here, as the sample
// rate.
constexpr int kAdpcmHeaderBytes = 4;
// The size of the lowest 16-bit value, so a sample of -32768 comes out as exactly 100 percent.
constexpr double kFullScale = 32768.0;

// The decoded prompt, interleaved when stereo.
struct Samples {
  // Left at zero, either of these makes Measure hand back a result that is not decoded.
  int rate = 0, channels = 0;
  std::vector<int16_t> values;
};

// A value's ramp: one step per 16-bit value written, both channels of a pair included.
EdgeOffset Edge(int value, const Samples& s) {
  // The rate times the channels is the number of values written in a second, so a value of 8000 at
  // 16000 Hz takes 0.5 s in mono and 0.25 s in stereo. The sign is kept in the value but not in
  // the time.
  return {value, static_cast<double>(std::abs(value)) / (static_cast<double>(s.rate) * s.channels)};
}

// All three kinds of input end here, so they are judged alike. The edges are worked out before the
// loudness meter is touched and are therefore filled in even when the meter is not built in or
// cannot be made.
PromptSound Measure(const Samples& s) {
  PromptSound sound;
  // This also guards the reads below: at least one whole frame exists, so v[0], v[n - 1] and the
  // stereo pairs lie inside the vector, and Edge does not divide by zero.
  if (s.rate <= 0 || s.channels <= 0 || s.values.size() < static_cast<size_t>(s.channels))
    return sound;
  sound.decoded = true;
  sound.rate = s.rate;
  sound.channels = s.channels;
  const int16_t* v = s.values.data();
  const size_t n = s.values.size();
  // As the join ramp takes them: a stereo pair by its average.
  const int first = s.channels == 2 && n >= 2 ? (v[0] + v[1]) / 2 : v[0];
  // The two samples are added as int, so a loud pair such as 30000 and 30000 does not overflow 16
  // bits before it is halved.
  const int last = s.channels == 2 && n >= 2 ? (v[n - 2] + v[n - 1]) / 2 : v[n - 1];
  sound.start = Edge(first, s);
  sound.end = Edge(last, s);
#ifdef DISC_CHECK_LOUDNESS
  ebur128_state* meter =
      ebur128_init(static_cast<unsigned>(s.channels), static_cast<unsigned long>(s.rate),
                   EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (meter == nullptr) return sound;
  // A mono prompt is heard from both sides (the simulator records it in both channels): it
  // counts as two, as BS.1770 counts a stereo pair of the same sound.
  if (s.channels == 1) ebur128_set_channel(meter, 0, EBUR128_DUAL_MONO);
  // Integrated loudness is a gated mean square over 400 ms blocks: a shorter prompt (a number
  // word) is measured repeated to fill one, which keeps its own mean square.
  const size_t frames = s.values.size() / static_cast<size_t>(s.channels);
  // 400 ms in frames: 3200 at 8000 Hz. A prompt of 2400 frames is fed twice, 4800 in all, while
  // one of 3200 or more goes in once. The loop ends because frames is at least 1.
  const size_t block = static_cast<size_t>(s.rate) * 4 / 10;
  size_t fed = 0;
  do {
    ebur128_add_frames_short(meter, v, frames);
    fed += frames;
  } while (fed < block);
  double lufs = 0;
  // For silence the library succeeds but gives minus infinity, so success alone is not enough: the
  // finite check leaves loudnessKnown false and keeps that value out of the median.
  if (ebur128_loudness_global(meter, &lufs) == EBUR128_SUCCESS && std::isfinite(lufs)) {
    sound.loudnessLufs = lufs;
    sound.loudnessKnown = true;
  }
  // The library gives the peak of each channel as a linear factor where 1.0 is full scale. The
  // loudest channel counts, and it is turned into decibels below: 0.5 becomes about -6.0.
  double peak = 0;
  for (int c = 0; c < s.channels; ++c) {
    double channelPeak = 0;
    if (ebur128_true_peak(meter, static_cast<unsigned>(c), &channelPeak) == EBUR128_SUCCESS)
      peak = std::max(peak, channelPeak);
  }
  // The logarithm of zero is avoided. Minus infinity stays below any limit and is printed as
  // "silent" or null.
  sound.truePeakDbtp = peak > 0 ? 20 * std::log10(peak) : -HUGE_VAL;
  // Set even when the loudness is unknown, which lets the printers tell a silent prompt from one
  // that was not measured.
  sound.measured = true;
  ebur128_destroy(&meter);
#endif
  return sound;
}

}  // namespace

PromptSound MeasureMpegPrompt(const char* devicePath) {
  Samples s;
  void* decoder = NewMPEG(devicePath, 0, -1);
  if (decoder == nullptr) return {};
  // Rate and channel count are read once, before the first block, and hold for the whole prompt.
  // Later frames are fitted to this channel count, since Measure takes a single layout.
  s.rate = MPEGSampleRate(decoder);
  s.channels = MPEGChannels(decoder);
  while (SampleBlock* block = DecodeMPEG(kOneFrame, decoder)) {
    const int16_t* v = block->Samples();
    // The block's length is in bytes, two for each 16-bit sample.
    const int count = block->length / 2;
    // A frame of the other channel count is taken into the first one's.
    if (MPEGChannels(decoder) == s.channels) {
      s.values.insert(s.values.end(), v, v + count);
    } else if (s.channels == 2) {
      // A mono frame in a stereo prompt: each sample is written twice, left and right, so the
      // values stay in pairs.
      for (int i = 0; i < count; ++i) s.values.insert(s.values.end(), {v[i], v[i]});
    } else {
      // A stereo frame in a mono prompt: each pair becomes its average, 100 and 300 giving 200.
      // The bound keeps v[i + 1] inside the block if the count is odd.
      for (int i = 0; i + 1 < count; i += 2)
        s.values.push_back(static_cast<int16_t>((v[i] + v[i + 1]) / 2));
    }
    FreeSampleBlock(block);
  }
  // The samples were copied into the vector, so the decoder can go before they are measured.
  DeleteMPEG(decoder);
  return Measure(s);
}

PromptSound MeasureAdpcmPrompt(const char* devicePath) {
  const std::string host = HostPath(devicePath);
  FILE* file = std::fopen(host.c_str(), "rb");
  if (file == nullptr) return {};
  std::vector<uint8_t> bytes;
  uint8_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  // A file with nothing after the header holds no codes. Past this point bytes[0] and bytes[1] can
  // be read.
  if (bytes.size() <= kAdpcmHeaderBytes) return {};
  Samples s;
  s.channels = 1;
  // The low byte comes first: 0x40 0x1F is 0x1F40, or 8000 Hz. The rate is then held to the range
  // of the sound device, so levels and ramp times are those of the rate it plays at.
  s.rate = std::clamp(bytes[0] | (bytes[1] << 8), oss::kLowestRate, oss::kHighestRate);
  // Zero is tested on the raw bytes, because the clamp above has already turned it into a playable
  // rate.
  if ((bytes[0] | (bytes[1] << 8)) == 0) return {};
  // The state is carried from code to code, so the file must be decoded from its first code and in
  // order.
  AdpcmState state{0, 0};
  s.values.reserve(2 * (bytes.size() - kAdpcmHeaderBytes));
  for (size_t i = kAdpcmHeaderBytes; i < bytes.size(); ++i) {
    // Each byte holds two codes, the high four bits first: 0xA3 gives code 10, then code 3.
    // Swapping these two lines would change the samples that follow as well.
    s.values.push_back(static_cast<int16_t>(DecodeAdpcmCode(&state, bytes[i] >> 4)));
    s.values.push_back(static_cast<int16_t>(DecodeAdpcmCode(&state, bytes[i] & 15)));
  }
  return Measure(s);
}

namespace {

// JSON has no way to write infinity or NaN, so these become null like a value that is not known.
std::string JsonNumber(bool known, double value) {
  char text[32];
  if (!known || !std::isfinite(value)) return "null";
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

PromptSound MeasureWav(const std::string& hostPath, std::string* error) {
  WavSound wav;
  if (!ReadWav(hostPath, &wav, error)) return {};
  Samples s;
  s.rate = wav.rate;
  s.channels = 1;
  // The samples are moved, not copied, so wav.mono must not be used after this.
  s.values = std::move(wav.mono);
  return Measure(s);
}

void PrintWavSoundJson(const PromptSound& sound, FILE* out) {
  std::fprintf(out, "{\"loudness_lufs\": %s, \"true_peak_dbtp\": %s}\n",
               JsonNumber(sound.measured && sound.loudnessKnown, sound.loudnessLufs).c_str(),
               JsonNumber(sound.measured, sound.truePeakDbtp).c_str());
}

namespace {

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Percent(int value) {
  // The sign is dropped: 8192 and -8192 both read "25% of full scale".
  return Fixed(100.0 * std::abs(value) / kFullScale, 0) + "% of full scale";
}

// The list is taken by value, so sorting leaves the caller's order alone. It must not be empty,
// which JudgePromptSound sees to. An even count averages the middle two: -23, -20, -18 and -16
// give -19.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

void JudgeEdge(const EdgeOffset& edge, bool start, const SoundLimits& limits,
               const std::string& where, DiscReport* report) {
  // Seconds are brought to the limit's milliseconds. A ramp of exactly the limit passes: with 10
  // ms at 8000 Hz mono, a value of 80 is accepted and 81 is flagged.
  if (edge.seconds * 1000 <= limits.edgeMs) return;
  report->Warning(
      where, std::string(start ? "starts" : "ends") + " at sample value " +
                 std::to_string(edge.value) + " (" + Percent(edge.value) + "): the join ramp " +
                 (start ? "brings it up from silence over " : "takes it down to silence over ") +
                 Fixed(edge.seconds, 3) + " s, heard as a thump" +
                 (start ? "" : ", and what follows is pushed off centre and may clip") +
                 " (more than " + Fixed(limits.edgeMs, 0) +
                 " ms); make-disc's fade mends it: make the prompt with make-disc, or fade the "
                 "recording " +
                 (start ? "in" : "out"));
}

}  // namespace

void JudgePromptSound(const SoundLimits& limits, DiscReport* report) {
  std::vector<double> levels;
  for (const auto& [file, sound] : report->promptSound)
    if (sound.loudnessKnown) levels.push_back(sound.loudnessLufs);
  // The zero for an empty list is only a filler: the median is used just for prompts of known
  // loudness, and then the list has at least one entry.
  const double median = levels.empty() ? 0 : Median(levels);
  for (const auto& [file, sound] : report->promptSound) {
    if (!sound.decoded) continue;
    // The distance counts both ways. With a median of -20 and a spread of 3, a prompt at -23
    // passes and one at -23.5 is reported as quieter.
    if (sound.loudnessKnown && std::fabs(sound.loudnessLufs - median) > limits.loudnessSpreadLu) {
      const double off = sound.loudnessLufs - median;
      report->Warning(
          file, "loudness " + Fixed(sound.loudnessLufs, 1) + " LUFS, " + Fixed(std::fabs(off), 1) +
                    " LU " + (off < 0 ? "quieter" : "louder") + " than the disc's median (" +
                    Fixed(median, 1) + " LUFS; more than " + Fixed(limits.loudnessSpreadLu, 1) +
                    " LU): the user hears a jump in level; make-disc --loudness "
                    "evens the prompts");
    }
    if (sound.measured && sound.truePeakDbtp > limits.truePeakDbtp)
      report->Warning(file, "true peak " + Fixed(sound.truePeakDbtp, 1) + " dBTP, above " +
                                Fixed(limits.truePeakDbtp, 1) +
                                " dBTP: the peaks between its samples clip in the device's "
                                "resampling and mixing; lower its level");
    // The edges need no loudness meter, so they are judged for every decoded prompt.
    JudgeEdge(sound.start, true, limits, file, report);
    JudgeEdge(sound.end, false, limits, file, report);
  }
}

namespace {

std::string Lufs(const PromptSound& sound) {
  return sound.loudnessKnown ? Fixed(sound.loudnessLufs, 1) + " LUFS" : "silent";
}

}  // namespace

void PrintPromptSoundText(const DiscReport& report, FILE* out) {
  if (report.promptSound.empty()) return;
  std::fprintf(out,
               "\nprompt sound (file: loudness, true peak, join ramp at its start and end):\n");
  for (const auto& [file, sound] : report.promptSound) {
    if (!sound.decoded) {
      std::fprintf(out, "  %s: no sound\n", file.c_str());
      continue;
    }
    const std::string peak = std::isfinite(sound.truePeakDbtp)
                                 ? Fixed(sound.truePeakDbtp, 1) + " dBTP"
                                 : std::string("silent");
    const std::string level = sound.measured
                                  ? Lufs(sound) + ", " + peak
                                  : std::string("loudness not measured (built without libebur128)");
    std::fprintf(out, "  %s: %s, ramp %.0f ms / %.0f ms\n", file.c_str(), level.c_str(),
                 sound.start.seconds * 1000, sound.end.seconds * 1000);
  }
}

void PrintPromptSoundJson(const DiscReport& report, FILE* out) {
  // The leading comma continues an object the caller has already begun, so at least one member
  // must stand before it.
  std::fprintf(out, ",\n \"prompt_sound\": {");
  const char* comma = "";
  for (const auto& [file, sound] : report.promptSound) {
    // A prompt that could not be decoded is listed too, with null levels and zeros for the rest,
    // so scripts find every file that was looked at.
    std::fprintf(out,
                 "%s\n  %s: {\"loudness_lufs\": %s, \"true_peak_dbtp\": %s, \"rate\": %d, "
                 "\"channels\": %d, \"edge_offset\": {\"start\": {\"value\": %d, \"seconds\": "
                 "%.4f}, \"end\": {\"value\": %d, \"seconds\": %.4f}}}",
                 comma, Json(file).c_str(),
                 JsonNumber(sound.measured && sound.loudnessKnown, sound.loudnessLufs).c_str(),
                 JsonNumber(sound.measured, sound.truePeakDbtp).c_str(), sound.rate, sound.channels,
                 sound.start.value, sound.start.seconds, sound.end.value, sound.end.seconds);
    comma = ",";
  }
  std::fprintf(out, "}");
}
