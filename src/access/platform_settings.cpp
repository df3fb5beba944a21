#include "access/platform_settings.h"

#include "common/text/strings.h"

namespace velorin::access {

std::string platform_setting(db::Transaction& tx, const std::string& key, const std::string& fallback) {
  auto row = tx.query_one("SELECT setting_value FROM platform_setting WHERE setting_key = ?", key);
  return row ? row->str("setting_value") : fallback;
}

bool platform_flag(db::Transaction& tx, const std::string& key, bool fallback) {
  return text::switch_on(platform_setting(tx, key, fallback ? "1" : "0"));
}

void set_platform_setting(db::Transaction& tx, const std::string& key, const std::string& value) {
  // One statement, so two writers of a new key cannot both insert.
  tx.execute(
      "INSERT INTO platform_setting (setting_key, setting_value, updated_at) VALUES (?, ?, UTC_TIMESTAMP()) "
      "ON DUPLICATE KEY UPDATE setting_value = VALUES(setting_value), updated_at = UTC_TIMESTAMP()",
      key, text::utf8_truncate(value, 500));
}

}  // namespace velorin::access
