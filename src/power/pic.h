// The serial link to the power controller.
#pragma once

#include <atomic>
#include <cstdint>

int InitSerial();
// What the program sends the controller: the heartbeat, every second while it runs and once
// more before the hand-over.
constexpr unsigned char kHeartBeat = 8;
void PicSend(unsigned char code);
// Device time of the latest heartbeat sent, by whichever thread (0 before the first).
int64_t LastHeartBeatMicros();
int InitPic();
int StartHeartBeat();
// 1 once the controller has sent its first voltage report; written by the reader thread,
// read by the update, hence atomic.
extern std::atomic<int> PicReady;
