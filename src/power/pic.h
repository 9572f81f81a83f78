// The serial link to the power controller.
#pragma once

int InitSerial();
void PicSend(unsigned char code);
int InitPic();
int StartHeartBeat();
extern volatile int PicReady;
