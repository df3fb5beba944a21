// The webhook endpoints of the tenant API (/api/v1/webhooks...) and the `process-webhooks`
// command. Registered once at start-up; handlers run on request threads, each with its own
// transaction.
#pragma once

#include "common/cli/command_set.h"
#include "common/http/router.h"

namespace velorin::webhooks {

void register_routes(http::Router& router);
void register_commands(cli::CommandSet& commands);

}  // namespace velorin::webhooks
