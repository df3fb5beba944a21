// Sign-in, sign-out and the command that creates a super administrator.
#pragma once

#include "common/cli/command_set.h"
#include "common/http/router.h"

namespace velorin::access {

void register_sign_in_routes(http::Router& router);
void register_sign_in_commands(cli::CommandSet& commands);

// The create-super-admin steps after the bootstrap; prints its line. Throws Failure with the
// refusal message.
void create_super_admin(Context& context);

}  // namespace velorin::access
