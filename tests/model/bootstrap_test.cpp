#include <gtest/gtest.h>

#include "common/crypto/secrets.h"
#include "common/db/transaction.h"
#include "common/log/log.h"
#include "model/bootstrap.h"
#include "model/rows.h"
#include "model/table.h"
#include "tests/support/test_env.h"

namespace velorin::model {
namespace {

TEST(Bootstrap, QuotesTheDatabaseName) {
  EXPECT_EQ(create_database_sql("velo`rin"),
            "CREATE DATABASE IF NOT EXISTS `velo``rin` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
  EXPECT_EQ(quote_identifier("a``b"), "`a````b`");
}

// A context whose database does not exist yet: the bootstrap must create it.
TEST(Bootstrap, CreatesAMissingDatabaseWithItsCharacterSet) {
  std::string name = "velorin_t_" + test::binary_name() + "_new`db";
  test::admin_sql("DROP DATABASE IF EXISTS `" + std::string("velorin_t_") + test::binary_name() + "_new``db`");
  Context context;
  db::Url url = db::Url::parse(test::server_url());
  url.database = name;
  context.pool = std::make_unique<db::Pool>(url);
  ensure_database_and_tables(context);

  auto lease = context.db().acquire();
  auto row = lease->query(
      "SELECT DEFAULT_CHARACTER_SET_NAME AS cs, DEFAULT_COLLATION_NAME AS co FROM "
      "information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", db::params(name));
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].str("cs"), "utf8mb4");
  EXPECT_EQ(row[0].str("co"), "utf8mb4_unicode_ci");
  EXPECT_FALSE(lease->query("SHOW TABLES LIKE 'message'").empty());
  lease->run("DROP DATABASE " + quote_identifier(name));
}

TEST(Bootstrap, WrongPasswordIsAccessDenied) {
  Context context;
  db::Url url = db::Url::parse(test::server_url());
  url.password = "wrong-password";
  url.database = "velorin_t_nowhere";
  test::admin_sql("CREATE USER IF NOT EXISTS 'velorin_probe'@'127.0.0.1' IDENTIFIED BY 'right'");
  url.user = "velorin_probe";
  context.pool = std::make_unique<db::Pool>(url);
  try {
    ensure_database_and_tables(context);
    FAIL() << "expected access denied";
  } catch (const db::Error& e) {
    EXPECT_EQ(e.code(), 1045u);
    EXPECT_NE(std::string(e.what()).find("(1045,"), std::string::npos);
  }
}

TEST(Bootstrap, RunsTwiceWithoutChangingAnything) {
  test::TestContext ctx;
  {
    db::Transaction tx(ctx->db());
    insert_row(tx, "tenant", {{"name", "Acme"}, {"slug", "acme"}});
    tx.commit();
  }
  ensure_database_and_tables(ctx.context());
  db::Transaction tx(ctx->db());
  EXPECT_EQ(tx.query("SELECT id FROM tenant").size(), 1u);
}

TEST(Bootstrap, UpgradesAnOldRemoteAgentJobTable) {
  test::TestContext ctx("_upgrade", false);
  {
    auto lease = ctx->db().acquire();
    // The job table of an older version, before remote e-mail.
    lease->run("CREATE TABLE remote_agent_job (id INT AUTO_INCREMENT PRIMARY KEY, agent_id INT NOT NULL, "
               "tenant_id INT NOT NULL, message_id INT NOT NULL, recipient VARCHAR(80) NOT NULL, "
               "body TEXT NOT NULL, status VARCHAR(24) NOT NULL, result TEXT NULL, created_at DATETIME NULL, "
               "completed_at DATETIME NULL)");
    lease->run("INSERT INTO remote_agent_job (agent_id, tenant_id, message_id, recipient, body, status) "
               "VALUES (1, 1, 1, '+254700000000', 'hello', 'queued')");
  }
  ensure_database_and_tables(ctx.context());
  auto lease = ctx->db().acquire();
  auto row = lease->query("SELECT channel, email_recipient, subject, is_html FROM remote_agent_job");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].str("channel"), "sms");
  EXPECT_TRUE(row[0].is_null("email_recipient"));
  EXPECT_TRUE(row[0].is_null("subject"));
  EXPECT_EQ(row[0].integer("is_html"), 0);
}

