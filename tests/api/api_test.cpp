#include <gtest/gtest.h>

#include "access/notifications.h"
#include "common/api/api.h"
#include "common/db/transaction.h"
#include "tests/support/app_fixture.h"
#include "common/text/strings.h"
#include "model/rows.h"
#include "tests/support/run_command.h"
#include "tests/support/seed.h"

namespace velorin::api {
namespace {

class ApiTest : public test::AppTest {
 protected:
  void add_routes(http::Router& router) override {
    api_route(router, "POST", "/api/v1/echo", "notifications:read",
              [](http::Request& request, const ApiToken& token) {
                return http::Response::json(Json{{"tenant_id", token.tenant_id}, {"body", body(request)}});
              });
  }
  void SetUp() override {
    AppTest::SetUp();
    acme_ = test::add_tenant(context(), "acme");
    other_ = test::add_tenant(context(), "other");
  }
  std::string token(int64_t tenant, const std::string& scopes) {
    db::Transaction tx(context().db());
    std::string raw = generate_raw_token();
    store_token(tx, tenant, "test", raw, scopes);
    tx.commit();
    return raw;
  }
  httplib::Result get(const std::string& path, const std::string& authorization) {
    auto client = server_->client();
    return client->Get(path, {{"Authorization", authorization}});
  }
  void notify(const access::Notification& n, int count = 1) {
    db::Transaction tx(context().db());
    for (int i = 0; i < count; ++i) access::notify(tx, n);
    tx.commit();
  }
  int64_t acme_ = 0, other_ = 0;
};

TEST_F(ApiTest, TokensAreRandomAndStoredAsHashes) {
  std::string raw = generate_raw_token();
  EXPECT_EQ(raw.size(), 48u);
  EXPECT_EQ(raw.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(generate_raw_token(), raw);
  EXPECT_EQ(hash_token("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(all_scopes().size(), 19u);
}

TEST_F(ApiTest, EveryAuthenticationFailureGetsTheSameAnswer) {
  std::string good = token(acme_, "notifications:read");
  std::string spaced = token(acme_, "contacts:read, notifications:read");
  std::string write_only = token(acme_, "webhooks:write");
  int64_t suspended = test::add_tenant(context(), "sleepy", "suspended");
  std::string of_suspended = token(suspended, "notifications:read");
  std::string revoked = token(acme_, "notifications:read");
  {
    db::Transaction tx(context().db());
    tx.execute("UPDATE api_token SET active = 0 WHERE token_hash = ?", hash_token(revoked));
    tx.commit();
  }
  const std::string path = "/api/v1/notifications";
  EXPECT_EQ(get(path, "Bearer " + good)->status, 200);
  EXPECT_EQ(get(path, "Bearer   " + good + "  ")->status, 200);  // surrounding blanks trimmed
  for (const std::string& header : std::vector<std::string>{
           "bearer " + good, "Bearer", "Token " + good, "Bearer " + spaced, "Bearer " + write_only,
           "Bearer " + of_suspended, "Bearer " + revoked, "Bearer wrong", ""}) {
    auto res = get(path, header);
    EXPECT_EQ(res->status, 401) << header;
    EXPECT_EQ(res->body, R"({"error":"unauthorized_or_insufficient_scope"})") << header;
  }
  // Reactivating the tenant makes its token work again.
  db::Transaction tx(context().db());
  tx.execute("UPDATE tenant SET status = 'active' WHERE id = ?", suspended);
  tx.commit();
  EXPECT_EQ(get(path, "Bearer " + of_suspended)->status, 200);
}

TEST_F(ApiTest, ApiEndpointsIgnoreTheAntiForgeryCheckAndTheSession) {
  test::add_user(context(), acme_, "alice@acme.test", "tenant_admin");
  std::string raw = token(acme_, "notifications:read");
  // A bearer token alone is enough for a POST: no anti-forgery token is asked for.
  auto posted = server_->client()->Post("/api/v1/echo", {{"Authorization", "Bearer " + raw}},
                                        R"({"a": 1})", "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200);
  EXPECT_EQ(text::parse_json(posted->body).value(), (Json{{"tenant_id", acme_}, {"body", {{"a", 1}}}}));
  // A signed-in browser session is no credential here.
  auto browser = signed_in("alice@acme.test");
  auto refused = browser.post_raw("/api/v1/echo", {{"csrf_token", browser.csrf_token()}});
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, R"({"error":"unauthorized_or_insufficient_scope"})");
}

TEST_F(ApiTest, NotificationsListTheTokenTenantOnly) {
  notify({"Contact unsubscribed", "a@b.c", acme_, std::nullopt, "warning", "compliance", "/contacts"}, 3);
  notify({"Other tenant", "x", other_});
  notify({"New user feedback", "platform", std::nullopt});
  {
    db::Transaction tx(context().db());
    tx.execute("UPDATE system_notification SET read_at = UTC_TIMESTAMP() WHERE tenant_id = ? LIMIT 1", acme_);
    tx.commit();
  }
  std::string auth = "Bearer " + token(acme_, "notifications:read");
  auto all = Json::parse(get("/api/v1/notifications", auth)->body);
  ASSERT_EQ(all["data"].size(), 3u);
  const auto& item = all["data"][0];
  EXPECT_EQ(item["title"], "Contact unsubscribed");
  EXPECT_EQ(item["target_url"], "/contacts");
  std::string created = item["created_at"];
  EXPECT_EQ(created.size(), 19u);  // YYYY-MM-DDTHH:MM:SS, no zone suffix
  EXPECT_EQ(created[10], 'T');
  EXPECT_FALSE(all.contains("count"));

  EXPECT_EQ(Json::parse(get("/api/v1/notifications?unread=true", auth)->body)["data"].size(), 2u);
  EXPECT_EQ(Json::parse(get("/api/v1/notifications?limit=1", auth)->body)["data"].size(), 1u);
  EXPECT_EQ(Json::parse(get("/api/v1/notifications?limit=abc", auth)->body)["data"].size(), 3u);
}

TEST_F(ApiTest, LimitsAreCapped) {
  notify({"Many", "b", acme_}, 520);
  std::string auth = "Bearer " + token(acme_, "notifications:read");
  EXPECT_EQ(Json::parse(get("/api/v1/notifications?limit=1000", auth)->body)["data"].size(), 500u);
  EXPECT_EQ(Json::parse(get("/api/v1/notifications?limit=x", auth)->body)["data"].size(), 100u);
}

TEST(CreateApiToken, IssuesATokenOnce) {
  test::CommandEnv cli;
  auto env = cli.env();
  auto missing = test::run_velorin({"create-api-token", "42", "ci"}, env);
  EXPECT_NE(missing.status, 0);
  EXPECT_EQ(missing.err, "Tenant not found\n");
  EXPECT_NE(test::run_velorin({"create-api-token", "abc", "ci"}, env).status, 0);

  db::Connection c(db::Url::parse(cli.url()));
  {
    db::Pool pool(db::Url::parse(cli.url()));
    db::Transaction tx(pool);
    model::insert_row(tx, "tenant", {{"name", "A"}, {"slug", "a"}});
    tx.commit();
  }
  auto issued = test::run_velorin({"create-api-token", "1", "ci bot"}, env);
  ASSERT_EQ(issued.status, 0) << issued.err;
  const std::string prefix = "Save this token now; it will not be shown again:\n";
  ASSERT_EQ(issued.out.rfind(prefix, 0), 0u);
  std::string raw = issued.out.substr(prefix.size(), 48);
  auto row = c.query("SELECT name, scopes, token_hash, active FROM api_token");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].str("name"), "ci bot");
  EXPECT_EQ(row[0].str("token_hash"), hash_token(raw));
  EXPECT_EQ(row[0].str("scopes"), text::join(all_scopes(), ","));

  auto custom = test::run_velorin({"create-api-token", "1", "x", "contacts:read, bogus"}, env);
  EXPECT_EQ(custom.status, 0);
  EXPECT_EQ(c.query("SELECT scopes FROM api_token WHERE name = 'x'")[0].str("scopes"), "contacts:read, bogus");
}

}  // namespace
}  // namespace velorin::api
