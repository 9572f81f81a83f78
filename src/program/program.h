// The program at the top of the house: it starts the services and runs the update; nothing
// below it calls up into it.
#pragma once

// Never returns: it ends with Exit or becomes the main application.
[[noreturn]] void UpdaterMain();
