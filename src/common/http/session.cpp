#include "common/http/session.h"

#include "common/crypto/crypto.h"
#include "common/text/strings.h"

namespace velorin::http {

namespace {

constexpr const char* kUserId = "user_id";
constexpr const char* kCsrf = "csrf";
constexpr const char* kFlashes = "_flashes";

std::string signing_key(const std::string& secret_key) {
  return crypto::hmac_sha256(secret_key, "velorin.session-cookie");
}

std::string cookie_value(const Request& request, const std::string& name) {
  // Cookie: a=1; session=...; b=2
  for (const auto& part : text::split(request.header("Cookie"), ';')) {
    std::string item = text::trim(part);
    auto eq = item.find('=');
    if (eq != std::string::npos && item.substr(0, eq) == name) return item.substr(eq + 1);
  }
  return "";
}

bool state_changing(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

std::string set_cookie_header(const Context& context, const std::string& value, bool expire) {
  const Config& config = context.config;
  std::string header = std::string(kSessionCookie) + "=" + value + "; Path=" + config.application_root +
                       "; HttpOnly; SameSite=Lax";
  if (config.cookie_secure) header += "; Secure";
  if (expire) header += "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
  return header;
}

}  // namespace

std::optional<int64_t> Session::user_id() const {
  auto it = data_.find(kUserId);
  if (it == data_.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

void Session::set_user_id(int64_t id) {
  data_[kUserId] = id;
  modified_ = true;
}

void Session::clear() {
  data_ = Json::object();
  modified_ = true;
}

std::string Session::csrf_token() {
  auto it = data_.find(kCsrf);
  if (it != data_.end() && it->is_string()) return it->get<std::string>();
  std::string token = crypto::random_hex(32);
  data_[kCsrf] = token;
  modified_ = true;
  return token;
}

bool Session::csrf_matches(const std::string& token) const {
  auto it = data_.find(kCsrf);
  if (it == data_.end() || !it->is_string() || token.empty()) return false;
  return crypto::constant_time_equals(it->get<std::string>(), token);
}

void Session::flash(const std::string& category, const std::string& message) {
  data_[kFlashes].push_back(Json::array({category, message}));
  modified_ = true;
}

std::vector<Flash> Session::take_flashes() {
  std::vector<Flash> out;
  auto it = data_.find(kFlashes);
  if (it == data_.end()) return out;
  for (const auto& item : *it)
    if (item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_string())
      out.push_back({item[0].get<std::string>(), item[1].get<std::string>()});
  data_.erase(kFlashes);
  modified_ = true;
  return out;
}

std::string encode_session_cookie(const Json& data, const std::string& secret_key) {
  std::string payload = crypto::base64url_encode(text::dump(data), false);
  return payload + "." + crypto::base64url_encode(crypto::hmac_sha256(signing_key(secret_key), payload), false);
}

std::optional<Json> decode_session_cookie(const std::string& value, const std::string& secret_key) {
  auto dot = value.find('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string payload = value.substr(0, dot);
  std::string expected =
      crypto::base64url_encode(crypto::hmac_sha256(signing_key(secret_key), payload), false);
  if (!crypto::constant_time_equals(expected, value.substr(dot + 1))) return std::nullopt;
  std::string json;
  if (!crypto::base64_decode(payload, json)) return std::nullopt;
  auto parsed = text::parse_json(json);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

Session& session(Request& request) {
  if (auto* existing = request.local<Session>("session")) return *existing;
  std::string cookie = cookie_value(request, kSessionCookie);
  Json data = Json::object();
  if (!cookie.empty()) {
    if (auto decoded = decode_session_cookie(cookie, request.context().config.secret_key)) data = *decoded;
  }
  request.locals()["session"] = Session(std::move(data));
  return *request.local<Session>("session");
}

void install_sessions(Router& router) {
  router.before([](Request& request, const Route& route) -> std::optional<Response> {
    if (!state_changing(request.method()) || route.options.csrf_exempt) return std::nullopt;
    std::string token = request.form("csrf_token");
    if (token.empty()) token = request.header("X-CSRFToken");
    if (token.empty()) token = request.header("X-CSRF-Token");
    if (session(request).csrf_matches(token)) return std::nullopt;
    throw HttpError(400, "The anti-forgery token is missing or invalid.");
  });
  router.after([](Request& request, Response& response) {
    auto* s = request.local<Session>("session");
    if (!s || !s->modified()) return;
    const Context& context = request.context();
    if (s->empty()) {
      response.headers.emplace_back("Set-Cookie", set_cookie_header(context, "", true));
    } else {
      response.headers.emplace_back(
          "Set-Cookie", set_cookie_header(context, encode_session_cookie(s->data(), context.config.secret_key), false));
    }
    response.set_header("Vary", "Cookie");
  });
}

}  // namespace velorin::http
