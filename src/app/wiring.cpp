#include "app/wiring.h"

#include <iostream>
#include <mutex>

#include "access/routes.h"
#include "api/commands.h"
#include "app/core_routes.h"
#include "app/serve.h"
#include "model/bootstrap.h"
#include "reporting/dashboard.h"
#include "scheduler/routes.h"
#include "scheduler/tasks.h"
#include "webhooks/deliveries.h"
#include "webhooks/routes.h"

namespace velorin::app {

namespace {
// Both entry points install the tick task (the server wires routes, the runner wires commands);
// once, before any tick can read it.
void install_webhook_task() {
  static std::once_flag once;
  std::call_once(once, [] {
    scheduler::tick_tasks().webhook_deliveries = [](Context& c, int batch) {
      return webhooks::process_webhook_deliveries(c, batch);
    };
  });
}
}  // namespace

void register_routes(http::Router& router) {
  access::install(router);
  // Navigation follows registration order: the dashboard comes first.
  reporting::register_dashboard_routes(router);
  register_core_routes(router);
  access::register_routes(router);
  scheduler::register_routes(router);
  webhooks::register_routes(router);
  install_webhook_task();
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
  scheduler::register_commands(commands);
  webhooks::register_commands(commands);
  install_webhook_task();
}

}  // namespace velorin::app
