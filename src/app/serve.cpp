#include "app/serve.h"

#include <csignal>
#include <iostream>
#include <thread>

#include "app/startup.h"
#include "app/wiring.h"
#include "common/http/server.h"
#include "common/log/log.h"
#include "scheduler/background.h"

namespace velorin::app {

namespace {
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int serve(Context& context) {
  if (!context.startup_error.empty()) {
    std::cerr << server_startup_message(context.startup_error) << std::endl;
    return 1;
  }
  const Config& config = context.config;

  http::Router router;
  register_routes(router);
  http::Server server(context, router);
  int port = server.bind(config.host, config.port);
  if (port < 0) {
    std::cerr << "Cannot listen on " << config.host << ":" << config.port
              << " (is another server using that port?)" << std::endl;
    return 1;
  }
  // Debug mode has no auto-reloader, so a debug server never runs the background scheduler.
  if (env::exactly_one("ENABLE_BACKGROUND_SCHEDULER", true) && !config.debug)
    scheduler::start_local_scheduler(context);

  std::thread waiter([&server] {
    sigset_t set = stop_signals();
    int signal = 0;
    sigwait(&set, &signal);
    server.stop();
  });
  waiter.detach();

  log::info("Serving on http://" + config.host + ":" + std::to_string(port));
  std::cout << "Velorin is serving on http://" << config.host << ":" << port
            << " (Ctrl-C stops it)" << std::endl;
  server.listen();
  log::info("Server stopped.");
  return 0;
}

}  // namespace velorin::app
