#include "access/guards.h"

#include "common/db/transaction.h"
#include "common/http/session.h"
#include "common/text/strings.h"

namespace velorin::access {

namespace {
// Per-request memo of the user lookup (an empty optional: looked up, nobody signed in).
using UserMemo = std::optional<User>;
}  // namespace

const User* current_user(http::Request& request) {
  if (auto* memo = request.local<UserMemo>("user")) return *memo ? &**memo : nullptr;
  UserMemo found;
  http::Session& s = http::session(request);
  if (auto id = s.user_id()) {
    db::Transaction tx(request.context().db());
    found = find_user(tx, *id);
    if (!found || !found->active) {
      found.reset();
      s.clear();
    }
  }
  request.locals()["user"] = std::move(found);
  auto* memo = request.local<UserMemo>("user");
  return *memo ? &**memo : nullptr;
}

const User& signed_in_user(http::Request& request) {
  const User* user = current_user(request);
  if (!user) throw HttpError(401);
  return *user;
}

http::Handler login_required(http::Handler handler) {
  return [handler = std::move(handler)](http::Request& request) -> http::Response {
    if (current_user(request)) return handler(request);
    if (request.is_api())
      return http::Response::json(Json{{"error", "authentication_required"}}, 401);
    return http::Response::redirect("/login?next=" + text::url_encode(request.path(), "/"));
  };
}

http::Handler roles_required(const RoleSet& roles, http::Handler handler) {
  return login_required([roles, handler = std::move(handler)](http::Request& request) {
    if (!role_in(signed_in_user(request).role, roles)) throw HttpError(403);
    return handler(request);
  });
}

std::optional<int64_t> tenant_id_for(const User* user) {
  if (!user) return std::nullopt;
  return user->tenant_id;
}

std::optional<int64_t> tenant_id_for(http::Request& request) { return tenant_id_for(current_user(request)); }

void tenant_guard(http::Request& request, std::optional<int64_t> record_tenant_id) {
  const User* user = current_user(request);
  if (!user) throw HttpError(404);
  if (user->is_super_admin()) return;
  if (record_tenant_id != user->tenant_id) throw HttpError(404);
}

std::string TenantScope::and_clause(const std::string& column) const {
  return tenant_id ? " AND " + column + " = ?" : "";
}

std::string TenantScope::where_clause(const std::string& column) const {
  return tenant_id ? " WHERE " + column + " = ?" : "";
}

void TenantScope::bind(db::Params& params) const {
  if (tenant_id) params.push_back(*tenant_id);
}

TenantScope tenant_query(http::Request& request) { return scope_for(current_user(request)); }

TenantScope scope_for(const User* user) {
  if (!user || user->is_super_admin()) return {};
  // A tenant user without a tenant (not a state the system creates) sees nothing rather than all.
  return {user->tenant_id.value_or(-1)};
}

}  // namespace velorin::access
