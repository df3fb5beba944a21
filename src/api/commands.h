// The API subsystem's commands: create-api-token.
#pragma once

#include <string>

#include "common/cli/command_set.h"

namespace velorin::api {

void register_commands(cli::CommandSet& commands);

// Issues a token and prints it once; throws Failure("Tenant not found").
void create_api_token(Context& context, int64_t tenant_id, const std::string& name,
                      const std::string& scopes);

}  // namespace velorin::api
