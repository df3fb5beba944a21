// The server entry: refuses to start after a failed bootstrap, starts the background work, and
// serves HTTP until SIGINT or SIGTERM, then ends the process.
#pragma once

#include "common/config/context.h"

namespace velorin::app {

int serve(Context& context);

}  // namespace velorin::app
