// Runs the built velorin program as an operator would, with extra environment variables, and
// captures its exit status and both outputs.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velorin::test {

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

CommandResult run_velorin(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {});

}  // namespace velorin::test
