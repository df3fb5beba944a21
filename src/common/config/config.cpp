#include "common/config/config.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "common/text/strings.h"

namespace velorin {

namespace env {

std::optional<std::string> get(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string get_or(const std::string& name, const std::string& fallback) {
  return get(name).value_or(fallback);
}

bool flag(const std::string& name, bool fallback) {
  auto value = get(name);
  return value ? text::switch_on(*value) : fallback;
}

bool exactly_one(const std::string& name, bool fallback) {
  auto value = get(name);
  return value ? *value == "1" : fallback;
}

long long integer(const std::string& name, long long fallback) {
  auto value = get(name);
  if (!value) return fallback;
  return text::parse_int(*value).value_or(fallback);
}

namespace {
std::string unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    char quote = value.front();
    value = value.substr(1, value.size() - 2);
    if (quote == '"') {
      value = text::replace_all(value, "\\n", "\n");
      value = text::replace_all(value, "\\\"", "\"");
    }
    return value;
  }
  // An unquoted value ends at a " #" comment.
  if (auto hash = value.find(" #"); hash != std::string::npos) value = text::trim(value.substr(0, hash));
  return value;
}
}  // namespace

void load_dotenv(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = text::trim(line);
    if (t.empty() || t.front() == '#') continue;
    if (t.rfind("export ", 0) == 0) t = text::trim(t.substr(7));
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string name = text::trim(t.substr(0, eq));
    std::string value = unquote(text::trim(t.substr(eq + 1)));
    if (!name.empty()) ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
  }
}

}  // namespace env

namespace {

// An integer read at start: unset or empty gives the default; anything else must be whole.
long long start_integer(const std::string& name, long long fallback) {
  auto value = env::get(name);
  if (!value || text::trim(*value).empty()) return fallback;
  auto parsed = text::parse_int(*value);
  if (!parsed) throw ConfigError(name + " must be a whole number, got \"" + *value + "\"");
  return *parsed;
}

int clamped(const std::string& name, long long fallback, long long low, long long high) {
  return static_cast<int>(std::clamp(start_integer(name, fallback), low, high));
}

}  // namespace

Config Config::from_environment() {
  Config c;
  c.secret_key = env::get_or("SECRET_KEY", "");
  c.database_url = env::get_or("DATABASE_URL", kDefaultDatabaseUrl);
  std::string server_name = text::trim(env::get_or("SERVER_NAME", "localhost:8000"));
  c.server_name = server_name.empty() ? std::nullopt : std::optional(server_name);
  c.application_root = env::get_or("APPLICATION_ROOT", "/");
  if (c.application_root.empty()) c.application_root = "/";
  c.preferred_url_scheme = text::to_lower(text::trim(env::get_or("PREFERRED_URL_SCHEME", "http")));
  if (c.preferred_url_scheme.empty()) c.preferred_url_scheme = "http";
  c.app_base_url = text::trim(env::get_or("APP_BASE_URL", ""));
  while (!c.app_base_url.empty() && c.app_base_url.back() == '/') c.app_base_url.pop_back();
  c.max_upload_mb = start_integer("MAX_UPLOAD_MB", 20);
  c.cookie_secure = env::exactly_one("COOKIE_SECURE");
  c.debug = env::exactly_one("VELORIN_DEBUG");
  c.host = env::get_or("HOST", "127.0.0.1");
  long long port = start_integer("PORT", 8000);
  if (port < 0 || port > 65535) throw ConfigError("PORT must be between 0 and 65535");
  c.port = static_cast<int>(port);

  c.inbox_sync_enabled = env::flag("INBOX_SYNC_ENABLED", true);
  c.inbox_sync_interval_seconds = clamped("INBOX_SYNC_INTERVAL_SECONDS", 120, 30, 3600);
  c.inbox_auto_refresh_seconds = clamped("INBOX_AUTO_REFRESH_SECONDS", 30, 10, 300);
  c.tracking_enabled = env::flag("TRACKING_ENABLED", true);
  c.tracking_ip_hash_salt = text::trim(env::get_or("TRACKING_IP_HASH_SALT", ""));
  c.scheduler_url_enabled = env::flag("SCHEDULER_URL_ENABLED", false);
  c.scheduler_url_token = text::trim(env::get_or("SCHEDULER_URL_TOKEN", ""));
  c.scheduler_interval_seconds = clamped("SCHEDULER_INTERVAL_SECONDS", 30, 5, 3600);
  c.browser_scheduler_enabled = env::flag("BROWSER_SCHEDULER_ENABLED", false);
  c.queue_auto_refresh_enabled = env::flag("QUEUE_AUTO_REFRESH_ENABLED", true);
  c.queue_auto_refresh_seconds = clamped("QUEUE_AUTO_REFRESH_SECONDS", 15, 5, 300);
  return c;
}

}  // namespace velorin
