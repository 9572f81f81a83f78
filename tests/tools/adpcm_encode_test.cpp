// adpcm-encode: the code search against the device's decoder, the rate conversion, and the
// tool's handling of good and bad input.
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "adpcm_search.h"
#include "device_folder.h"
#include "gtest/gtest.h"
#include "resample.h"

namespace {

using Samples = std::vector<int16_t>;

// Sample i is the sine at time i / rate, from phase zero, so the same tone made at two rates lines
// up in time. The amplitude must stay within 32767, as the cast does not clamp.
Samples Tone(int rate, double hz, size_t n, double amplitude) {
  Samples s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
  return s;
}

// Speech-like test material: tones that come and go, a sharp attack, a noise burst.
Samples Material() {
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0, 2000);
  Samples s(22050);
  for (size_t i = 0; i < s.size(); ++i) {
    double t = i / 22050.0;
    // The first half second swells from 0 to 1 and back to 0, as the sine's argument goes from 0
    // to pi; at sample 11025 the level jumps straight to 1, which is the attack, and at 16000 it
    // falls to 0.2.
    double envelope = i < 11025 ? std::sin(M_PI * t * 2) : (i < 16000 ? 1.0 : 0.2);
    double v = envelope * (6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 1250 * t));
    if (i >= 16000 && i < 18000) v += noise(random);
    // The tones reach at most 9000, but normal noise has no bound, and casting a value outside 16
    // bits would be undefined.
    s[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return s;
}

// Lays out a 44-byte PCM header and the samples, which the caller has already interleaved. The
// RIFF size counts what follows its own field, hence 36 plus the body; 8-bit samples are stored
// unsigned, so -32768 becomes 0 and 0 becomes 128.
std::string WavFile(int rate, int channels, int bits, const Samples& data) {
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  std::string body;
  if (bits == 16)
    for (int16_t v : data) body += le(static_cast<uint16_t>(v), 2);
  else
    for (int16_t v : data) body += static_cast<char>((v >> 8) + 128);
  int frameBytes = channels * bits / 8;
  return "RIFF" + le(static_cast<uint32_t>(36 + body.size()), 4) + "WAVEfmt " + le(16, 4) +
         le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * frameBytes, 4) + le(frameBytes, 2) +
         le(bits, 2) + "data" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

struct ToolRun {
  int status;
  std::string out, err;
};

// The arguments go through the shell as they stand, so a caller quotes a path with spaces. The
// next run in the same folder overwrites both output files.
ToolRun Encode(const std::string& folder, const std::string& args) {
  std::string command = std::string(ADPCM_ENCODE_PATH) + " " + args + " >" + folder +
                        "/out.txt 2>" + folder + "/err.txt";
  int status = std::system(command.c_str());
  return {WEXITSTATUS(status), testsupport::ReadFile(folder + "/out.txt"),
          testsupport::ReadFile(folder + "/err.txt")};
}

TEST(ChooseAdpcmCodes, SearchDecodesCloserThanTheGreedyChoice) {
  Samples input = Material();
  // A beam of 1 serves as the greedy choice. Both results pass through packing and the device's
  // decoder, so the ratio measures what would be heard.
  double greedy = SnrDb(input, DeviceDecode(PackCodes(ChooseAdpcmCodes(input, 1))));
  double searched = SnrDb(input, DeviceDecode(PackCodes(ChooseAdpcmCodes(input, kDefaultBeam))));
  std::printf("greedy %.2f dB, searched %.2f dB\n", greedy, searched);
  EXPECT_GT(greedy, 10.0);
  EXPECT_GT(searched, greedy + 0.3);
}

TEST(ChooseAdpcmCodes, PackedCodesDecodeToTheSearchedSamples) {
  Samples input = Tone(22050, 440, 301, 8000);  // odd: the last byte is padded
  std::vector<uint8_t> codes = ChooseAdpcmCodes(input, 4);
  ASSERT_EQ(codes.size(), 301u);
  // Two codes share a byte, the earlier one in the high half: 301 codes need 151 bytes, and the
  // last low half is zero. The decoder is given no count, so it returns 302 samples.
  std::vector<uint8_t> packed = PackCodes(codes);
  ASSERT_EQ(packed.size(), 151u);
  EXPECT_EQ(packed[0] >> 4, codes[0]);
  EXPECT_EQ(packed[0] & 15, codes[1]);
  EXPECT_EQ(packed[150] & 15, 0);
  EXPECT_EQ(DeviceDecode(packed).size(), 302u);
}

TEST(Resample, KeepsAToneThroughARateChange) {
  for (auto [from, to] : {std::pair{44100, 22050}, std::pair{16000, 22050}, std::pair{48000, 22050}}) {
    // One second of input makes the expected length equal to the output rate. The reference is
    // computed at that rate directly, so a shift in time would lower the ratio just as noise
    // would.
    Samples out = Resample(Tone(from, 1000, static_cast<size_t>(from), 10000), from, to);
    ASSERT_EQ(out.size(), static_cast<size_t>(to)) << from;
    Samples ideal = Tone(to, 1000, out.size(), 10000);
    // Away from the ends, where the filter has the whole neighbourhood.
    Samples inner(out.begin() + 100, out.end() - 100), idealInner(ideal.begin() + 100, ideal.end() - 100);
    EXPECT_GT(SnrDb(idealInner, inner), 40.0) << from << " to " << to;
  }
}

class AdpcmEncodeTool : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = testsupport::MakeDeviceFolder(65536); }
  std::string folder_;
};

