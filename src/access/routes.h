// Wires the access layer: sessions and anti-forgery checks, page context and error pages, and
// the routes and commands of sign-in, tenants, notifications and appearance.
#pragma once

#include "common/cli/command_set.h"
#include "common/http/router.h"

namespace velorin::access {

// Installs the session layer and page context; call before any other subsystem's routes.
void install(http::Router& router);
void register_routes(http::Router& router);
void register_commands(cli::CommandSet& commands);

}  // namespace velorin::access
