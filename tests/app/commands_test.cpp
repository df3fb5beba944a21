#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "common/db/url.h"
#include "tests/support/run_command.h"
#include "tests/support/test_env.h"

namespace velorin::app {
namespace {

class CommandsTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() { return cli_.env(); }
  test::CommandEnv cli_;
};

TEST_F(CommandsTest, InitDbTwicePrintsTheSameLine) {
  const std::string line =
      "Database and missing tables created/verified. Existing data was not dropped.\n";
  for (int i = 0; i < 2; ++i) {
    auto result = test::run_velorin({"init-db"}, env());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, line);
  }
  std::string log_text = test::read_file(cli_.storage() / "logs" / "application.log");
  EXPECT_NE(log_text.find("INFO Automatic database/table bootstrap completed."), std::string::npos);
}

TEST_F(CommandsTest, UnknownCommandsAndBadOptionsAreRefusedBeforeStartUp) {
  for (auto args : {std::vector<std::string>{"no-such-command"}, std::vector<std::string>{}}) {
    auto result = test::run_velorin(args, env());
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(result.err.empty() && result.out.empty());
  }
  // Refused before start-up: no log was opened.
  EXPECT_FALSE(std::filesystem::exists(cli_.storage() / "logs" / "application.log"));
}

TEST_F(CommandsTest, NonIntegerVariableStopsStartUp) {
  auto e = env();
  e["PORT"] = "80a";
  auto result = test::run_velorin({"init-db"}, e);
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("PORT must be a whole number"), std::string::npos) << result.err;
}

TEST_F(CommandsTest, ServerRefusesToStartAfterAFailedBootstrap) {
  auto e = env();
  test::admin_sql("CREATE USER IF NOT EXISTS 'velorin_probe'@'127.0.0.1' IDENTIFIED BY 'right'");
  db::Url url = db::Url::parse(test::server_url());
  e["DATABASE_URL"] = "mysql://velorin_probe:wrong@" + url.host + ":" + std::to_string(url.port) + "/velorin";
  auto result = test::run_velorin({"serve"}, e);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("Database login failed.", 0), 0u) << result.err;
  std::string log_text = test::read_file(cli_.storage() / "logs" / "application.log");
  EXPECT_NE(log_text.find("ERROR MySQL authentication failed."), std::string::npos) << log_text;
}

TEST_F(CommandsTest, AStopSignalEndsACommandWaitingForTheDatabase) {
  // A database address that accepts the connection and then never answers: start-up waits.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  auto e = env();
  e["DATABASE_URL"] = "mysql://velorin:x@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/velorin";

  int waiting = -1;
  auto result = test::run_velorin({"init-db"}, e, [&](pid_t pid) {
    waiting = ::accept(listener, nullptr, nullptr);  // the command is now inside start-up
    ::kill(pid, SIGTERM);
  });
  ::close(waiting);
  ::close(listener);
  EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
}

}  // namespace
}  // namespace velorin::app
