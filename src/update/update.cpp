#include "update/update.h"

// Not built yet: the update run comes with the update work. Until then the run is empty and
// the entry point hands the device over at once.
void RunUpdate() {}
