// In-app notifications: notify() adds one to the caller's transaction; the pages list and mark
// them read. Visibility: a super administrator sees all; anyone else sees those of their tenant
// and those addressed to them. Read state belongs to the notification, not to a reader.
#pragma once

#include <optional>
#include <string>

#include "access/users.h"
#include "common/http/router.h"
#include "common/text/json.h"

namespace velorin::access {

struct Notification {
  std::string title;
  std::string body;
  std::optional<int64_t> tenant_id;
  std::optional<int64_t> user_id;
  std::string level = "info";
  std::string category = "system";
  std::optional<std::string> target_url;
};

// Title cut to 180 characters, body to 4,000. The caller commits.
int64_t notify(db::Transaction& tx, const Notification& n, TimePoint now = utc_now());

// Adds unread_notifications, has_unread and recent_notifications (6 newest) to page globals.
void add_notification_context(db::Transaction& tx, const User* user, Json& globals);

void register_notification_routes(http::Router& router);

}  // namespace velorin::access
