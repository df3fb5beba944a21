#include "app/wiring.h"

#include <iostream>

#include "access/routes.h"
#include "api/commands.h"
#include "app/core_routes.h"
#include "app/serve.h"
#include "model/bootstrap.h"
#include "reporting/dashboard.h"

namespace velorin::app {

void register_routes(http::Router& router) {
  access::install(router);
  // Navigation follows registration order: the dashboard comes first.
  reporting::register_dashboard_routes(router);
  register_core_routes(router);
  access::register_routes(router);
}

void register_commands(cli::CommandSet& commands) {
  commands.add("serve", "Serve the web application on HOST:PORT", serve);
  commands.add("init-db", "Create the database, missing tables and columns", [](Context& context) {
    model::ensure_database_and_tables(context);
    std::cout << "Database and missing tables created/verified. Existing data was not dropped."
              << std::endl;
    return 0;
  });
  access::register_commands(commands);
  api::register_commands(commands);
}

}  // namespace velorin::app
