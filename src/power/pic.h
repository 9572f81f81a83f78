// The serial link to the power controller.
#pragma once

#include <atomic>

int InitSerial();
void PicSend(unsigned char code);
int InitPic();
int StartHeartBeat();
// 1 once the controller has sent its first voltage report; written by the reader thread,
// read by the update, hence atomic.
extern std::atomic<int> PicReady;
