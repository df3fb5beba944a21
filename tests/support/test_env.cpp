#include "tests/support/test_env.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "common/db/connection.h"
#include "common/text/strings.h"
#include "model/bootstrap.h"

#ifndef VELORIN_SOURCE_DIR
#error VELORIN_SOURCE_DIR must be defined for tests
#endif

namespace velorin::test {

namespace fs = std::filesystem;

namespace {
std::string g_binary = "tests";

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}
}  // namespace

void set_binary_name(const std::string& name) { g_binary = name; }
const std::string& binary_name() { return g_binary; }

fs::path source_dir() { return VELORIN_SOURCE_DIR; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string server_url() {
  const char* url = std::getenv("VELORIN_TEST_MYSQL_URL");
  if (!url || !*url)
    throw std::runtime_error("VELORIN_TEST_MYSQL_URL is not set: run the tests through `make test`");
  return url;
}

std::string database_url(const std::string& suffix) {
  std::string url = server_url();
  if (!url.empty() && url.back() != '/') url += '/';
  std::string name = "velorin_t_" + g_binary + suffix;
  return url + name + "?charset=utf8mb4";
}

void admin_sql(const std::string& sql) {
  db::Connection c(db::Url::parse(server_url()));
  c.run(sql);
}

void recreate_database(const std::string& name) {
  admin_sql("DROP DATABASE IF EXISTS `" + name + "`");
  admin_sql("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
}

TempDir::TempDir() {
  const char* base = std::getenv("VELORIN_TEST_TMP");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/t.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TestContext::TestContext(const std::string& db_suffix, bool bootstrap) {
  context_ = std::make_unique<Context>();
  Config& c = context_->config;
  c.base_dir = source_dir();
  c.resource_dir = source_dir();
  c.storage_dir = storage_.path();
  for (const char* folder : {"attachments", "tenant_files", "logs"}) fs::create_directories(storage_.path() / folder);
  c.database_url = database_url(db_suffix);
  c.secret_key = "test-secret-key";
  db::Url url = db::Url::parse(c.database_url);
  recreate_database(url.database);
  context_->pool = std::make_unique<db::Pool>(url);
  if (bootstrap) model::ensure_database_and_tables(*context_);
}

PrivateMariaDb::PrivateMariaDb() { start(); }
PrivateMariaDb::~PrivateMariaDb() {
  try {
    stop();
  } catch (...) {
  }
}

void PrivateMariaDb::start() {
  if (running_) return;
  // A restart keeps the first port: the app under test still points at it.
  std::string env = port_ ? "MARIADB_PORT=" + std::to_string(port_) + " " : "";
  std::string out = run_capture(env + (source_dir() / "scripts/mariadb.sh").string() + " start " +
                                (dir_.path() / "db").string() + " --tests");
  auto pos = out.find("PORT=");
  if (pos == std::string::npos) throw std::runtime_error("no port from mariadb.sh: " + out);
  port_ = std::stoi(out.substr(pos + 5));
  running_ = true;
}

void PrivateMariaDb::stop() {
  if (!running_) return;
  run_capture((source_dir() / "scripts/mariadb.sh").string() + " stop " + (dir_.path() / "db").string());
  running_ = false;
}

std::string PrivateMariaDb::url(const std::string& database) const {
  return "mysql://root@127.0.0.1:" + std::to_string(port_) + "/" + database + "?charset=utf8mb4";
}

TestServer::TestServer(Context& context, http::Router& router) : server_(context, router) {
  port_ = server_.bind("127.0.0.1", 0);
  if (port_ <= 0) throw std::runtime_error("test server cannot bind");
  server_.start();
}

TestServer::~TestServer() { server_.stop(); }

std::unique_ptr<httplib::Client> TestServer::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
  c->set_read_timeout(60);
  return c;
}

}  // namespace velorin::test
