// The signed session cookie: a small JSON object (the signed-in user's id, the anti-forgery
// secret, flash messages) carried by the browser and authenticated with an HMAC of the secret
// key, so it cannot be forged. Loaded lazily on first use in a request and written back only when
// changed. Also the anti-forgery token and flash messages that live in it.
// A Session belongs to one request (one thread).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/http/router.h"
#include "common/text/json.h"

namespace velorin::http {

inline constexpr const char* kSessionCookie = "session";

struct Flash {
  std::string category;
  std::string message;
};

class Session {
 public:
  explicit Session(Json data = Json::object()) : data_(std::move(data)) {}

  std::optional<int64_t> user_id() const;
  void set_user_id(int64_t id);
  // Forgets everything, the anti-forgery secret included.
  void clear();
  bool modified() const { return modified_; }
  bool empty() const { return data_.empty(); }
  const Json& data() const { return data_; }

  // The session's anti-forgery token, created on first use; valid for the life of the session.
  std::string csrf_token();
  bool csrf_matches(const std::string& token) const;

  void flash(const std::string& category, const std::string& message);
  // Returns the pending flash messages and removes them.
  std::vector<Flash> take_flashes();

 private:
  Json data_;
  bool modified_ = false;
};

// The request's session (read from its cookie on first call).
Session& session(Request& request);

// Encodes and verifies cookie values; exposed for tests.
std::string encode_session_cookie(const Json& data, const std::string& secret_key);
std::optional<Json> decode_session_cookie(const std::string& value, const std::string& secret_key);

// Installs the session layer: loads sessions, refuses state-changing requests to routes that are
// not exempt without the session's anti-forgery token (400, before the route runs), and writes
// the cookie back (HTTP-only, SameSite=Lax, Secure when configured, path APPLICATION_ROOT).
void install_sessions(Router& router);

}  // namespace velorin::http
