// Layer III frame decoding on hand-built frames: side information, the bit reservoir and its
// mirror, frames without their main data, and damaged frames.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "mpeg/layer3.h"
#include "mpeg/layer3_requantize.h"
#include "mpeg/layer3_stages.h"
#include "mpeg/mpeg.h"
#include "mpeg_test_util.h"

namespace mpegtest {
namespace {

// A decoder in the state ReadSamples leaves for a Layer III frame of the given format.
struct Layer3Decoder : BareDecoder {
  Layer3Decoder(int lsf, int stereo, int frameSize = 417) : BareDecoder(stereo, 1 << 16) {
    BuildPowerTable();
    d->layer = 3;
    d->lsf = lsf;
    d->mode = stereo ? 0 : 3;
    d->protectionBit = 1;
    d->frameSize = frameSize;
    d->mainDataSize = frameSize - 4 - SideInfoBytes(d);
  }
  // Side information from `side` (already built bits), main data `main`, then DecodeLayer3.
  void Decode(const Bytes& side, const Bytes& main) {
    std::memset(d->frameData, 0, sizeof d->frameData);
    std::memcpy(d->frameData, side.data(), side.size());
    std::memcpy(d->frameData + SideInfoBytes(d), main.data(), std::min<size_t>(main.size(), d->mainDataSize));
    d->bitPos = 0;
    DecodeLayer3(d);
  }
  int SamplesWritten() const { return d->outIndex - 2; }
};

// MPEG-1 mono side information: every granule empty (no scale factors, no Huffman data).
Bytes EmptySideInfo(int mainDataBegin, int windowSwitching = 0, int blockType = 0) {
  BitWriter w;
  w.Put(mainDataBegin, 9);
  w.Put(0, 5);  // private bits
  w.Put(0, 4);  // scfsi
  for (int gr = 0; gr < 2; ++gr) {
    w.Put(0, 12);   // part23Length
    w.Put(0, 9);    // bigValues
    w.Put(210, 8);  // globalGain
    w.Put(0, 4);
    w.Put(windowSwitching, 1);
    if (windowSwitching) {
      w.Put(blockType, 2);
      w.Put(0, 1);
      w.Put(0, 10);
      w.Put(0, 9);
    } else {
      w.Put(0, 15 + 4 + 3);
    }
    w.Put(0, 3);
  }
  return w.Take(17);
}

TEST(Layer3Frame, SideInformationSizes) {
  struct Case {
    int lsf, stereo, bits;
  };
  for (Case c : {Case{0, 0, 136}, Case{0, 1, 256}, Case{1, 0, 72}, Case{1, 1, 136}}) {
    for (int crc : {0, 1}) {
      Layer3Decoder dec(c.lsf, c.stereo);
      std::memset(dec.d->frameData, 0, sizeof dec.d->frameData);
      const int start = crc ? 16 : 0;
      dec.d->bitPos = start;
      EXPECT_EQ(c.lsf ? ReadSideInfoLsf(dec.d) : ReadSideInfo(dec.d), 1);
      EXPECT_EQ(dec.d->bitPos - start, c.bits) << c.lsf << " " << c.stereo;
      EXPECT_EQ(SideInfoBytes(dec.d) * 8, c.bits);
    }
  }
}

TEST(Layer3Frame, CrcWordDoesNotChangeTheSideInformation) {
  std::mt19937 random(3);
  for (int round = 0; round < 20; ++round) {
    Bytes bits(32);
    for (uint8_t& b : bits) b = static_cast<uint8_t>(random());
    bits[4] &= 0xFB;  // granule 0 channel 0 without window switching: the record stays valid
    Layer3Decoder plain(0, 1), crc(0, 1);
    std::memcpy(plain.d->frameData, bits.data(), 32);
    std::memcpy(crc.d->frameData + 2, bits.data(), 32);
    plain.d->bitPos = 0;
    crc.d->bitPos = 16;
    int a = ReadSideInfo(plain.d), b = ReadSideInfo(crc.d);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::memcmp(&plain.d->sideInfo, &crc.d->sideInfo, sizeof(SideInfo)), 0);
  }
}

TEST(Layer3Frame, ReservoirArithmetic) {
  struct Case {
    int fill, bitPos, mainDataBegin;
    int skip, alignedBitPos, fillAfter;  // fillAfter before this frame's main data is added
  };
  const Case cases[] = {
      {500, 3041, 100, 19, 3048, 500},              // byte 380 with one bit used: readBytes 381
      {500, 3040, 100, 20, 3040, 500},              // already aligned
      {4200, 8 * 4097, 0, 103, 8 * 1, 104},         // past byte 4096: back into the ring
      {4200, 8 * 4096, 0, 104, 8 * 4096, 4200},     // exactly at byte 4096: not moved
      {4100, 8 * 4096 + 1, 0, 3, 8 * 1, 4},         // one bit of byte 4096 used
      {300, 800, 250, -50, 800, 300},               // main data reaching back before the data held
  };
  for (const Case& c : cases) {
    Layer3Decoder dec(0, 0);
    dec.d->reservoirFill = c.fill;
    dec.d->reservoirBitPos = c.bitPos;
    dec.d->sideInfo.mainDataBegin = c.mainDataBegin;
    EXPECT_EQ(AlignReservoir(dec.d), c.skip) << c.fill << " " << c.bitPos;
    EXPECT_EQ(dec.d->reservoirBitPos, c.alignedBitPos) << c.fill << " " << c.bitPos;
    EXPECT_EQ(dec.d->reservoirFill, c.fillAfter + dec.d->mainDataSize) << c.fill << " " << c.bitPos;
  }
}

TEST(Layer3Frame, MainDataStraddlingTheRingsEndReadsStraightOn) {
  Layer3Decoder dec(0, 0);
  dec.d->reservoirWrite = 4090;
  dec.d->reservoirFill = 4090;
  dec.d->reservoirBitPos = 8 * 4090;
  dec.d->sideInfo.mainDataBegin = 0;
  Bytes pattern(dec.d->mainDataSize);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  std::memcpy(dec.d->frameData + 17, pattern.data(), pattern.size());
  dec.d->bitPos = 8 * 17;
  AppendMainData(dec.d);
  EXPECT_EQ(dec.d->reservoirWrite, (4090 + dec.d->mainDataSize) % 4096);
  EXPECT_EQ(AlignReservoir(dec.d), 0);
  for (size_t i = 0; i < pattern.size(); ++i) ASSERT_EQ(GetMainBits(dec.d, 8), pattern[i]) << i;
}

TEST(Layer3Frame, FirstFrameReachingBackGivesNoSamplesButKeepsItsData) {
  Layer3Decoder dec(0, 0);
  dec.Decode(EmptySideInfo(100), Bytes(396, 0));
  EXPECT_EQ(dec.SamplesWritten(), 0);
  EXPECT_EQ(dec.d->reservoirFill, 396);
  // The next frame begins in the data the first one left: it decodes.
  dec.Decode(EmptySideInfo(396), Bytes(396, 0));
  EXPECT_EQ(dec.SamplesWritten(), 1152);
}

TEST(Layer3Frame, SlotsPerFrame) {
  struct Case {
    int lsf, stereo, samples;
  };
  for (Case c : {Case{0, 0, 1152}, Case{0, 1, 2304}, Case{1, 0, 576}, Case{1, 1, 1152}}) {
    Layer3Decoder dec(c.lsf, c.stereo, 200);
    dec.Decode(Bytes(32, 0), Bytes(200, 0));  // all zero: main data begins right here
    EXPECT_EQ(dec.SamplesWritten(), c.samples) << c.lsf << " " << c.stereo;
  }
}

TEST(Layer3Frame, InvalidSideInformationKeepsTheMainData) {
  Layer3Decoder dec(0, 0);
  Bytes side = EmptySideInfo(0, 1, 0);  // window switching with block type 0
  std::memcpy(dec.d->frameData, side.data(), side.size());
  dec.d->bitPos = 0;
  EXPECT_EQ(ReadSideInfo(dec.d), 0);
  Layer3Decoder frame(0, 0);
  frame.Decode(side, Bytes(396, 0x55));
  EXPECT_EQ(frame.SamplesWritten(), 0);
  EXPECT_EQ(frame.d->reservoirFill, 396);
  EXPECT_EQ(frame.d->reservoir[0], 0x55);
  EXPECT_EQ(frame.d->reservoir[395], 0x55);
}

// Half rates: channel 1 is read with the intensity widths exactly when the mode extension has
// its intensity bit; channel 0 never is.
TEST(Layer3Frame, HalfRateIntensityChannelUsesItsOwnWidths) {
  struct Case {
    int modeExtension, ch, bits;
  };
  // scalefacCompress 359: intensity variant x = 179, widths 4 5 5 0 over 7 7 7 0 bands (98
  // bits); normal variant widths 4 2 1 3 over 6 5 5 5 bands (54 bits).
  for (Case c : {Case{1, 1, 98}, Case{3, 1, 98}, Case{0, 1, 54}, Case{2, 1, 54}, Case{1, 0, 54}}) {
    Layer3Decoder dec(1, 1);
    dec.d->modeExtension = c.modeExtension;
    dec.d->sideInfo.granule[c.ch][0] = GranuleInfo{};
    dec.d->sideInfo.granule[c.ch][0].scalefacCompress = 359;
    dec.d->reservoirBitPos = 0;
    ReadScaleFactorsLsf(dec.d, c.ch);
    EXPECT_EQ(dec.d->reservoirBitPos, c.bits) << c.modeExtension << " " << c.ch;
  }
}

// Random side information and main data, frame after frame, in every format: whatever the
// fields say, nothing is read or written outside the decoder's buffers (checked under the
// address sanitizer) and a frame writes at most its own samples.
TEST(Layer3Frame, DamagedFramesStayInsideTheirBuffers) {
  std::mt19937 random(11);
  for (int lsf = 0; lsf < 2; ++lsf)
    for (int mode = 0; mode < 4; ++mode) {
      Layer3Decoder dec(lsf, mode != 3, 1441);
      dec.d->mode = mode;
      dec.d->modeExtension = mode == 1 ? 3 : 0;
      for (int frame = 0; frame < 200; ++frame) {
        Bytes side(32), main(dec.d->mainDataSize);
        for (uint8_t& b : side) b = static_cast<uint8_t>(random());
        for (uint8_t& b : main) b = static_cast<uint8_t>(random());
        dec.d->outIndex = 2;
        dec.Decode(side, main);
        ASSERT_LE(dec.SamplesWritten(), (lsf ? 576 : 1152) * (mode != 3 ? 2 : 1));
        ASSERT_LT(dec.d->reservoirWrite, 4096);
      }
    }
}

// Compliance streams with bytes overwritten at random: decoded to the end without a fault.
TEST(Layer3Frame, DamagedStreamsDecode) {
  const std::string dir = VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "vectors missing: " << UPDATER_VECTORS_DIR;
  std::mt19937 random(5);
  for (const char* name : {"l3-compl", "l3-si", "l3-sin1k0db", "M2L3_noise", "l3-test46", "l3-he_mode"}) {
    Bytes bytes = ReadFile(dir + "/" + name + ".bit");
    for (int i = 0; i < 400; ++i) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    const std::string path = WriteTemp(std::string(name) + "-damaged.bit", bytes);
    const Decoded decoded = DecodeFile(path);
    EXPECT_TRUE(decoded.opened) << name;
  }
}

}  // namespace
}  // namespace mpegtest
