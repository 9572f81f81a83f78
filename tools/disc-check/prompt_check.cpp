// A prompt is judged by what the device's own decoder makes of it: fewer samples than the
// stream an encoder wrote holds is a prompt played wrongly, and the stream says why.
#include "prompt_check.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <set>

#include "disc_view.h"
#include "mpeg/mpeg.h"
#include "mpeg/tables.h"
#include "mpeg_scan.h"
#include "platform/oss.h"
#include "platform/sys.h"

namespace {

constexpr int kOneFrame = 512;  // asks the decoder for one frame per call, as the player does
constexpr int kAdpcmHeaderBytes = 4;

struct DevicePlay {
  long firstFrame = 0;
  int layer = 0, bitrateKbps = 0, sampleRate = 0;
  int frames = 0;
  long samples = 0;            // per channel, as the decoder made them
  int channelChangeFrame = 0;  // frame (from 1) where the channel count changed; 0 when none
  long samplesLostToChannelChanges = 0;  // a frame of another channel count overflows its block
};

// What the player gets from the file: the frames the decoder returns, one per call.
DevicePlay PlayOnDevice(const char* devicePath) {
  DevicePlay play;
  void* decoder = NewMPEG(devicePath, 0, -1);
  if (decoder == nullptr) return play;
  play.firstFrame = MPEGPosition(decoder);
  play.layer = MPEGLayer(decoder);
  play.bitrateKbps = MPEGBitrate(decoder);
  play.sampleRate = MPEGSampleRate(decoder);
  int channels = MPEGChannels(decoder);
  while (SampleBlock* block = DecodeMPEG(kOneFrame, decoder)) {
    ++play.frames;
    if (MPEGChannels(decoder) != channels) {
      if (play.channelChangeFrame == 0) play.channelChangeFrame = play.frames;
      if (block->length == 0)
        play.samplesLostToChannelChanges +=
            kSamplesPerFrame[MPEGVersion(decoder) - 1][MPEGLayer(decoder) - 1];
    }
    channels = MPEGChannels(decoder);
    play.samples += block->length / 2 / channels;
    FreeSampleBlock(block);
  }
  DeleteMPEG(decoder);
  return play;
}

std::string Kbps(int kbps) {
  return std::to_string(kbps) + " kbit/s";
}

long StreamSamples(const MpegScan& scan) {
  long samples = 0;
  for (const ScannedFrame& f : scan.frames) samples += f.samples;
  return samples;
}

// Why the device makes nothing of a stream an encoder wrote.
std::string WhySilent(const MpegScan& scan) {
  const ScannedFrame& first = scan.frames.front();
  if (first.version == 25)
    return "MPEG-2.5 (" + std::to_string(first.sampleRate) +
           " Hz): the device finds no frame in it (it takes MPEG-1 and MPEG-2 only): silent";
  if (scan.freeFormat)
    return "free format (no bit rate in the header): the device takes no such frame: silent";
  return "the device finds no frame in it: silent";
}

// Why the device plays less of a stream than an encoder wrote.
std::string WhyShort(const MpegScan& scan, const DevicePlay& play) {
  std::set<int> rates, bitrates;
  for (const ScannedFrame& f : scan.frames) {
    rates.insert(f.sampleRate);
    bitrates.insert(f.bitrateKbps);
  }
  const std::string played =
      std::to_string(play.frames) + " of " + std::to_string(scan.frames.size()) + " frames";
  if (play.firstFrame < scan.firstFrame)
    return "the bytes before the stream hold a false frame header at byte " +
           std::to_string(play.firstFrame) + ": the device locks onto it (Layer " +
           std::to_string(play.layer) + ", " + Kbps(play.bitrateKbps) + ") and plays " +
           std::to_string(play.frames) + " frames of the " + std::to_string(scan.frames.size()) +
           " the stream has";
  if (bitrates.size() > 1)
    return "the bit rate changes between frames (variable bit rate, " + Kbps(*bitrates.begin()) +
           " to " + Kbps(*bitrates.rbegin()) +
           "): the player decodes only the frames of the first bit rate (" +
           Kbps(play.bitrateKbps) + "), " + played + ": the prompt is cut up";
  if (rates.size() > 1)
    return "the sample rate changes between frames: the player decodes only the frames at " +
           std::to_string(play.sampleRate) + " Hz, " + played;
  return "the device plays only " + std::to_string(play.frames) + " of its " +
         std::to_string(scan.frames.size()) + " frames";
}

// What sounds slightly off in a stream the device plays whole.
void ReportBlemishes(const MpegScan& scan, const DevicePlay& play, const std::string& where,
                     DiscReport* report) {
  if (play.channelChangeFrame != 0) {
    report->Warning(where, "the channel count changes at frame " +
                               std::to_string(play.channelChangeFrame) +
                               ": the sound device is set anew in the middle of the prompt" +
                               std::string(play.samplesLostToChannelChanges > 0
                                               ? ", and the sound of that frame is dropped"
                                               : ""));
  }
  const ScannedFrame& first = scan.frames.front();
  if (!scan.infoTag.empty() && play.firstFrame == scan.firstFrame) {
    const int ms = first.samples * 1000 / first.sampleRate;
    report->Warning(where, "the first frame is an encoder's \"" + scan.infoTag +
                               "\" information frame (no sound): the device "
                               "plays it as " +
                               std::to_string(ms) + " ms of silence");
  }
}

}  // namespace

