// One MariaDB/MySQL connection with its cache of server-side prepared statements.
// Not thread-safe: a connection is used by one thread at a time (the pool hands it out).
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "common/db/errors.h"
#include "common/db/url.h"
#include "common/db/value.h"

typedef struct st_mysql MYSQL;
typedef struct st_mysql_stmt MYSQL_STMT;

namespace velorin::db {

struct ConnectOptions {
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds read_timeout{120};
};

class Connection {
 public:
  // Connects at once; throws Error (or ConnectionError) on failure.
  Connection(const Url& url, const ConnectOptions& options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // True when the server answers; never throws.
  bool ping();
  bool broken() const { return broken_; }

  Rows query(const std::string& sql, const Params& params = {});
  // Rows changed (not merely matched) by an INSERT, UPDATE or DELETE.
  uint64_t execute(const std::string& sql, const Params& params = {});
  // Runs an INSERT and gives the id the database assigned.
  int64_t insert(const std::string& sql, const Params& params = {});
  // Plain SQL without parameters or a result (DDL, transaction control).
  void run(const std::string& sql);
  Rows run_query(const std::string& sql);

 private:
  MYSQL_STMT* prepare(const std::string& sql);
  void forget(const std::string& sql);
  [[noreturn]] void fail(unsigned code, const std::string& message);
  struct Outcome;
  Rows run_statement(const std::string& sql, const Params& params, uint64_t* affected,
                     int64_t* insert_id);

  MYSQL* mysql_ = nullptr;
  std::map<std::string, MYSQL_STMT*> statements_;
  bool broken_ = false;
};

}  // namespace velorin::db
