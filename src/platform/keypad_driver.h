// The keypad driver's private request: its answer says whether the keypad may be used now
// (0) or the device is busy with something that must not be disturbed (non-zero).
#pragma once

namespace keypad_driver {
constexpr unsigned long kStatusRequest = 0x1234;
}  // namespace keypad_driver
