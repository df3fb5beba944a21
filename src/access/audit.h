// The audit trail. audit() adds one row to the caller's transaction; the caller commits, so a row
// exists exactly when the change it describes was committed.
#pragma once

#include <optional>
#include <string>

#include "common/db/transaction.h"
#include "common/http/request.h"

namespace velorin::access {

// Who acts: the signed-in user of a web request, or nobody (commands and background work).
struct Actor {
  std::optional<int64_t> user_id;
  std::optional<int64_t> tenant_id;
};
Actor actor_of(http::Request& request);

// tenant_id: the given one, else the actor's tenant, else null. detail is cut to 4,000 characters.
void audit(db::Transaction& tx, const Actor& actor, const std::string& action,
           const std::string& detail = "", std::optional<int64_t> tenant_id = std::nullopt,
           TimePoint now = utc_now());

}  // namespace velorin::access