TEST(Bootstrap, AFailedColumnUpgradeIsLoggedAndTheRestGoesOn) {
  test::TempDir dir;
  log::open(dir.path() / "application.log");
  test::TestContext ctx("_upgrade_fail", false);
  {
    auto lease = ctx->db().acquire();
    // A view of that name cannot be altered: the upgrade fails, the bootstrap goes on.
    lease->run("CREATE TABLE old_jobs (id INT PRIMARY KEY)");
    lease->run("CREATE VIEW remote_agent_job AS SELECT id FROM old_jobs");
  }
  ensure_database_and_tables(ctx.context());
  log::close();
  std::string text = test::read_file(dir.path() / "application.log");
  EXPECT_NE(text.find("ERROR Remote email job schema migration failed; run init-db and inspect schema "
                      "before enabling remote email.\nTraceback"),
            std::string::npos)
      << text;
  auto lease = ctx->db().acquire();
  EXPECT_FALSE(lease->query("SHOW TABLES LIKE 'platform_setting'").empty());
}

TEST(Bootstrap, EncryptsLegacyPlainSecrets) {
  test::TestContext ctx;
  std::string existing = crypto::encrypt_secret("already-secret");
  int64_t plain, broken, odd;
  {
    db::Transaction tx(ctx->db());
    plain = insert_row(tx, "provider", {{"name", "smtp"}, {"channel", "email"}, {"kind", "smtp"},
                                        {"config_json", R"({"host":"mail.example.com","password":"pl\u00e4in","api_key":")" +
                                                            existing + R"(","webhook_token":""})"}});
    broken = insert_row(tx, "provider", {{"name", "bad"}, {"channel", "sms"}, {"kind", "http_api"},
                                         {"config_json", "{not json"}});
    odd = insert_row(tx, "provider", {{"name", "odd"}, {"channel", "sms"}, {"kind", "http_api"},
                                      {"config_json", R"({"password":false,"api_key":0,"webhook_token":12345})"}});
    tx.commit();
  }
  ensure_database_and_tables(ctx.context());
  db::Transaction tx(ctx->db());
  auto config = text::safe_ordered_json(tx.query_one("SELECT config_json FROM provider WHERE id = ?", plain)->str("config_json"));
  std::vector<std::string> keys;
  for (auto it = config.begin(); it != config.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"host", "password", "api_key", "webhook_token"}));
  EXPECT_TRUE(crypto::is_envelope(config["password"].get<std::string>()));
  EXPECT_EQ(crypto::decrypt_secret(config["password"].get<std::string>()), "pl\xC3\xA4in");
  EXPECT_EQ(config["api_key"], existing);
  EXPECT_EQ(config["webhook_token"], "");
  EXPECT_EQ(tx.query_one("SELECT config_json FROM provider WHERE id = ?", broken)->str("config_json"), "{not json");
  // Values that are not texts: empty ones hold no secret; others are encrypted as their JSON text.
  auto odd_config = text::safe_ordered_json(tx.query_one("SELECT config_json FROM provider WHERE id = ?", odd)->str("config_json"));
  EXPECT_EQ(odd_config["password"], false);
  EXPECT_EQ(odd_config["api_key"], 0);
  EXPECT_EQ(crypto::decrypt_secret(odd_config["webhook_token"].get<std::string>()), "12345");

  // A second pass leaves the envelopes alone.
  std::string before = tx.query_one("SELECT config_json FROM provider WHERE id = ?", plain)->str("config_json");
  tx.commit();
  ensure_database_and_tables(ctx.context());
  EXPECT_EQ(tx.query_one("SELECT config_json FROM provider WHERE id = ?", plain)->str("config_json"), before);
}

}  // namespace
}  // namespace velorin::model
