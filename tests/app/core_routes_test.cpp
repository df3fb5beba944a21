#include <gtest/gtest.h>

#include "app/wiring.h"
#include "common/log/log.h"
#include "model/bootstrap.h"
#include "tests/support/test_env.h"

namespace velorin::app {
namespace {

http::Router make_router() {
  http::Router router;
  register_routes(router);
  return router;
}

class CoreRoutesTest : public ::testing::Test {
 protected:
  test::TestContext ctx_;
  http::Router router_ = make_router();
  test::TestServer server_{ctx_.context(), router_};
};

TEST_F(CoreRoutesTest, HealthAnswersOk) {
  auto res = server_.client()->Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"status":"ok","database":"connected"})");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
}

TEST_F(CoreRoutesTest, ApiDocumentationDownloadsWithoutSignIn) {
  auto res = server_.client()->Get("/documentation/api.pdf");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(res->get_header_value("Content-Disposition"),
            "attachment; filename=\"ZERITH_API_Documentation_v0_4_0.pdf\"");
  EXPECT_EQ(res->body.rfind("%PDF-", 0), 0u);
}

TEST_F(CoreRoutesTest, StaticFilesStayInsideTheStaticFolder) {
  auto css = server_.client()->Get("/static/css/app.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  for (const char* path : {"/static/../CMakeLists.txt", "/static/%2e%2e/CMakeLists.txt",
                           "/static/%252e%252e/CMakeLists.txt", "/static/.hidden", "/static/docs"})
    EXPECT_EQ(server_.client()->Get(path)->status, 404) << path;
}

// The database stops while the server runs, then comes back: /health follows without a restart.
TEST(Health, FollowsTheDatabaseDownAndBackUp) {
  test::TempDir logs;
  log::open(logs.path() / "application.log");
  test::PrivateMariaDb mariadb;
  Context context;
  context.config.resource_dir = test::source_dir();
  context.pool = std::make_unique<db::Pool>(db::Url::parse(mariadb.url("velorin")));
  model::ensure_database_and_tables(context);
  http::Router router = make_router();
  test::TestServer server(context, router);
  auto client = server.client();

  EXPECT_EQ(client->Get("/health")->status, 200);
  mariadb.stop();
  auto down = client->Get("/health");
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status, 503);
  EXPECT_EQ(down->body, R"({"status":"degraded","database":"unavailable"})");
  std::string text = test::read_file(logs.path() / "application.log");
  EXPECT_NE(text.find("ERROR Health check database probe failed\nTraceback"), std::string::npos) << text;
  EXPECT_EQ(down->body.find("mysql"), std::string::npos);

  mariadb.start();
  EXPECT_EQ(client->Get("/health")->status, 200);
  log::close();
}

}  // namespace
}  // namespace velorin::app
