// The serial link to the power controller.
#pragma once

#include <atomic>

int InitSerial();
// What the program sends the controller: the heartbeat, every second while it runs and once
// more before the hand-over.
constexpr unsigned char kHeartBeat = 8;
void PicSend(unsigned char code);
int InitPic();
int StartHeartBeat();
// 1 once the controller has sent its first voltage report; written by the reader thread,
// read by the update, hence atomic.
extern std::atomic<int> PicReady;
