// How each prompt will sound on the device, measured from what the device's own decoders make
// of it: integrated loudness and true peak (ITU-R BS.1770 through libebur128), and how far its
// first and last samples lie from zero, which the join ramp turns into a slow offset.
#pragma once

#include <cstdio>
#include <map>
#include <string>

struct DiscReport;

struct EdgeOffset {
  int value = 0;       // the first (or last) sample value; stereo: the pair's average
  double seconds = 0;  // how long the join ramp takes to bring it to or from zero
};

struct PromptSound {
  bool decoded = false;   // the decoder made samples of it
  bool measured = false;  // built with the loudness library
  double loudnessLufs = 0;
  bool loudnessKnown = false;  // false: silent (every block below the measure's -70 LUFS gate)
  double truePeakDbtp = 0;
  int rate = 0, channels = 0;
  EdgeOffset start, end;
};

struct SoundLimits {
  double loudnessSpreadLu = 3;  // a prompt further than this from the disc's median is flagged
  double truePeakDbtp = -1;     // a true peak above this is flagged
  double edgeMs = 10;           // a join ramp longer than this at a prompt's edge is flagged
};

// The sound of the prompt file at `devicePath` ("/cdrom/en-gb/upd005.mp3"), an MPEG stream
// or a ".m" file, as the device decodes it.
PromptSound MeasureMpegPrompt(const char* devicePath);
PromptSound MeasureAdpcmPrompt(const char* devicePath);
// A 16-bit WAV file on the PC (a sound before it is coded), mono as the device plays it; with
// a reason when it cannot be read. Printed as {"loudness_lufs", "true_peak_dbtp"}.
PromptSound MeasureWav(const std::string& hostPath, std::string* error);
void PrintWavSoundJson(const PromptSound& sound, FILE* out);
// What the sound of each file says about the disc: quiet or loud against the median of them
// all, a true peak that clips, an edge far from zero.
void JudgePromptSound(const SoundLimits& limits, DiscReport* report);
void PrintPromptSoundText(const DiscReport& report, FILE* out);
void PrintPromptSoundJson(const DiscReport& report, FILE* out);
