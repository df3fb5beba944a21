#include <gtest/gtest.h>

#include "access/roles.h"
#include "common/db/transaction.h"
#include "tests/support/app_fixture.h"

namespace velorin::access {
namespace {

class TenantsTest : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    test::add_user(context(), std::nullopt, "root@example.com", role::kSuperAdmin);
    root_ = std::make_unique<test::WebClient>(signed_in("root@example.com"));
  }
  httplib::Params form(const std::string& slug, const std::string& email, const std::string& password) {
    return {{"name", " Acme Ltd "}, {"slug", slug}, {"admin_email", email},
            {"admin_password", password}, {"admin_name", ""}, {"provider_mode", "hybrid"}};
  }
  size_t count(const std::string& sql) {
    db::Transaction tx(context().db());
    return tx.query(sql).size();
  }
  std::unique_ptr<test::WebClient> root_;
};

TEST_F(TenantsTest, CreatesATenantWithItsFirstAdministrator) {
  auto res = root_->post("/tenants", form(" ACME ", " Boss@Acme.Test ", "twelve-chars"));
  ASSERT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/tenants");
  EXPECT_NE(root_->get("/tenants")->body.find("Tenant and tenant administrator created."), std::string::npos);

  db::Transaction tx(context().db());
  auto tenant = tx.query_one("SELECT id, name, slug, status, provider_mode FROM tenant");
  ASSERT_TRUE(tenant);
  EXPECT_EQ(tenant->str("slug"), "acme");
  EXPECT_EQ(tenant->str("name"), "Acme Ltd");
  EXPECT_EQ(tenant->str("status"), "active");
  auto user = tx.query_one("SELECT email, role, tenant_id, full_name FROM `user` WHERE role = 'tenant_admin'");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->str("email"), "boss@acme.test");
  EXPECT_EQ(user->str("full_name"), "Acme Ltd");
  EXPECT_EQ(user->integer("tenant_id"), tenant->integer("id"));
  auto audit = tx.query_one("SELECT detail, tenant_id FROM audit_log WHERE action = 'tenant_created'");
  EXPECT_EQ(audit->str("detail"), std::to_string(tenant->integer("id")) + ":acme");

  auto boss = web();
  EXPECT_TRUE(boss.sign_in("boss@acme.test", "twelve-chars"));
}

TEST_F(TenantsTest, RefusesIncompleteOrTakenDetails) {
  const std::string incomplete =
      "Provide tenant name, slug, admin email and a password of at least 12 characters.";
  const std::string taken = "Tenant slug or email already exists.";
  const std::string too_long = "The slug can have at most 100 characters and the admin email at most 255.";
  ASSERT_EQ(root_->post("/tenants", form("acme", "boss@acme.test", "twelve-chars"))->status, 302);
  struct Case {
    httplib::Params fields;
    std::string message;
  } cases[] = {
      {form("beta", "b@beta.test", "eleven-char"), incomplete},
      {form("", "b@beta.test", "twelve-chars"), incomplete},
      {form("ACME", "new@acme.test", "twelve-chars"), taken},
      {form("beta", "BOSS@acme.test", "twelve-chars"), taken},
      {form("beta", "root@example.com", "twelve-chars"), taken},
      {form(std::string(101, 's'), "b@beta.test", "twelve-chars"), too_long},
      {form("beta", std::string(250, 'b') + "@beta.test", "twelve-chars"), too_long},
  };
  for (const auto& c : cases) {
    auto res = root_->post("/tenants", c.fields);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find(c.message), std::string::npos) << c.fields.begin()->second;
  }
  EXPECT_EQ(count("SELECT id FROM tenant"), 1u);
  EXPECT_EQ(count("SELECT id FROM `user`"), 2u);
}

TEST_F(TenantsTest, StatusTogglesWithAnAuditRowEachTime) {
  ASSERT_EQ(root_->post("/tenants", form("acme", "boss@acme.test", "twelve-chars"))->status, 302);
  std::string id;
  {
    db::Transaction tx(context().db());
    id = tx.query_one("SELECT id FROM tenant")->str("id");
  }
  root_->post("/tenants/" + id + "/status");
  EXPECT_NE(root_->get("/tenants")->body.find("Tenant status changed to suspended."), std::string::npos);
  root_->post("/tenants/" + id + "/status");
  EXPECT_EQ(root_->post("/tenants/99999/status")->status, 404);

  db::Transaction tx(context().db());
  EXPECT_EQ(tx.query_one("SELECT status FROM tenant")->str("status"), "active");
  auto rows = tx.query("SELECT detail FROM audit_log WHERE action = 'tenant_status_changed' ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].str("detail"), id + ":suspended");
  EXPECT_EQ(rows[1].str("detail"), id + ":active");
}

}  // namespace
}  // namespace velorin::access
