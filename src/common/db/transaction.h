// A unit of work on one pooled connection. Rolls back on destruction unless committed.
// After commit() the same object may go on: the next statement opens a new transaction.
// Not thread-safe (one owner thread).
#pragma once

#include <optional>

#include "common/db/pool.h"

namespace velorin::db {

class Transaction {
 public:
  explicit Transaction(Pool& pool);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  template <typename... Args>
  Rows query(const std::string& sql, Args&&... args) {
    return query_params(sql, params(std::forward<Args>(args)...));
  }
  template <typename... Args>
  std::optional<Row> query_one(const std::string& sql, Args&&... args) {
    Rows rows = query_params(sql, params(std::forward<Args>(args)...));
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }
  // Rows changed (not merely matched).
  template <typename... Args>
  uint64_t execute(const std::string& sql, Args&&... args) {
    return execute_params(sql, params(std::forward<Args>(args)...));
  }
  template <typename... Args>
  int64_t insert(const std::string& sql, Args&&... args) {
    return insert_params(sql, params(std::forward<Args>(args)...));
  }

  Rows query_params(const std::string& sql, const Params& values);
  uint64_t execute_params(const std::string& sql, const Params& values);
  int64_t insert_params(const std::string& sql, const Params& values);

  void commit();
  void rollback();
  Connection& connection() { return *lease_; }

 private:
  void begin();
  template <typename F>
  auto guarded(F&& f);

  Pool::Lease lease_;
  bool open_ = false;
};

}  // namespace velorin::db
