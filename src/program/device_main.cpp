// The device program: no options, no environment, no configuration file.
#include "program/program.h"

int main() {
  UpdaterMain();
}
