#include "update/update.h"

#include "startup/startup.h"

// Not built yet: the update run comes with the update work. Until then the run only leaves
// the way every real run does, through the hand-over.
void RunUpdate() { HandOver(1); }
