// Appearance: per-field cascade from the user's preferences to the tenant's defaults, the
// platform defaults and the built-in values; the preference and default pages.
#pragma once

#include <optional>
#include <string>

#include "access/users.h"
#include "common/http/router.h"
#include "common/text/json.h"

namespace velorin::access {

struct Appearance {
  std::string theme = "system";
  std::string accent_color = "#4263eb";
  std::string font_family = "Inter, Arial, sans-serif";
  std::string font_size = "medium";
  bool compact_layout = false;

  Json to_json() const;
};

Appearance appearance_for(db::Transaction& tx, const User* user);
// Adds to page globals `user_pref` (the user's own row, or null) and `appearance` (the
// cascade), reading the user's row once.
void add_appearance_context(db::Transaction& tx, const User* user, Json& globals);

void register_appearance_routes(http::Router& router);

}  // namespace velorin::access
