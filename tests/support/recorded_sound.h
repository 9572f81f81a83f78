// The simulator's recording (--wav): a 44100 Hz stereo WAV file of 32-bit floats, read back in
// the device's 16-bit units (full scale 32768), so that tests compare it with what was played.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct RecordedSound {
  bool floatStereo44100 = false;  // the header says what the listener writes
  std::vector<double> left;
  std::vector<double> right;
  size_t Frames() const { return left.size(); }
};

// The file's bytes, header and all.
RecordedSound ParseRecording(const std::string& wav);
RecordedSound ReadRecording(const std::string& path);

}  // namespace testsupport
