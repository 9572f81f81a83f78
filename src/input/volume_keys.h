// The volume keys: each first cuts off what is being said, then moves the volume a step, or
// says that it is at its limit.
#pragma once

void VolumeUp();
void VolumeDown();
