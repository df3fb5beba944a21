// The server entry: refuses to start after a failed bootstrap, starts the background work, and
// serves HTTP until SIGINT or SIGTERM.
#pragma once

#include "common/config/context.h"

namespace velorin::app {

// Blocks SIGINT/SIGTERM in the calling thread, so every thread started afterwards inherits the
// mask and one waiter thread handles them. Call first thing in main.
void block_stop_signals();

int serve(Context& context);

}  // namespace velorin::app
