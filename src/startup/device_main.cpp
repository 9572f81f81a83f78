// The device program: no options, no environment, no configuration file.
#include "startup/startup.h"

int main() { UpdaterMain(); }
