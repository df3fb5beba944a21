// The dashboard: counts and the latest messages of the user's scope, computed on each request.
#pragma once

#include "access/users.h"
#include "common/http/router.h"

namespace velorin::reporting {

// The dashboard's variables (stats, recent, status_counts, channel_counts and their lists) for
// the user's scope.
Json dashboard_variables(db::Transaction& tx, const access::User& user);

void register_dashboard_routes(http::Router& router);

}  // namespace velorin::reporting