TEST_F(AdpcmEncodeTool, StereoWavBecomesA22050MessageFileAndTheSnrIsPrinted) {
  Samples stereo;
  for (int16_t v : Tone(44100, 300, 44100, 9000)) {
    stereo.push_back(v);
    stereo.push_back(static_cast<int16_t>(v / 2));
  }
  testsupport::WriteFile(folder_ + "/in.wav", WavFile(44100, 2, 16, stereo));
  ToolRun run = Encode(folder_, folder_ + "/in.wav " + folder_ + "/out.m");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("22050 samples at 22050 Hz (from 44100 Hz, stereo), round-trip SNR"),
            std::string::npos) << run.out;
  std::string m = testsupport::ReadFile(folder_ + "/out.m");
  // 22050 samples at two codes a byte make 11025 bytes after the four-byte head. The head begins
  // with 0x5622, which is 22050, low byte first; its length is passed because the string holds
  // NULs.
  ASSERT_EQ(m.size(), 4u + 22050 / 2);
  EXPECT_EQ(m.substr(0, 4), std::string("\x22\x56\x00\x00", 4));

  run = Encode(folder_, folder_ + "/in.wav " + folder_ + "/out16.m --rate 16000");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testsupport::ReadFile(folder_ + "/out16.m").substr(0, 2), "\x80\x3E");
}