double CheckMpegPrompt(const char* devicePath, const std::string& where, DiscReport* report) {
  struct stat st;
  if (sys::Stat(devicePath, &st) == 0 && st.st_size > kScanLimitBytes) {
    report->Error(where, std::to_string(st.st_size) +
                             " bytes, beyond any prompt: not decoded; the device would search "
                             "or play it for a very long time");
    return 0;
  }
  // The device's decoder is the judge; the stream an encoder wrote only says why it falls short.
  const DevicePlay play = PlayOnDevice(devicePath);
  const double seconds =
      play.sampleRate > 0 ? static_cast<double>(play.samples) / play.sampleRate : 0;
  const MpegScan scan = ScanMpeg(HostPath(devicePath));
  if (scan.frames.empty()) {
    if (play.samples > 0) {
      report->Error(where,
                    "no MPEG audio stream in it, yet the device finds a frame header in it and "
                    "plays noise");
    } else {
      report->Error(where, "no MPEG audio frame in it: silent");
    }
    return seconds;
  }
  if (play.samples == 0) {
    report->Error(where, WhySilent(scan));
  } else if (play.samples + play.samplesLostToChannelChanges < StreamSamples(scan)) {
    report->Error(where, WhyShort(scan, play));
  } else {
    ReportBlemishes(scan, play, where, report);
  }
  return seconds;
}

double CheckAdpcmPrompt(const char* devicePath, const std::string& where, DiscReport* report) {
  const std::string host = HostPath(devicePath);
  FILE* file = std::fopen(host.c_str(), "rb");
  if (file == nullptr) {
    report->Error(where, "cannot be read: silent");
    return 0;
  }
  uint8_t header[kAdpcmHeaderBytes] = {};
  const size_t n = std::fread(header, 1, sizeof header, file);
  std::fclose(file);
  struct stat st;
  if (n < sizeof header || ::stat(host.c_str(), &st) != 0 || st.st_size == kAdpcmHeaderBytes) {
    report->Error(where, "no sound after the 4-byte header of a \".m\" file: silent");
    return 0;
  }
  const int rate = header[0] | (header[1] << 8);
  // Two samples a byte after the header, at the rate the sound device takes.
  const double samples = 2.0 * static_cast<double>(st.st_size - kAdpcmHeaderBytes);
  if (rate == 0) {
    report->Error(where,
                  "sample rate 0: the sound device keeps the rate of whatever it "
                  "played before");
    return 0;
  }
  if (rate < oss::kLowestRate || rate > oss::kHighestRate) {
    const int played = rate < oss::kLowestRate ? oss::kLowestRate : oss::kHighestRate;
    report->Error(where, "sample rate " + std::to_string(rate) + " Hz: the sound device takes " +
                             std::to_string(oss::kLowestRate) + " to " +
                             std::to_string(oss::kHighestRate) + " Hz and plays it at " +
                             std::to_string(played) + " Hz: wrong pitch");
  }
  const int played = rate < oss::kLowestRate   ? oss::kLowestRate
                     : rate > oss::kHighestRate ? oss::kHighestRate
                                                : rate;
  return samples / played;
}
