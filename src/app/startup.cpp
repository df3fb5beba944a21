#include "app/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/crypto/crypto.h"
#include "common/crypto/secrets.h"
#include "common/log/log.h"
#include "common/text/strings.h"
#include "model/bootstrap.h"

#ifndef VELORIN_SOURCE_DIR
#define VELORIN_SOURCE_DIR "."
#endif

namespace velorin::app {

namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  return home ? fs::path(home) : fs::current_path();
}

fs::path expand_user(const std::string& path) {
  if (path == "~") return home_dir();
  if (path.rfind("~/", 0) == 0) return home_dir() / path.substr(2);
  return path;
}

bool read_key_file(const fs::path& file, std::string& key) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return false;
  key = text::trim(content.str());
  return true;
}

// Writes the key to a private temporary file (owner-only from its creation), then publishes it:
// `link` never replaces an existing key file, so of two processes starting together one key wins
// and the other reads it; `rename` replaces an emptied one.
enum class KeyWrite { written, already_there, failed };

KeyWrite publish_key_file(const fs::path& file, const std::string& key, bool replace) {
  fs::path temporary = file;
  temporary += "." + crypto::random_hex(8) + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return KeyWrite::failed;
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  written = ::close(fd) == 0 && written;
  KeyWrite result = KeyWrite::failed;
  if (written && replace) {
    result = ::rename(temporary.c_str(), file.c_str()) == 0 ? KeyWrite::written : KeyWrite::failed;
  } else if (written) {
    if (::link(temporary.c_str(), file.c_str()) == 0) result = KeyWrite::written;
    else if (errno == EEXIST) result = KeyWrite::already_there;
  }
  ::unlink(temporary.c_str());
  return result;
}

constexpr const char* kLocalKeyWarning =
    "A local SECRET_KEY file is being used. Configure a managed SECRET_KEY for "
    "production/multi-instance deployments and back it up securely.";
constexpr const char* kEphemeralKeyWarning =
    "Could not persist local SECRET_KEY. Configure SECRET_KEY in .env before storing credentials.";

}  // namespace

Directories locate_directories(const fs::path& executable) {
  Directories dirs;
  std::error_code ec;
  fs::path exe_dir = fs::weakly_canonical(executable, ec).parent_path();
  if (!exe_dir.empty() && fs::is_directory(exe_dir / "templates") && fs::is_directory(exe_dir / "static")) {
    dirs.packaged = true;
    dirs.base_dir = exe_dir;
    dirs.resource_dir = exe_dir;
  } else {
    dirs.base_dir = fs::weakly_canonical(VELORIN_SOURCE_DIR, ec);
    dirs.resource_dir = dirs.base_dir;
  }
  return dirs;
}

fs::path prepare_storage(const Directories& dirs) {
  fs::path root;
  if (auto configured = env::get("STORAGE_DIR")) {
    root = expand_user(*configured);
  } else if (dirs.packaged) {
    auto local = env::get("LOCALAPPDATA");
    fs::path app_data = local ? expand_user(*local) : home_dir() / "AppData" / "Local";
    root = app_data / "Velorin" / "storage";
  } else {
    root = dirs.base_dir / "storage";
  }
  root = fs::weakly_canonical(fs::absolute(root));
  for (const char* folder : {"attachments", "tenant_files", "logs"}) fs::create_directories(root / folder);
  return root;
}

std::string fix_secret_key(const fs::path& storage_dir) {
  if (auto configured = env::get("SECRET_KEY"); configured && !configured->empty()) return *configured;

  fs::path file = storage_dir / ".secret_key";
  std::string key;
  std::error_code ec;
  bool ok = false;
  if (fs::exists(file, ec)) {
    ok = read_key_file(file, key);
    // An emptied key file protects nothing: a fresh key takes its place.
    if (ok && key.empty()) {
      key = crypto::base64url_encode(crypto::random_bytes(48), false);
      ok = publish_key_file(file, key, true) == KeyWrite::written;
    }
  } else {
    key = crypto::base64url_encode(crypto::random_bytes(48), false);
    switch (publish_key_file(file, key, false)) {
      case KeyWrite::written: ok = true; break;
      case KeyWrite::already_there: ok = read_key_file(file, key) && !key.empty(); break;
      case KeyWrite::failed: ok = false; break;
    }
  }
  if (ok) {
    log::warning(kLocalKeyWarning);
    return key;
  }
  log::warning(kEphemeralKeyWarning);
  return crypto::random_hex(32);
}

std::string classify_bootstrap_error(const std::string& error) {
  if (error.find("Access denied for user") != std::string::npos || error.find("(1045,") != std::string::npos)
    return "MySQL authentication failed. Check the username/password in DATABASE_URL in .env. The "
           "database account must also have privileges on the configured database.";
  if (error.find("Unknown database") != std::string::npos || error.find("(1049,") != std::string::npos)
    return "The configured MySQL database does not exist. Create it in MySQL/phpMyAdmin or grant the "
           "configured user CREATE DATABASE permission, then check DATABASE_URL in .env.";
  return "Automatic database/table bootstrap failed: " + error +
         ". Check DATABASE_URL, MySQL availability, and database privileges.";
}

std::string server_startup_message(const std::string& error) {
  if (error.find("Access denied for user") != std::string::npos || error.find("(1045,") != std::string::npos)
    return "Database login failed. Open the .env file beside the program and correct DATABASE_URL: use "
           "the real MySQL user name and password (URL-encode special characters in the password), "
           "grant that user access to the configured database, then start the program again.";
  return "Database startup failed. Check DATABASE_URL in .env, confirm MySQL is running, and ensure "
         "the database/user permissions are correct. Original error: " +
         text::utf8_truncate(error, 500);
}

std::unique_ptr<Context> start_up(const fs::path& executable) {
  Directories dirs = locate_directories(executable);
  env::load_dotenv(dirs.base_dir / ".env");
  fs::path storage = prepare_storage(dirs);

  auto context = std::make_unique<Context>();
  context->config = Config::from_environment();
  context->config.packaged = dirs.packaged;
  context->config.base_dir = dirs.base_dir;
  context->config.resource_dir = dirs.resource_dir;
  context->config.storage_dir = storage;

  log::open(storage / "logs" / "application.log");
  context->config.secret_key = fix_secret_key(storage);
  crypto::set_secret_key(context->config.secret_key);

  db::Url url;
  try {
    url = db::Url::parse(context->config.database_url);
  } catch (const std::exception& e) {
    throw ConfigError(std::string("DATABASE_URL is not a usable database URL: ") + e.what());
  }
  context->pool = std::make_unique<db::Pool>(url);

  try {
    model::ensure_database_and_tables(*context);
    log::info("Automatic database/table bootstrap completed.");
  } catch (const std::exception& e) {
    context->startup_error = e.what();
    log::error(classify_bootstrap_error(e.what()));
  }
  return context;
}

}  // namespace velorin::app
