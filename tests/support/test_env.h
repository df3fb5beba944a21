// Test harness: the throwaway MariaDB that `make test` starts (one database per test binary),
// a Context wired to it, a private MariaDB server a test can stop and start, and an in-process
// HTTP server on port 0 with a client that keeps cookies.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/config/context.h"
#include "common/http/router.h"
#include "common/http/server.h"

namespace velorin::test {

// Set by the test main: the binary's name, used for its database name.
void set_binary_name(const std::string& name);
const std::string& binary_name();

// mysql://root@127.0.0.1:PORT/ of the shared test server.
std::string server_url();
// The binary's own database URL (velorin_t_<binary>).
std::string database_url(const std::string& suffix = "");

// A fresh temporary directory, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A Context on a freshly created (emptied) database of this binary, bootstrapped.
// The source tree serves as resource directory; storage lives in a temp directory.
class TestContext {
 public:
  explicit TestContext(const std::string& db_suffix = "", bool bootstrap = true);
  Context& context() { return *context_; }
  Context* operator->() { return context_.get(); }
  const std::filesystem::path& storage() const { return storage_.path(); }

 private:
  TempDir storage_;
  std::unique_ptr<Context> context_;
};

// Drops and creates a database on the shared test server.
void recreate_database(const std::string& name);

// Runs plain SQL as root on the shared test server (outside any app pool).
void admin_sql(const std::string& sql);

// A MariaDB server of the test's own, for tests that stop the database.
class PrivateMariaDb {
 public:
  PrivateMariaDb();
  ~PrivateMariaDb();
  void start();
  void stop();
  std::string url(const std::string& database) const;

 private:
  TempDir dir_;
  int port_ = 0;
  bool running_ = false;
};

// The router and server of an app under test, serving on 127.0.0.1 with a free port.
class TestServer {
 public:
  TestServer(Context& context, http::Router& router);
  ~TestServer();
  int port() const { return port_; }
  std::unique_ptr<httplib::Client> client() const;

 private:
  http::Server server_;
  int port_;
};

// Path of the source tree (resources, scripts).
std::filesystem::path source_dir();

// Reads a whole file.
std::string read_file(const std::filesystem::path& path);

}  // namespace velorin::test
