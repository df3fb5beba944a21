// velorin: `velorin serve` runs the web application; `velorin <command> [args]` runs one command.

#include <mysql.h>

#include <iostream>

#include "app/serve.h"
#include "app/startup.h"
#include "app/wiring.h"
#include "common/log/errors.h"
#include "common/log/log.h"

int main(int argc, char** argv) {
  using namespace velorin;
  mysql_library_init(0, nullptr, nullptr);

  CLI::App cli{"Velorin: multi-tenant business messaging", "velorin"};
  cli.require_subcommand(1, 1);
  cli::CommandSet commands(cli);
  app::register_commands(commands);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }

  std::unique_ptr<Context> context;
  try {
    context = app::start_up("/proc/self/exe");
  } catch (const std::exception& e) {
    std::cerr << "Start-up failed: " << e.what() << std::endl;
    return 2;
  }

  int status;
  try {
    status = commands.selected()(*context);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    status = 1;
  }
  log::close();
  return status;
}
