// The start-up steps every entry shares: directories and mode, the .env file, the storage root,
// the configuration, the log, the secret key, the database pool and the bootstrap.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/config/context.h"

namespace velorin::app {

struct Directories {
  bool packaged = false;
  std::filesystem::path base_dir;
  std::filesystem::path resource_dir;
};

// Packaged mode: the executable's directory holds templates/ and static/ (what the install step
// lays out). Source mode: the working tree the program was built from.
Directories locate_directories(const std::filesystem::path& executable);

// STORAGE_DIR, else the per-user application-data folder (packaged) or <base>/storage (source);
// "~" expanded, absolute, links resolved. Creates attachments/, tenant_files/ and logs/.
std::filesystem::path prepare_storage(const Directories& dirs);

// Fixes the secret key (SECRET_KEY, else <storage>/.secret_key, else a new key written there,
// else an in-memory key) and logs the warnings that go with each case.
std::string fix_secret_key(const std::filesystem::path& storage_dir);

// Runs every start-up step. Throws ConfigError when the configuration is unusable; a failed
// database bootstrap is logged and kept in context->startup_error.
std::unique_ptr<Context> start_up(const std::filesystem::path& executable);

// The single log line for a bootstrap failure, chosen by the error's text.
std::string classify_bootstrap_error(const std::string& error_text);
// The server entry's message for a start-up error.
std::string server_startup_message(const std::string& error_text);

}  // namespace velorin::app
