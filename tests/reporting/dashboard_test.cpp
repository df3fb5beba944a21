#include <gtest/gtest.h>

#include "access/roles.h"
#include "common/db/transaction.h"
#include "model/rows.h"
#include "reporting/dashboard.h"
#include "tests/support/app_fixture.h"

namespace velorin::reporting {
namespace {

class DashboardTest : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    acme_ = test::add_tenant(context(), "acme");
    other_ = test::add_tenant(context(), "other");
    db::Transaction tx(context().db());
    int n = 0;
    auto message = [&](int64_t tenant, const char* channel, const char* status) {
      model::insert_row(tx, "message", {{"tenant_id", tenant}, {"channel", channel}, {"recipient", "r"},
                                        {"body", "b"}, {"status", status},
                                        {"idempotency_key", "k" + std::to_string(++n)}});
    };
    for (const char* status : {"queued", "queued", "processing", "failed", "sent", "delivered"})
      message(acme_, "email", status);
    message(acme_, "sms", "accepted");
    message(other_, "sms", "queued");
    model::insert_row(tx, "contact", {{"tenant_id", acme_}});
    tx.commit();
  }
  Json variables_for(const std::string& role, std::optional<int64_t> tenant) {
    access::User user;
    user.role = role;
    user.tenant_id = tenant;
    db::Transaction tx(context().db());
    return dashboard_variables(tx, user);
  }
  int64_t acme_ = 0, other_ = 0;
};

TEST_F(DashboardTest, TenantRolesSeeTheirTenantOnly) {
  Json v = variables_for(access::role::kViewer, acme_);
  EXPECT_EQ(v["stats"], (Json{{"contacts", 1}, {"campaigns", 0}, {"queued", 2}, {"failed", 1}}));
  EXPECT_EQ(v["status_counts"],
            (Json{{"queued", 2}, {"accepted", 1}, {"sent", 1}, {"delivered", 1}, {"failed", 1}}));
  EXPECT_EQ(v["channel_counts"], (Json{{"email", 6}, {"sms", 1}}));
  EXPECT_EQ(v["recent"].size(), 7u);
  for (const auto& m : v["recent"]) EXPECT_EQ(m["tenant_id"], acme_);
  // Keys in order: the list view keeps the status order.
  EXPECT_EQ(v["status_count_list"][0]["status"], "queued");
  EXPECT_EQ(v["status_count_list"][4]["status"], "failed");
}

TEST_F(DashboardTest, SuperAdministratorsSeeEveryTenant) {
  Json v = variables_for(access::role::kSuperAdmin, std::nullopt);
  EXPECT_EQ(v["stats"], (Json{{"tenants", 2}, {"users", 0}, {"queued", 3}, {"failed", 1}}));
  EXPECT_EQ(v["channel_counts"], (Json{{"email", 6}, {"sms", 2}}));
  EXPECT_EQ(v["recent"].size(), 8u);
}

TEST_F(DashboardTest, RendersThePlatformOrTheTenantFigures) {
  test::add_user(context(), std::nullopt, "root@example.com", access::role::kSuperAdmin);
  test::add_user(context(), acme_, "analyst@acme.test", access::role::kAnalyst);
  const std::string tenants = "<span class=\"stat-label\">Tenants</span>";
  const std::string contacts = "<span class=\"stat-label\">Contacts</span>";
  auto page = signed_in("root@example.com").get("/dashboard");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(tenants), std::string::npos);
  EXPECT_EQ(page->body.find(contacts), std::string::npos);
  page = signed_in("analyst@acme.test").get("/dashboard");
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->body.find(tenants), std::string::npos);
  EXPECT_NE(page->body.find(contacts), std::string::npos);
}

}  // namespace
}  // namespace velorin::reporting
