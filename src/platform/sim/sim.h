// The simulated device behind the platform seam.
//
// The simulator (sim/) fills a Config and calls Configure() before it starts the program;
// from then on every sys:: call of the program is answered here: absolute paths are mapped
// under the device folder, device files are models, time runs on one scalable clock and
// what happens goes to the JSON-lines device log. Each of these has a header of its own; this
// one brings them all in.
#pragma once

#include "platform/sim/clock.h"
#include "platform/sim/device_log.h"
#include "platform/sim/device_models.h"
#include "platform/sim/faults.h"
#include "platform/sim/options.h"
#include "platform/sim/paths.h"
#include "platform/sim/shared_state.h"
#include "platform/sim/threads.h"
