#include "power/pic.h"

// Not built yet: the power-controller link comes with the keypad and controller work.
volatile int PicReady = 0;
int InitSerial() { return -1; }
void PicSend(unsigned char) {}
int InitPic() { return -1; }
int StartHeartBeat() { return -1; }
