// What the simulated sound device plays, heard on the PC's sound output as it plays (--play).
//
// The device never waits for the PC: converted frames go into a ring that a thread of its own
// hands to the sound server (PulseAudio), with silence while the ring is empty so that the
// server's buffer, and so the delay of what is heard, stays the same. The stream runs at the
// listener's 44100 Hz times the device's clock speed, so a faster clock is heard faster. A
// missing or stalled sound server costs the run its live sound, never its timing: the thread
// says so once on standard error and in the device log ("play"), and the run goes on.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// Starts the output of this process (a forked process starts its own); once per process.
void StartLiveSound(double speed);
// Interleaved stereo pairs at the listener's rate; dropped when the ring is full or there is
// no output.
void PushLiveSound(const std::vector<int16_t>& stereo);
// True when this build has a live output at all.
bool LiveSoundAvailable();

}  // namespace sim
