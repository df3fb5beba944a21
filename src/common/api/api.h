// The conventions every endpoint under /api/v1/ shares: bearer-token authentication with one
// scope per endpoint and a single 401 answer, JSON bodies read only under a JSON content type,
// integer query parameters that fall back to their defaults, error objects and list envelopes.
// Stateless; any request thread may use it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/db/transaction.h"
#include "common/http/router.h"
#include "common/text/json.h"

namespace velorin::api {

struct ApiToken {
  int64_t id = 0;
  int64_t tenant_id = 0;
  std::string name;
  std::string scopes;
};

// The 19 scopes, in their canonical order.
const std::vector<std::string>& all_scopes();
std::string default_scopes();  // the four granted when none are chosen

// 48 characters of unpadded base64url over 36 random bytes.
std::string generate_raw_token();
std::string hash_token(const std::string& raw_token);

// Stores a new active token; gives its id. The caller commits.
int64_t store_token(db::Transaction& tx, int64_t tenant_id, const std::string& name,
                    const std::string& raw_token, const std::string& scopes);

// The token that authorises the request for the scope, or nothing (wrong scheme, unknown or
// revoked token, missing scope, missing or inactive tenant: callers cannot tell which).
std::optional<ApiToken> api_auth(http::Request& request, const std::string& scope);

using ApiHandler = std::function<http::Response(http::Request&, const ApiToken&)>;

// An endpoint exempt from the anti-forgery check that authenticates with `scope` first and
// answers 401 {"error": "unauthorized_or_insufficient_scope"} when that fails.
void api_route(http::Router& router, const std::string& method, const std::string& pattern,
               const std::string& scope, ApiHandler handler);

http::Response unauthorized();
// {"error": code, ...extra}
http::Response error(int status, const std::string& code, const Json& extra = Json::object());
// {"data": items} plus "count" when asked.
http::Response list(const Json& items, bool with_count = true, int status = 200);
http::Response list(const OrderedJson& items, bool with_count = true, int status = 200);

// The request body as a JSON object: {} unless the content type is JSON and the body parses to
// an object.
Json body(const http::Request& request);
// An integer query parameter; the fallback when absent or not an integer.
long long int_query(const http::Request& request, const std::string& name, long long fallback);
// The `limit` query parameter: the fallback when absent or not an integer, clamped to 1..max.
int limit_query(const http::Request& request, int fallback, int max);

// Date-times in API answers: "2026-01-31T23:59:59Z", or without the zone suffix.
Json time_z(const std::optional<TimePoint>& t);
Json time_plain(const std::optional<TimePoint>& t);

}  // namespace velorin::api
