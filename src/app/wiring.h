// The one place that wires the subsystems together: their routes into the router and their
// commands into the command-line runner.
#pragma once

#include "common/cli/command_set.h"
#include "common/http/router.h"

namespace velorin::app {

void register_routes(http::Router& router);
void register_commands(cli::CommandSet& commands);

}  // namespace velorin::app
