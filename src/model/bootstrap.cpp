#include "model/bootstrap.h"

#include <set>

#include "common/crypto/secrets.h"
#include "common/db/transaction.h"
#include "common/log/log.h"
#include "common/text/json.h"
#include "model/schema.h"

namespace velorin::model {

namespace {

const char* kExistingTables =
    "SELECT TABLE_NAME AS name FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()";
const char* kExistingColumns =
    "SELECT COLUMN_NAME AS name FROM information_schema.COLUMNS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?";

bool probe(db::Pool& pool) {
  try {
    auto lease = pool.acquire();
    lease->query("SELECT 1");
    return true;
  } catch (const std::exception&) {
    pool.clear();
    return false;
  }
}

void create_database(const db::Url& url) {
  db::ConnectOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  db::Connection server(url.without_database(), options);
  server.run(create_database_sql(url.database));
}

std::set<std::string> existing_tables(db::Connection& c) {
  std::set<std::string> out;
  for (const auto& row : c.query(kExistingTables)) out.insert(row.str("name"));
  return out;
}

std::set<std::string> existing_columns(db::Connection& c, const std::string& table) {
  std::set<std::string> out;
  for (const auto& row : c.query(kExistingColumns, db::params(table))) out.insert(row.str("name"));
  return out;
}

void create_missing_tables(db::Pool& pool) {
  auto lease = pool.acquire();
  auto existing = existing_tables(*lease);
  for (const auto& table : schema())
    if (!existing.count(table.name())) lease->run(table.create_sql());
}

struct ColumnUpgrade {
  const char* column;
  const char* definition;
};

// Adds the missing columns of an existing table; logs and goes on when that fails.
void upgrade_columns(db::Pool& pool, const std::string& table,
                     const std::vector<ColumnUpgrade>& columns, const std::string& failure) {
  try {
    db::Transaction tx(pool);
    auto& c = tx.connection();
    if (!existing_tables(c).count(table)) return;
    auto present = existing_columns(c, table);
    for (const auto& upgrade : columns) {
      if (present.count(upgrade.column)) continue;
      c.run("ALTER TABLE " + quote_identifier(table) + " ADD COLUMN " +
            quote_identifier(upgrade.column) + " " + upgrade.definition);
    }
    tx.commit();
  } catch (const std::exception& e) {
    log::error(failure, e);
  }
}

std::string value_text(const OrderedJson& value) {
  return value.is_string() ? value.get<std::string>() : text::dump(value);
}

// Empty values (null, false, zero, an empty text, array or object) hold no secret.
bool needs_envelope(const OrderedJson& value) {
  return text::truthy(value) && !crypto::is_envelope(value_text(value));
}

// Encrypts plain-text secrets left by older versions. Returns true when anything changed.
bool encrypt_legacy_secrets(db::Transaction& tx) {
  bool changed = false;
  for (const auto& row : tx.query("SELECT id, config_json FROM provider ORDER BY id")) {
    OrderedJson config = text::safe_ordered_json(row.str("config_json"));
    if (!config.is_object()) continue;
    bool row_changed = false;
    for (const char* key : {"password", "api_key", "webhook_token"}) {
      if (!config.contains(key) || !needs_envelope(config[key])) continue;
      config[key] = crypto::encrypt_secret(value_text(config[key]));
      row_changed = true;
    }
    if (!row_changed) continue;
    tx.execute("UPDATE provider SET config_json = ? WHERE id = ?", text::dump(config, true),
               row.integer("id"));
    changed = true;
  }
  if (existing_tables(tx.connection()).count("ai_config")) {
    for (const auto& row : tx.query("SELECT id, api_key FROM ai_config ORDER BY id")) {
      std::string key = row.str("api_key");
      if (key.empty() || crypto::is_envelope(key)) continue;
      tx.execute("UPDATE ai_config SET api_key = ? WHERE id = ?", crypto::encrypt_secret(key),
                 row.integer("id"));
      changed = true;
    }
  }
  return changed;
}

}  // namespace

std::string create_database_sql(const std::string& database) {
  return "CREATE DATABASE IF NOT EXISTS " + quote_identifier(database) +
         " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci";
}

void ensure_database_and_tables(Context& context) {
  db::Pool& pool = context.db();
  const db::Url& url = pool.url();
  if (!probe(pool) && (url.backend == "mysql" || url.backend == "mariadb") && !url.database.empty())
    create_database(url);

  create_missing_tables(pool);

  upgrade_columns(pool, "remote_agent_job",
                  {{"channel", "VARCHAR(16) NOT NULL DEFAULT 'sms'"},
                   {"email_recipient", "VARCHAR(255) NULL"},
                   {"subject", "VARCHAR(255) NULL"},
                   {"is_html", "BOOLEAN NOT NULL DEFAULT 0"}},
                  "Remote email job schema migration failed; run init-db and inspect schema before "
                  "enabling remote email.");
  upgrade_columns(pool, "reminder_email_delivery", {{"last_error", "TEXT NULL"}},
                  "Reminder delivery diagnostics migration failed");

  db::Transaction tx(pool);
  if (encrypt_legacy_secrets(tx)) tx.commit();
}

}  // namespace velorin::model
