#include "access/audit.h"

#include "access/guards.h"
#include "common/text/strings.h"
#include "model/rows.h"

namespace velorin::access {

Actor actor_of(http::Request& request) {
  const User* user = current_user(request);
  if (!user) return {};
  return {user->id, user->tenant_id};
}

void audit(db::Transaction& tx, const Actor& actor, const std::string& action,
           const std::string& detail, std::optional<int64_t> tenant_id, TimePoint now) {
  std::optional<int64_t> tenant = tenant_id ? tenant_id : actor.tenant_id;
  model::insert_row(tx, "audit_log",
                    {{"tenant_id", db::to_value(tenant)},
                     {"user_id", db::to_value(actor.user_id)},
                     {"action", action},
                     {"detail", text::utf8_truncate(detail, 4000)},
                     {"created_at", db::to_value(now)}});
}

}  // namespace velorin::access
