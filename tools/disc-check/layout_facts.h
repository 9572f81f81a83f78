// `disc-check --layout`: the device and disc layout the program uses, as JSON, so that tools
// in other languages (make-device, listen-report) take it from here instead of repeating it.
#pragma once

#include <cstdio>

void PrintLayoutJson(FILE* out);
