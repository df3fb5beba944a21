#include "common/db/url.h"

#include <stdexcept>

#include "common/text/strings.h"

namespace velorin::db {

Url Url::parse(const std::string& text) {
  Url url;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string::npos) throw std::invalid_argument("database URL has no scheme");
  std::string scheme = text::to_lower(text.substr(0, scheme_end));
  auto plus = scheme.find('+');
  url.backend = scheme.substr(0, plus);
  if (plus != std::string::npos) url.driver = scheme.substr(plus + 1);

  std::string rest = text.substr(scheme_end + 3);
  std::string query;
  if (auto q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string authority = rest, path;
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    authority = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }
  url.database = text::url_decode(path, false);

  std::string hostport = authority;
  if (auto at = authority.rfind('@'); at != std::string::npos) {
    std::string credentials = authority.substr(0, at);
    hostport = authority.substr(at + 1);
    auto colon = credentials.find(':');
    url.user = text::url_decode(credentials.substr(0, colon), false);
    if (colon != std::string::npos) url.password = text::url_decode(credentials.substr(colon + 1), false);
  }
  std::string port;
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string::npos) throw std::invalid_argument("database URL has a bad IPv6 host");
    url.host = hostport.substr(1, close - 1);
    if (close + 1 < hostport.size() && hostport[close + 1] == ':') port = hostport.substr(close + 2);
  } else if (auto colon = hostport.rfind(':'); colon != std::string::npos) {
    url.host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
  } else if (!hostport.empty()) {
    url.host = hostport;
  }
  if (!port.empty()) {
    auto value = text::parse_int(port);
    if (!value || *value <= 0 || *value > 65535) throw std::invalid_argument("database URL has a bad port");
    url.port = static_cast<unsigned>(*value);
  }
  for (const auto& pair : text::split(query, '&')) {
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    url.options[text::url_decode(pair.substr(0, eq))] =
        eq == std::string::npos ? "" : text::url_decode(pair.substr(eq + 1));
  }
  return url;
}

Url Url::without_database() const {
  Url copy = *this;
  copy.database.clear();
  return copy;
}

std::string Url::option(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

std::string Url::redacted() const {
  std::string out = backend + (driver.empty() ? "" : "+" + driver) + "://";
  if (!user.empty()) out += user + (password.empty() ? "" : ":***") + "@";
  out += host;
  if (port) out += ":" + std::to_string(port);
  return out + "/" + database;
}

}  // namespace velorin::db
