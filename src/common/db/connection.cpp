#include "common/db/connection.h"

#include <mysql.h>
#include <errmsg.h>

#include <cstring>
#include <memory>

namespace velorin::db {

bool is_connection_error(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_COMMANDS_OUT_OF_SYNC:
    case 1927:  // ER_CONNECTION_KILLED
    case 1053:  // ER_SERVER_SHUTDOWN
    case 4031:  // ER_CLIENT_INTERACTION_TIMEOUT
      return true;
    default:
      return code >= 2000 && code < 3000;
  }
}

namespace {

[[noreturn]] void raise(unsigned code, const std::string& message) {
  if (code == 1062) throw DuplicateKey(code, message);
  if (code == 1213 || code == 1205) throw LockConflict(code, message);
  if (is_connection_error(code)) throw ConnectionError(code, message);
  throw Error(code, message);
}

}  // namespace

Connection::Connection(const Url& url, const ConnectOptions& options) {
  mysql_ = mysql_init(nullptr);
  if (!mysql_) throw ConnectionError(CR_OUT_OF_MEMORY, "cannot allocate a connection");
  unsigned connect_timeout = static_cast<unsigned>(options.connect_timeout.count());
  unsigned read_timeout = static_cast<unsigned>(options.read_timeout.count());
  mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(mysql_, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  mysql_optionsv(mysql_, MYSQL_OPT_WRITE_TIMEOUT, &read_timeout);
  std::string charset = url.option("charset", "utf8mb4");
  mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, charset.c_str());
  std::string socket = url.option("unix_socket");
  const char* db = url.database.empty() ? nullptr : url.database.c_str();
  // No CLIENT_FOUND_ROWS: an UPDATE reports the rows it changed.
  if (!mysql_real_connect(mysql_, url.host.c_str(), url.user.c_str(), url.password.c_str(), db,
                          url.port, socket.empty() ? nullptr : socket.c_str(), 0)) {
    unsigned code = mysql_errno(mysql_);
    std::string message = mysql_error(mysql_);
    mysql_close(mysql_);
    mysql_ = nullptr;
    raise(code, message);
  }
  // Stored times are naive UTC; READ COMMITTED keeps queue claims and lease checks current.
  run("SET time_zone = '+00:00'");
  run("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
  if (charset == "utf8mb4") run("SET NAMES utf8mb4 COLLATE utf8mb4_unicode_ci");
}

Connection::~Connection() {
  for (auto& [sql, stmt] : statements_) mysql_stmt_close(stmt);
  if (mysql_) mysql_close(mysql_);
}

bool Connection::ping() {
  if (broken_ || !mysql_) return false;
  if (mysql_ping(mysql_) != 0) {
    broken_ = true;
    return false;
  }
  return true;
}

void Connection::fail(unsigned code, const std::string& message) {
  if (is_connection_error(code)) broken_ = true;
  raise(code, message);
}

void Connection::run(const std::string& sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) fail(mysql_errno(mysql_), mysql_error(mysql_));
  // Discard any result so the connection stays in sync.
  if (MYSQL_RES* res = mysql_store_result(mysql_)) mysql_free_result(res);
}

Rows Connection::run_query(const std::string& sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) fail(mysql_errno(mysql_), mysql_error(mysql_));
  MYSQL_RES* res = mysql_store_result(mysql_);
  Rows rows;
  if (!res) {
    if (mysql_field_count(mysql_) != 0) fail(mysql_errno(mysql_), mysql_error(mysql_));
    return rows;
  }
  unsigned n = mysql_num_fields(res);
  auto names = std::make_shared<std::vector<std::string>>();
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  for (unsigned i = 0; i < n; ++i) names->emplace_back(fields[i].name);
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    unsigned long* lengths = mysql_fetch_lengths(res);
    std::vector<std::optional<std::string>> values;
    for (unsigned i = 0; i < n; ++i) {
      if (row[i]) values.emplace_back(std::string(row[i], lengths[i]));
      else values.emplace_back(std::nullopt);
    }
    rows.emplace_back(names, std::move(values));
  }
  mysql_free_result(res);
  return rows;
}

MYSQL_STMT* Connection::prepare(const std::string& sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
  MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
  if (!stmt) fail(CR_OUT_OF_MEMORY, "cannot allocate a statement");
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    unsigned code = mysql_stmt_errno(stmt);
    std::string message = mysql_stmt_error(stmt);
    mysql_stmt_close(stmt);
    fail(code, message);
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

void Connection::forget(const std::string& sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) {
    mysql_stmt_close(it->second);
    statements_.erase(it);
  }
}

namespace {

// Keeps the bound parameter storage alive for the duration of one execution.
struct ParamBinds {
  std::vector<MYSQL_BIND> binds;
  std::vector<unsigned long> lengths;

