// The super administrator's tenant list: create a tenant with its first administrator, suspend
// and resume tenants.
#pragma once

#include "common/http/router.h"

namespace velorin::access {

void register_tenant_routes(http::Router& router);

}  // namespace velorin::access
