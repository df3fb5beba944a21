// The configuration read once at start-up from the environment (after the .env file is loaded),
// and the readers for variables that are read again each time they are used.
// A Config is fixed before the first request and read-only afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velorin {

struct Config {
  bool packaged = false;
  std::filesystem::path base_dir;
  std::filesystem::path resource_dir;
  std::filesystem::path storage_dir;

  std::string secret_key;  // fixed by the start-up key step
  std::string database_url;
  std::optional<std::string> server_name = "localhost:8000";
  std::string application_root = "/";
  std::string preferred_url_scheme = "http";
  std::string app_base_url;
  long long max_upload_mb = 20;
  bool cookie_secure = false;
  bool debug = false;
  std::string host = "127.0.0.1";
  int port = 8000;

  bool inbox_sync_enabled = true;
  int inbox_sync_interval_seconds = 120;
  int inbox_auto_refresh_seconds = 30;
  bool tracking_enabled = true;
  std::string tracking_ip_hash_salt;
  bool scheduler_url_enabled = false;
  std::string scheduler_url_token;
  int scheduler_interval_seconds = 30;
  bool browser_scheduler_enabled = false;
  bool queue_auto_refresh_enabled = true;
  int queue_auto_refresh_seconds = 15;

  // Reads every start-time variable. Throws ConfigError when an integer variable is not a whole
  // number. Directories are not touched here.
  static Config from_environment();
};

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline const char* kDefaultDatabaseUrl =
    "mysql+pymysql://velorin:change-me@127.0.0.1:3306/velorin?charset=utf8mb4";

namespace env {

std::optional<std::string> get(const std::string& name);
std::string get_or(const std::string& name, const std::string& fallback);
// Switch rule, with the default used when the variable is unset.
bool flag(const std::string& name, bool fallback);
// On only when the value is exactly "1".
bool exactly_one(const std::string& name, bool fallback = false);
// Integer read at use: a missing or non-integer value gives the fallback.
long long integer(const std::string& name, long long fallback);

// Loads NAME=value lines; variables already set are kept. A missing file is no error.
void load_dotenv(const std::filesystem::path& file);

}  // namespace env
}  // namespace velorin
