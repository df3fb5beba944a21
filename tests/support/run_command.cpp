#include "tests/support/run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/test_env.h"

extern char** environ;

namespace velorin::test {

CommandResult run_velorin(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::function<void(pid_t)>& while_running) {
  TempDir io;
  std::string out_path = (io.path() / "out").string(), err_path = (io.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argv_s{VELORIN_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    merged[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_s;
  for (const auto& [k, v] : merged) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, VELORIN_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot start velorin: ") + std::strerror(rc));
  if (while_running) while_running(pid);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);

  CommandResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

CommandEnv::CommandEnv() : url_(database_url("_cli")) {
  recreate_database("velorin_t_" + binary_name() + "_cli");
}

std::map<std::string, std::string> CommandEnv::env() const {
  return {{"DATABASE_URL", url_}, {"STORAGE_DIR", storage_.path().string()}, {"SECRET_KEY", "command-test-key"}};
}

CommandResult CommandEnv::run(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& extra) const {
  auto merged = env();
  for (const auto& [k, v] : extra) merged[k] = v;
  return run_velorin(args, merged);
}

}  // namespace velorin::test
