// Named commands of the command-line runner. Subsystems add their commands here; the runner
// parses the arguments (refusing unknown commands and out-of-range values before anything runs),
// performs start-up, then runs the chosen command. A command writes its report lines to standard
// output; throwing Failure stops it with the message on standard error and a non-zero status.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "common/config/context.h"

namespace velorin::cli {

using CommandRun = std::function<int(Context&)>;

class CommandSet {
 public:
  explicit CommandSet(CLI::App& app) : app_(app) {}

  // Registers a command; options are added to the returned sub-app by the caller.
  CLI::App* add(const std::string& name, const std::string& description, CommandRun run) {
    CLI::App* sub = app_.add_subcommand(name, description);
    sub->callback([this, run = std::move(run)] { selected_ = run; });
    return sub;
  }

  const CommandRun& selected() const { return selected_; }

 private:
  CLI::App& app_;
  CommandRun selected_;
};

}  // namespace velorin::cli
