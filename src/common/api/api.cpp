#include "common/api/api.h"

#include <algorithm>

#include "common/crypto/crypto.h"
#include "common/text/strings.h"
#include "model/rows.h"

namespace velorin::api {

const std::vector<std::string>& all_scopes() {
  static const std::vector<std::string> scopes = {
      "contacts:read",   "contacts:write",  "messages:send",   "messages:read",
      "inbox:read",      "engagement:read", "reminders:read",  "reminders:write",
      "notes:read",      "notes:write",     "crm:read",        "crm:write",
      "groups:read",     "groups:write",    "templates:read",  "templates:write",
      "notifications:read", "webhooks:read", "webhooks:write"};
  return scopes;
}

std::string default_scopes() { return "contacts:read,messages:send,inbox:read,engagement:read"; }

std::string generate_raw_token() { return crypto::base64url_encode(crypto::random_bytes(36), false); }

std::string hash_token(const std::string& raw_token) { return crypto::sha256_hex(raw_token); }

int64_t store_token(db::Transaction& tx, int64_t tenant_id, const std::string& name,
                    const std::string& raw_token, const std::string& scopes) {
  return model::insert_row(tx, "api_token",
                           {{"tenant_id", tenant_id},
                            {"name", name},
                            {"token_hash", hash_token(raw_token)},
                            {"scopes", scopes},
                            {"active", true}});
}

std::optional<ApiToken> api_auth(http::Request& request, const std::string& scope) {
  std::string header = request.header("Authorization");
  if (header.rfind("Bearer ", 0) != 0) return std::nullopt;
  std::string raw = text::trim(header.substr(7));
  if (raw.empty()) return std::nullopt;
  db::Transaction tx(request.context().db());
  auto row = tx.query_one(
      "SELECT t.id, t.tenant_id, t.name, t.scopes FROM api_token t JOIN tenant n ON n.id = t.tenant_id "
      "WHERE t.token_hash = ? AND t.active = 1 AND n.status = 'active'",
      hash_token(raw));
  if (!row) return std::nullopt;
  bool granted = false;
  for (const auto& piece : text::split(row->str("scopes"), ','))
    if (piece == scope) granted = true;
  if (!granted) return std::nullopt;
  return ApiToken{row->integer("id"), row->integer("tenant_id"), row->str("name"), row->str("scopes")};
}

http::Response unauthorized() { return error(401, "unauthorized_or_insufficient_scope"); }

http::Response error(int status, const std::string& code, const Json& extra) {
  OrderedJson out{{"error", code}};
  for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  return http::Response::json(out, status);
}

http::Response list(const Json& items, bool with_count, int status) {
  Json out{{"data", items}};
  if (with_count) out["count"] = items.size();
  return http::Response::json(out, status);
}

http::Response list(const OrderedJson& items, bool with_count, int status) {
  OrderedJson out{{"data", items}};
  if (with_count) out["count"] = items.size();
  return http::Response::json(out, status);
}

void api_route(http::Router& router, const std::string& method, const std::string& pattern,
               const std::string& scope, ApiHandler handler) {
  router.add(
      method, pattern,
      [scope, handler = std::move(handler)](http::Request& request) {
        auto token = api_auth(request, scope);
        if (!token) return unauthorized();
        return handler(request, *token);
      },
      http::RouteOptions{.csrf_exempt = true});
}

Json body(const http::Request& request) {
  auto parsed = request.json();
  if (!parsed || !parsed->is_object()) return Json::object();
  return *parsed;
}

long long int_query(const http::Request& request, const std::string& name, long long fallback) {
  if (!request.has_query(name)) return fallback;
  return text::parse_int(request.query(name)).value_or(fallback);
}

int limit_query(const http::Request& request, int fallback, int max) {
  return static_cast<int>(std::clamp<long long>(int_query(request, "limit", fallback), 1, max));
}

Json time_z(const std::optional<TimePoint>& t) { return t ? Json(text::format_iso_z(*t)) : Json(nullptr); }
Json time_plain(const std::optional<TimePoint>& t) { return t ? Json(text::format_iso(*t)) : Json(nullptr); }

}  // namespace velorin::api
