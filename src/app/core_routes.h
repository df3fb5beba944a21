// The small routes that belong to no subsystem: "/", "/health", the documentation pages and the
// static files.
#pragma once

#include "common/http/router.h"

namespace velorin::app {

void register_core_routes(http::Router& router);

}  // namespace velorin::app
