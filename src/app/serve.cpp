#include "app/serve.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// Blocks SIGINT/SIGTERM in the calling thread before it starts any other, so every thread inherits
// the mask and one waiter thread handles them. Commands keep the default: a signal ends them.
void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The background thread may be inside a tick: leave without running static destructors under it.
[[noreturn]] void end_process() {
  log::close();
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}
}  // namespace

int serve(Context& context) {
  block_stop_signals();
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
  end_process();
}

}  // namespace velorin::app
