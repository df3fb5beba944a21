#include <gtest/gtest.h>

#include "access/audit.h"
#include "access/guards.h"
#include "access/platform_settings.h"
#include "common/db/transaction.h"
#include "common/http/session.h"
#include "tests/support/app_fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/scoped_env.h"

namespace velorin::access {
namespace {

class SignInTest : public test::AppTest {
 protected:
  void add_routes(http::Router& router) override {
    // A record route guarded by tenant scope, and a session-guarded API path.
    router.get("/test/records/<int:tid>", login_required([](http::Request& r) {
                 tenant_guard(r, r.int_param("tid"));
                 return http::Response::text("record of tenant " + r.param("tid"));
               }));
    router.get("/api/v1/test-session", login_required([](http::Request&) { return http::Response::text("ok"); }));
  }
  void SetUp() override {
    AppTest::SetUp();
    acme_ = test::add_tenant(context(), "acme");
    other_ = test::add_tenant(context(), "other");
    admin_ = test::add_user(context(), std::nullopt, "root@example.com", role::kSuperAdmin);
    test::add_user(context(), acme_, "boss@acme.test", role::kTenantAdmin);
    viewer_ = test::add_user(context(), acme_, "viewer@acme.test", role::kViewer);
  }
  int64_t count_audit(const std::string& action) {
    db::Transaction tx(context().db());
    return tx.query("SELECT id FROM audit_log WHERE action = ?", action).size();
  }
  int64_t acme_ = 0, other_ = 0, admin_ = 0, viewer_ = 0;
};

TEST_F(SignInTest, AnonymousVisitorsAreSentToSignInOrRefusedUnderApi) {
  auto web = this->web();
  auto page = web.get("/tenants");
  EXPECT_EQ(page->status, 302);
  EXPECT_EQ(page->get_header_value("Location"), "/login?next=/tenants");
  auto docs = web.get("/documentation");
  EXPECT_EQ(docs->get_header_value("Location"), "/login?next=/documentation");
  EXPECT_EQ(web.get("/")->get_header_value("Location"), "/login");
  auto api = web.get("/api/v1/test-session");
  EXPECT_EQ(api->status, 401);
  EXPECT_EQ(api->body, R"({"error":"authentication_required"})");
  EXPECT_EQ(web.get("/login")->status, 200);
}

TEST_F(SignInTest, RolesGuardTheTenantPages) {
  auto viewer = signed_in("viewer@acme.test");
  EXPECT_EQ(viewer.get("/tenants")->status, 403);
  EXPECT_EQ(viewer.post("/tenants", {{"name", "X"}})->status, 403);
  EXPECT_EQ(viewer.post("/tenants/1/status")->status, 403);
  EXPECT_EQ(viewer.get("/dashboard")->status, 200);
  EXPECT_EQ(viewer.get("/")->get_header_value("Location"), "/dashboard");
  auto root = signed_in("root@example.com");
  EXPECT_EQ(root.get("/tenants")->status, 200);
}

TEST_F(SignInTest, RecordsOfAnotherTenantAreAbsent) {
  auto boss = signed_in("boss@acme.test");
  EXPECT_EQ(boss.get("/test/records/" + std::to_string(acme_))->status, 200);
  EXPECT_EQ(boss.get("/test/records/" + std::to_string(other_))->status, 404);
  auto root = signed_in("root@example.com");
  EXPECT_EQ(root.get("/test/records/" + std::to_string(other_))->status, 200);
}

TEST_F(SignInTest, StateChangingRequestsNeedTheSessionToken) {
  auto web = this->web();
  EXPECT_EQ(web.post_raw("/login", {{"email", "root@example.com"}, {"password", test::kPassword}})->status, 400);
  EXPECT_EQ(web.post_raw("/login", {{"email", "root@example.com"}, {"password", test::kPassword},
                                    {"csrf_token", "forged"}})->status, 400);
  // The token of another session does not fit either.
  auto other = this->web();
  std::string foreign = other.csrf_token();
  EXPECT_EQ(web.post_raw("/login", {{"email", "root@example.com"}, {"password", test::kPassword},
                                    {"csrf_token", foreign}})->status, 400);
  EXPECT_EQ(count_audit("login"), 0);
  EXPECT_TRUE(web.sign_in("root@example.com", test::kPassword));
}

TEST_F(SignInTest, SignInNormalisesTheEmailAndRenewsTheSession) {
  auto web = this->web();
  std::string before = web.csrf_token();
  ASSERT_TRUE(web.sign_in("  ROOT@Example.COM ", test::kPassword));
  EXPECT_NE(web.csrf_token(), before);  // a session fixed before sign-in does not survive it
  db::Transaction tx(context().db());
  auto row = tx.query_one("SELECT user_id, tenant_id, detail FROM audit_log WHERE action = 'login'");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->integer("user_id"), admin_);
  EXPECT_TRUE(row->is_null("tenant_id"));
  EXPECT_EQ(row->str("detail"), "Successful login");
}

TEST_F(SignInTest, EveryFailureGetsTheSameAnswer) {
  test::add_user(context(), acme_, "gone@acme.test", role::kViewer, /*active=*/false);
  for (auto [email, password] : {std::pair{"nobody@acme.test", test::kPassword},
                                 std::pair{"viewer@acme.test", "wrong password"},
                                 std::pair{"gone@acme.test", test::kPassword}}) {
    auto web = this->web();
    auto res = web.post("/login", {{"email", email}, {"password", password}});
    EXPECT_EQ(res->status, 200) << email;
    EXPECT_NE(res->body.find("Invalid email or password."), std::string::npos) << email;
  }
  EXPECT_EQ(count_audit("login"), 0);
}

TEST_F(SignInTest, DeactivatedOrDeletedUsersLoseTheirSession) {
  auto viewer = signed_in("viewer@acme.test");
  {
    db::Transaction tx(context().db());
    tx.execute("UPDATE `user` SET active = 0 WHERE id = ?", viewer_);
    tx.commit();
  }
  auto res = viewer.get("/dashboard");
  EXPECT_EQ(res->status, 302);
  EXPECT_NE(viewer.last_set_cookie().find("Max-Age=0"), std::string::npos);  // session cleared

  int64_t temp = test::add_user(context(), acme_, "temp@acme.test", role::kViewer);
  auto temp_web = signed_in("temp@acme.test");
  {
    db::Transaction tx(context().db());
    tx.execute("DELETE FROM audit_log WHERE user_id = ?", temp);
    tx.execute("DELETE FROM `user` WHERE id = ?", temp);
    tx.commit();
  }
  EXPECT_EQ(temp_web.get("/dashboard")->status, 302);
}

TEST_F(SignInTest, ForgedCookiesAreIgnored) {
  auto web = this->web();
  Json forged = {{"user_id", admin_}};
  web.set_cookie(http::kSessionCookie, http::encode_session_cookie(forged, "not-the-key"));
  EXPECT_EQ(web.get("/dashboard")->status, 302);
  // Signed with the right key, the same cookie would be honoured: the signature is what protects it.
  web.set_cookie(http::kSessionCookie, http::encode_session_cookie(forged, context().config.secret_key));
  EXPECT_EQ(web.get("/dashboard")->status, 200);
}

TEST_F(SignInTest, SessionCookieAttributes) {
  auto web = this->web();
  web.get("/login");
  const std::string& header = web.last_set_cookie();
  EXPECT_NE(header.find("HttpOnly"), std::string::npos);
  EXPECT_NE(header.find("SameSite=Lax"), std::string::npos);
  EXPECT_NE(header.find("Path=/"), std::string::npos);
  EXPECT_EQ(header.find("Secure"), std::string::npos);
}

TEST_F(SignInTest, SignOutIsAuditedAndEndsTheSession) {
  auto viewer = signed_in("viewer@acme.test");
  auto res = viewer.post("/logout");
  EXPECT_EQ(res->get_header_value("Location"), "/login");
  EXPECT_EQ(viewer.get("/dashboard")->status, 302);
  db::Transaction tx(context().db());
  auto row = tx.query_one("SELECT user_id, tenant_id, detail FROM audit_log WHERE action = 'logout'");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->integer("user_id"), viewer_);
  EXPECT_EQ(row->integer("tenant_id"), acme_);
  EXPECT_EQ(row->str("detail"), "User logged out");
}

