// Platform-wide settings: one text value per key in platform_setting.
#pragma once

#include <string>

#include "common/db/transaction.h"

namespace velorin::access {

// The stored text, or the fallback when there is no row.
std::string platform_setting(db::Transaction& tx, const std::string& key,
                             const std::string& fallback = "0");
// The switch rule over platform_setting(key, "1" or "0" from the fallback).
bool platform_flag(db::Transaction& tx, const std::string& key, bool fallback = false);
// Inserts or updates the row in the caller's transaction; the caller commits.
void set_platform_setting(db::Transaction& tx, const std::string& key, const std::string& value);

}  // namespace velorin::access
