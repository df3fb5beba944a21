// Runs the built velorin program as an operator would, with extra environment variables, and
// captures its exit status and both outputs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace velorin::test {

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// `while_running`, when given, is called with the child's process id before waiting for it.
CommandResult run_velorin(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::function<void(pid_t)>& while_running = nullptr);

// A fresh database (velorin_t_<binary>_cli) and storage directory for commands run as separate
// processes, and the environment that points the program at them.
class CommandEnv {
 public:
  CommandEnv();
  std::map<std::string, std::string> env() const;
  CommandResult run(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& extra = {}) const;
  const std::string& url() const { return url_; }
  const std::filesystem::path& storage() const { return storage_.path(); }

 private:
  TempDir storage_;
  std::string url_;
};

}  // namespace velorin::test
