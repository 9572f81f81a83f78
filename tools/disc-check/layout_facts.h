// `disc-check --layout`: the device and disc layout the program uses, as JSON, so that tools
// in other languages (make-device, make-disc, listen-report) take it from here instead of
// repeating it; the message-file rule of a set too, asked of the program's own function.
#pragma once

#include <cstdio>

void PrintLayoutJson(FILE* out);
