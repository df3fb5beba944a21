#include "common/db/transaction.h"

namespace velorin::db {

Transaction::Transaction(Pool& pool) : lease_(pool.acquire()) {}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    lease_->run("ROLLBACK");
  } catch (...) {
    lease_.discard();
  }
}

void Transaction::begin() {
  if (open_) return;
  lease_->run("START TRANSACTION");
  open_ = true;
}

template <typename F>
auto Transaction::guarded(F&& f) {
  begin();
  return f(*lease_);
}

Rows Transaction::query_params(const std::string& sql, const Params& values) {
  return guarded([&](Connection& c) { return c.query(sql, values); });
}

uint64_t Transaction::execute_params(const std::string& sql, const Params& values) {
  return guarded([&](Connection& c) { return c.execute(sql, values); });
}

int64_t Transaction::insert_params(const std::string& sql, const Params& values) {
  return guarded([&](Connection& c) { return c.insert(sql, values); });
}

void Transaction::commit() {
  if (!open_) return;
  open_ = false;
  lease_->run("COMMIT");
}

void Transaction::rollback() {
  if (!open_) return;
  open_ = false;
  lease_->run("ROLLBACK");
}

}  // namespace velorin::db
