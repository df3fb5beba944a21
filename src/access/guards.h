// The access layer every browser route passes: the signed-in user (read from the session on each
// request, never cached between requests), the sign-in and role guards, and the tenant scope.
// Functions take the request; everything here runs on the request's thread.
#pragma once

#include <optional>
#include <string>

#include "access/roles.h"
#include "access/users.h"
#include "common/db/value.h"
#include "common/http/router.h"

namespace velorin::access {

// The signed-in user, or null. A session naming a missing or inactive user is cleared.
const User* current_user(http::Request& request);
// The signed-in user inside a guarded route.
const User& signed_in_user(http::Request& request);

// Without a user: 401 {"error": "authentication_required"} under /api/, else a redirect to
// /login?next=<path>.
http::Handler login_required(http::Handler handler);
// login_required, then 403 when the user's role is not in the set.
http::Handler roles_required(const RoleSet& roles, http::Handler handler);

// The tenant of the signed-in user (null for a super administrator or without a user).
std::optional<int64_t> tenant_id_for(http::Request& request);
std::optional<int64_t> tenant_id_for(const User* user);

// 404 unless the user may see a record of that tenant (a super administrator sees every tenant;
// a record without a tenant counts as null).
void tenant_guard(http::Request& request, std::optional<int64_t> record_tenant_id);

// The filter that confines a query to the tenant scope: nothing for a super administrator (or
// without a user), "<column> = ?" for everyone else.
struct TenantScope {
  std::optional<int64_t> tenant_id;  // nullopt: unrestricted

  bool unrestricted() const { return !tenant_id; }
  // " AND <column> = ?" or "" ; the column name is the caller's constant.
  std::string and_clause(const std::string& column) const;
  // " WHERE <column> = ?" or ""
  std::string where_clause(const std::string& column) const;
  void bind(db::Params& params) const;
};
TenantScope tenant_query(http::Request& request);
TenantScope scope_for(const User* user);

}  // namespace velorin::access
