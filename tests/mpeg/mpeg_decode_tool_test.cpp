// The mpeg-decode tool: what it writes is what the public interface decodes, raw or as WAV,
// and an input it cannot use is an error with a message.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "mpeg_test_util.h"

namespace mpegtest {
namespace {

struct ToolRun {
  int status;
  std::string errors;
};

// Runs the tool through the shell, so spaces in arguments separate them. The error file has the
// same name for each run and is emptied first, which keeps messages of an earlier run out of this
// one.
ToolRun RunTool(const std::string& arguments) {
  const std::string errors = WriteTemp("tool.err", {});
  const std::string command = std::string(MPEG_DECODE_TOOL) + " " + arguments + " 2>" + errors;
  const int status = std::system(command.c_str());
  const Bytes text = ReadFile(errors);
  // std::system returns a wait status, not the exit code. A run that did not exit normally becomes
  // -1, so it can't pass for success.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(text.begin(), text.end())};
}

// Writes the low byte first whatever the host's byte order: -2 is 0xFFFE and gives FE FF.
Bytes PcmBytes(const Pcm& pcm) {
  Bytes bytes;
  for (int16_t s : pcm) {
    bytes.push_back(static_cast<uint8_t>(s));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return bytes;
}

// Goes from the highest byte down, so 44 AC 00 00 gives 0xAC44 = 44100. The caller must make sure
// that at + size lies within the data.
uint32_t Le(const Bytes& b, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

class MpegDecodeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VectorsDir().empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
    in_ = VectorsDir() + "/l2-fl11.bit";
    // Emptying the output before each test keeps the result of an earlier one from being compared.
    out_ = WriteTemp("tool.out", {});
  }
  std::string in_, out_;
};

TEST_F(MpegDecodeTool, RawOutputIsThePublicInterfacesDecode) {
  const ToolRun run = RunTool(in_ + " " + out_);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.errors.find("layer 2, MPEG-1, 44100 Hz, 2 channels, 49 frames"), std::string::npos)
      << run.errors;
  EXPECT_EQ(ReadFile(out_), PcmBytes(DecodeFile(in_).pcm));
}

TEST_F(MpegDecodeTool, WavOutputWithStartAndEnd) {
  const ToolRun run = RunTool(in_ + " " + out_ + " --wav --start 500 --end -20000");
  EXPECT_EQ(run.status, 0) << run.errors;
  const Bytes wav = ReadFile(out_);
  // The fixed offsets below need the whole 44-byte header, so a shorter file must end the test
  // here.
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le(wav, 20, 2), 1u);  // PCM
  EXPECT_EQ(Le(wav, 22, 2), 2u);
  EXPECT_EQ(Le(wav, 24, 4), 44100u);
  EXPECT_EQ(Le(wav, 34, 2), 16u);
  EXPECT_EQ(Le(wav, 40, 4), wav.size() - 44);
  // The tool and the direct decode get the same start and end, so the data after the header must
  // match byte for byte.
  EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), PcmBytes(DecodeFile(in_, 500, -20000).pcm));
}

TEST_F(MpegDecodeTool, UnusableInputsFailWithAMessage) {
  ToolRun run = RunTool("/nonexistent/in.mp2 " + out_);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find("No such file or directory"), std::string::npos) << run.errors;

  const std::string text = "not audio at all\n";
  run = RunTool(WriteTemp("text.mp2", Bytes(text.begin(), text.end())) + " " + out_);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find("no MPEG audio frame"), std::string::npos) << run.errors;

  // The output path is left out, which must give the usage text.
  run = RunTool(in_);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find("usage"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace mpegtest