TEST_F(SignInTest, AuditCutsDetailAndTakesTheTenantFromTheActor) {
  db::Transaction tx(context().db());
  audit(tx, Actor{}, "command_action", std::string(5000, 'x'));
  audit(tx, Actor{viewer_, acme_}, "user_action");
  audit(tx, Actor{viewer_, acme_}, "explicit", "", other_);
  auto rows = tx.query("SELECT action, user_id, tenant_id, CHAR_LENGTH(detail) AS len FROM audit_log ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].is_null("user_id"));
  EXPECT_TRUE(rows[0].is_null("tenant_id"));
  EXPECT_EQ(rows[0].integer("len"), 4000);
  EXPECT_EQ(rows[1].integer("tenant_id"), acme_);
  EXPECT_EQ(rows[2].integer("tenant_id"), other_);
  tx.rollback();
}

TEST_F(SignInTest, PlatformSettingsAndFlags) {
  db::Transaction tx(context().db());
  EXPECT_EQ(platform_setting(tx, "missing"), "0");
  EXPECT_FALSE(platform_flag(tx, "missing"));
  EXPECT_TRUE(platform_flag(tx, "missing", true));
  set_platform_setting(tx, "sender_rotation_enabled", " YeS ");
  EXPECT_TRUE(platform_flag(tx, "sender_rotation_enabled"));
  set_platform_setting(tx, "sender_rotation_enabled", "0");
  EXPECT_FALSE(platform_flag(tx, "sender_rotation_enabled", true));
  EXPECT_EQ(tx.query("SELECT id FROM platform_setting").size(), 1u);
}

TEST(CreateSuperAdmin, HasThreeOutcomes) {
  test::CommandEnv cli;
  auto env = cli.env();
  env["BOOTSTRAP_ADMIN_EMAIL"] = " Admin@Example.com ";
  env["BOOTSTRAP_ADMIN_PASSWORD"] = "elevenchars";
  auto short_password = test::run_velorin({"create-super-admin"}, env);
  EXPECT_NE(short_password.status, 0);
  EXPECT_EQ(short_password.err, "Set BOOTSTRAP_ADMIN_EMAIL and BOOTSTRAP_ADMIN_PASSWORD (12+ chars) in .env\n");

  env["BOOTSTRAP_ADMIN_PASSWORD"] = "twelve-chars";
  auto created = test::run_velorin({"create-super-admin"}, env);
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "Super Admin created.\n");
  auto again = test::run_velorin({"create-super-admin"}, env);
  EXPECT_NE(again.status, 0);
  EXPECT_EQ(again.err, "That email already exists\n");

  db::Connection c(db::Url::parse(cli.url()));
  auto users = c.query("SELECT email, role, tenant_id, full_name FROM `user`");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].str("email"), "admin@example.com");
  EXPECT_EQ(users[0].str("role"), "super_admin");
  EXPECT_EQ(users[0].str("full_name"), "Super Admin");
  auto audit_rows = c.query("SELECT detail, user_id, tenant_id FROM audit_log WHERE action = 'super_admin_created'");
  ASSERT_EQ(audit_rows.size(), 1u);
  EXPECT_EQ(audit_rows[0].str("detail"), "admin@example.com");
  EXPECT_TRUE(audit_rows[0].is_null("user_id"));
}

}  // namespace
}  // namespace velorin::access
