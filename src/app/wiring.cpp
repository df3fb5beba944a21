#include "app/wiring.h"

#include <iostream>

#include "app/core_routes.h"
#include "app/serve.h"
#include "model/bootstrap.h"

namespace velorin::app {

void register_routes(http::Router& router) { register_core_routes(router); }

void register_commands(cli::CommandSet& commands) {
  commands.add("serve", "Serve the web application on HOST:PORT", serve);
  commands.add("init-db", "Create the database, missing tables and columns", [](Context& context) {
    model::ensure_database_and_tables(context);
    std::cout << "Database and missing tables created/verified. Existing data was not dropped."
              << std::endl;
    return 0;
  });
}

}  // namespace velorin::app