// Whether a sound begins and ends gently: over its first and last millisecond (from the first
// and to the last sample above a whisper) it stays below a quarter of `level`.
bool EdgesAreQuiet(const Samples& s, int rate, int level) {
  const size_t ms = static_cast<size_t>(rate / 1000);
  size_t first = 0, last = s.size();
  while (first < s.size() && std::abs(s[first]) <= 64) ++first;
  while (last > first && std::abs(s[last - 1]) <= 64) --last;
  // Silence leaves first equal to last and fails here, as does a sound under two milliseconds; the
  // check also keeps both windows inside the vector. At 22050 Hz a window is 22 samples.
  if (last - first < 2 * ms) return false;
  auto loudest = [&](size_t from) {
    int peak = 0;
    for (size_t i = from; i < from + ms; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    return peak;
  };
  return loudest(first) < level / 4 && loudest(last - ms) < level / 4;
}

TEST_F(AdpcmEncodeTool, FadeMakesAPromptBeginAndEndNearZero) {
  struct Case {
    const char* name;
    Samples sound;
    int level;  // what the middle of the sound keeps
  };
  Samples fullScaleStart(6615);
  for (size_t i = 0; i < fullScaleStart.size(); ++i)  // a cosine: it starts at its peak
    fullScaleStart[i] = static_cast<int16_t>(std::lround(32767 * std::cos(2 * M_PI * 300 * i / 22050.0)));
  const Case cases[] = {
      {"dc-offset", Samples(6615, 20000), 20000},
      {"full-scale-start", fullScaleStart, 32767},
  };
  for (const Case& c : cases) {
    std::string in = folder_ + "/" + c.name + ".wav", out = folder_ + "/" + c.name + ".m";
    testsupport::WriteFile(in, WavFile(22050, 1, 16, c.sound));
    ToolRun plain = Encode(folder_, in + " " + out);
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::string m = testsupport::ReadFile(out);
    // The plain coding must fail the edge test, or the faded one passing would prove nothing. The
    // decoder takes codes only, hence the four bytes skipped.
    EXPECT_FALSE(EdgesAreQuiet(DeviceDecode(std::vector<uint8_t>(m.begin() + 4, m.end())), 22050, c.level))
        << c.name << ": the fixture starts or ends far from zero";

    ToolRun faded = Encode(folder_, in + " " + out + " --fade 5");
    ASSERT_EQ(faded.status, 0) << faded.err;
    m = testsupport::ReadFile(out);
    Samples decoded = DeviceDecode(std::vector<uint8_t>(m.begin() + 4, m.end()));
    EXPECT_TRUE(EdgesAreQuiet(decoded, 22050, c.level)) << c.name;
    int middle = 0;  // the fade touches the ends only
    // 1000 samples, about 45 ms, are left out at each end. The 6615 samples decode to 6616, so the
    // range is not empty; for the level 20000 the middle must exceed 18000.
    for (size_t i = 1000; i < decoded.size() - 1000; ++i) middle = std::max(middle, std::abs(static_cast<int>(decoded[i])));
    EXPECT_GT(middle, c.level * 9 / 10) << c.name;
  }
  ToolRun tooLong = Encode(folder_, folder_ + "/dc-offset.wav " + folder_ + "/x.m --fade 1000");
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_NE(tooLong.err.find("--fade takes"), std::string::npos) << tooLong.err;
}

TEST_F(AdpcmEncodeTool, BadInputIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::string contents;
    const char* says;
  };
  // The last row cuts an empty file after 36 bytes, the RIFF head of 12 and the format chunk of
  // 24, so the data chunk is absent rather than empty.
  const Case cases[] = {
      {"text", "hello, not a sound", "is not a WAV file"},
      {"eight-bit", WavFile(22050, 1, 8, Tone(22050, 440, 100, 5000)), "only 16-bit PCM"},
      {"empty", WavFile(22050, 1, 16, {}), "holds no samples"},
      {"no data chunk", WavFile(22050, 1, 16, {}).substr(0, 36), "no format or data chunk"},
  };
  for (const Case& c : cases) {
    std::string in = folder_ + "/" + c.name + ".wav";
    testsupport::WriteFile(in, c.contents);
    std::string out = folder_ + "/" + c.name + ".m";
    // One case name holds spaces, so both paths are quoted for the shell.
    ToolRun run = Encode(folder_, "'" + in + "' '" + out + "'");
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    EXPECT_FALSE(testsupport::Exists(out)) << c.name;
  }
  ToolRun missing = Encode(folder_, folder_ + "/none.wav " + folder_ + "/none.m");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
  ToolRun usage = Encode(folder_, folder_ + "/none.wav");
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage: adpcm-encode IN.wav OUT.m"), std::string::npos);
}

}  // namespace
