#include <gtest/gtest.h>

#include "common/db/transaction.h"
#include "model/rows.h"
#include "model/schema.h"
#include "tests/support/test_env.h"

namespace velorin::model {
namespace {

class SchemaTest : public ::testing::Test {
 protected:
  test::TestContext ctx_;
  db::Transaction tx_{ctx_->db()};

  int64_t tenant(const std::string& slug) {
    return insert_row(tx_, "tenant", {{"name", slug}, {"slug", slug}});
  }
  int64_t message(int64_t tenant_id, const std::string& key) {
    return insert_row(tx_, "message", {{"tenant_id", tenant_id}, {"channel", "email"},
                                       {"recipient", "a@example.com"}, {"body", "hi"},
                                       {"idempotency_key", key}});
  }
};

TEST_F(SchemaTest, EveryTableExistsWithTheUnicodeCollation) {
  auto rows = tx_.query(
      "SELECT TABLE_NAME AS name, TABLE_COLLATION AS collation FROM information_schema.TABLES "
      "WHERE TABLE_SCHEMA = DATABASE()");
  std::map<std::string, std::string> found;
  for (const auto& r : rows) found[r.str("name")] = r.str("collation");
  for (const auto& table : schema()) {
    ASSERT_TRUE(found.count(table.name())) << table.name();
    EXPECT_EQ(found[table.name()], "utf8mb4_unicode_ci") << table.name();
  }
}

TEST_F(SchemaTest, InsertsApplyTheSystemDefaults) {
  auto before = utc_now();
  int64_t t = tenant("acme");
  int64_t m = message(t, "k1");
  auto row = tx_.query_one("SELECT * FROM message WHERE id = ?", m);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->str("status"), "queued");
  EXPECT_EQ(row->integer("attempts"), 0);
  EXPECT_FALSE(row->flag("is_html"));
  ASSERT_TRUE(row->time("next_attempt_at"));
  EXPECT_LE(*row->time("next_attempt_at"), utc_now());
  EXPECT_GE(*row->time("created_at"), before - std::chrono::seconds(1));

  auto tenant_row = tx_.query_one("SELECT * FROM tenant WHERE id = ?", t);
  EXPECT_EQ(tenant_row->str("status"), "active");
  EXPECT_EQ(tenant_row->str("provider_mode"), "hybrid");
  EXPECT_EQ(tenant_row->str("timezone"), "Africa/Nairobi");
  EXPECT_EQ(tenant_row->integer("max_email_per_contact_30d"), 3);
  EXPECT_EQ(tenant_row->integer("max_sms_per_contact_7d"), 2);
}

TEST_F(SchemaTest, UpdatesRefreshSetOnUpdateColumns) {
  int64_t m = message(tenant("acme"), "k1");
  auto later = utc_now() + std::chrono::hours(1);
  EXPECT_EQ(update_row(tx_, "message", m, {{"status", "sent"}}, later), 1u);
  auto row = tx_.query_one("SELECT status, updated_at FROM message WHERE id = ?", m);
  EXPECT_EQ(row->str("status"), "sent");
  EXPECT_EQ(*row->time("updated_at"), later);
  EXPECT_THROW(insert_row(tx_, "message", {{"no_such_column", 1}}), std::invalid_argument);
}

TEST_F(SchemaTest, UniqueConstraintsRefuseDuplicates) {
  int64_t t = tenant("acme");
  EXPECT_THROW(tenant("ACME"), db::DuplicateKey);  // the collation ignores letter case
  insert_row(tx_, "user", {{"email", "a@example.com"}, {"full_name", "A"}, {"password_hash", "x"}});
  EXPECT_THROW(insert_row(tx_, "user", {{"email", "a@example.com"}, {"full_name", "B"}, {"password_hash", "x"}}),
               db::DuplicateKey);
  int64_t m = message(t, "same-key");
  EXPECT_THROW(message(t, "same-key"), db::DuplicateKey);
  insert_row(tx_, "attachment", {{"tenant_id", t}, {"original_name", "a.pdf"}, {"stored_name", "s1"}, {"size_bytes", 1}});
  EXPECT_THROW(insert_row(tx_, "attachment", {{"tenant_id", t}, {"original_name", "b.pdf"}, {"stored_name", "s1"}, {"size_bytes", 1}}),
               db::DuplicateKey);
  int64_t agent = insert_row(tx_, "remote_agent", {{"tenant_id", t}, {"name", "a"}, {"token_hash", "h"}});
  insert_row(tx_, "remote_agent_job", {{"agent_id", agent}, {"tenant_id", t}, {"message_id", m}, {"recipient", ""}, {"body", "b"}});
  EXPECT_THROW(insert_row(tx_, "remote_agent_job", {{"agent_id", agent}, {"tenant_id", t}, {"message_id", m}, {"recipient", ""}, {"body", "b"}}),
               db::DuplicateKey);
  insert_row(tx_, "platform_setting", {{"setting_key", "k"}});
  EXPECT_THROW(insert_row(tx_, "platform_setting", {{"setting_key", "k"}}), db::DuplicateKey);
}

TEST_F(SchemaTest, CustomFieldKeysAreUniquePerTenant) {
  int64_t a = tenant("a"), b = tenant("b");
  auto field = [&](int64_t t) {
    return insert_row(tx_, "contact_custom_field_definition", {{"tenant_id", t}, {"field_key", "vip"}, {"label", "VIP"}});
  };
  int64_t fa = field(a);
  EXPECT_THROW(field(a), db::DuplicateKey);
  EXPECT_NO_THROW(field(b));
  int64_t contact = insert_row(tx_, "contact", {{"tenant_id", a}});
  insert_row(tx_, "contact_custom_field_value", {{"tenant_id", a}, {"contact_id", contact}, {"field_id", fa}});
  EXPECT_THROW(insert_row(tx_, "contact_custom_field_value", {{"tenant_id", a}, {"contact_id", contact}, {"field_id", fa}}),
               db::DuplicateKey);
}

TEST_F(SchemaTest, ForeignKeysRefuseDanglingReferences) {
  EXPECT_THROW(insert_row(tx_, "contact", {{"tenant_id", 999999}}), db::Error);
  int64_t t = tenant("acme");
  insert_row(tx_, "contact", {{"tenant_id", t}});
  EXPECT_THROW(tx_.execute("DELETE FROM tenant WHERE id = ?", t), db::Error);
}

}  // namespace
}  // namespace velorin::model
