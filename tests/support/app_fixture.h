// A fixture serving the whole application (every subsystem's routes) on a fresh database.
#pragma once

#include <gtest/gtest.h>

#include "app/wiring.h"
#include "tests/support/seed.h"
#include "tests/support/test_env.h"
#include "tests/support/web_client.h"

namespace velorin::test {

class AppTest : public ::testing::Test {
 protected:
  // Extra routes a test adds before serving starts.
  virtual void add_routes(http::Router&) {}

  void SetUp() override {
    app::register_routes(router_);
    add_routes(router_);
    server_ = std::make_unique<TestServer>(ctx_.context(), router_);
  }

  WebClient web() { return WebClient(server_->port()); }
  WebClient signed_in(const std::string& email) {
    WebClient c = web();
    EXPECT_TRUE(c.sign_in(email, kPassword)) << email;
    return c;
  }
  Context& context() { return ctx_.context(); }

  TestContext ctx_;
  http::Router router_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace velorin::test