  explicit ParamBinds(const Params& params) : binds(params.size()), lengths(params.size()) {
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      const Value& v = params[i];
      if (std::holds_alternative<std::nullptr_t>(v)) {
        b.buffer_type = MYSQL_TYPE_NULL;
      } else if (auto* n = std::get_if<int64_t>(&v)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = const_cast<int64_t*>(n);
      } else if (auto* d = std::get_if<double>(&v)) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = const_cast<double*>(d);
      } else {
        const std::string& s = std::get<std::string>(v);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(s.data());
        b.buffer_length = s.size();
        lengths[i] = s.size();
        b.length = &lengths[i];
      }
    }
  }
};

// Fetches every row of an executed statement as text columns.
Rows fetch_all(MYSQL_STMT* stmt, MYSQL_RES* meta) {
  unsigned n = mysql_num_fields(meta);
  auto names = std::make_shared<std::vector<std::string>>();
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  for (unsigned i = 0; i < n; ++i) names->emplace_back(fields[i].name);

  constexpr size_t kInitial = 256;
  std::vector<MYSQL_BIND> binds(n);
  std::vector<std::string> buffers(n, std::string(kInitial, '\0'));
  std::vector<unsigned long> lengths(n);
  std::vector<my_bool> nulls(n), errors(n);
  for (unsigned i = 0; i < n; ++i) {
    std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
    binds[i].buffer_type = MYSQL_TYPE_STRING;
    binds[i].buffer = buffers[i].data();
    binds[i].buffer_length = kInitial;
    binds[i].length = &lengths[i];
    binds[i].is_null = &nulls[i];
    binds[i].error = &errors[i];
  }
  if (mysql_stmt_bind_result(stmt, binds.data()) != 0)
    throw Error(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));

  Rows rows;
  while (true) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) throw Error(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    std::vector<std::optional<std::string>> values(n);
    for (unsigned i = 0; i < n; ++i) {
      if (nulls[i]) continue;
      if (lengths[i] <= kInitial) {
        values[i] = std::string(buffers[i].data(), lengths[i]);
        continue;
      }
      // Column longer than the buffer: fetch it whole into a buffer of its own.
      std::string big(lengths[i], '\0');
      MYSQL_BIND one;
      std::memset(&one, 0, sizeof one);
      unsigned long len = 0;
      one.buffer_type = MYSQL_TYPE_STRING;
      one.buffer = big.data();
      one.buffer_length = big.size();
      one.length = &len;
      if (mysql_stmt_fetch_column(stmt, &one, i, 0) != 0)
        throw Error(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
      big.resize(len);
      values[i] = std::move(big);
    }
    rows.emplace_back(names, std::move(values));
  }
  return rows;
}

}  // namespace

Rows Connection::run_statement(const std::string& sql, const Params& params, uint64_t* affected,
                               int64_t* insert_id) {
  for (int attempt = 0;; ++attempt) {
    MYSQL_STMT* stmt = prepare(sql);
    if (mysql_stmt_param_count(stmt) != params.size()) {
      throw Error(CR_PARAMS_NOT_BOUND, "statement expects " + std::to_string(mysql_stmt_param_count(stmt)) +
                                           " parameters, got " + std::to_string(params.size()));
    }
    ParamBinds binds(params);
    if ((!params.empty() && mysql_stmt_bind_param(stmt, binds.binds.data()) != 0) ||
        mysql_stmt_execute(stmt) != 0) {
      unsigned code = mysql_stmt_errno(stmt);
      std::string message = mysql_stmt_error(stmt);
      forget(sql);
      // A statement the server no longer knows (1243) or must re-prepare (1615): prepare again.
      if ((code == 1243 || code == 1615) && attempt == 0) continue;
      fail(code, message);
    }
    Rows rows;
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(stmt),
                                                                   mysql_free_result);
    if (meta) {
      try {
        rows = fetch_all(stmt, meta.get());
      } catch (const Error& e) {
        forget(sql);
        fail(e.code(), e.message());
      }
    }
    if (affected) *affected = mysql_stmt_affected_rows(stmt);
    if (insert_id) *insert_id = static_cast<int64_t>(mysql_stmt_insert_id(stmt));
    mysql_stmt_free_result(stmt);
    return rows;
  }
}

Rows Connection::query(const std::string& sql, const Params& params) {
  return run_statement(sql, params, nullptr, nullptr);
}

uint64_t Connection::execute(const std::string& sql, const Params& params) {
  uint64_t affected = 0;
  run_statement(sql, params, &affected, nullptr);
  return affected;
}

int64_t Connection::insert(const std::string& sql, const Params& params) {
  int64_t id = 0;
  run_statement(sql, params, nullptr, &id);
  return id;
}

}  // namespace velorin::db
