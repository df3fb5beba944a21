#include "common/db/pool.h"

#include <unordered_map>

namespace velorin::db {

namespace {

// How many connections of each pool the current thread holds.
thread_local std::unordered_map<const Pool*, int> held_by_this_thread;

}  // namespace

Pool::Pool(Url url, size_t max_size, ConnectOptions options)
    : url_(std::move(url)), max_size_(max_size), options_(options) {}

Pool::~Pool() { clear(); }

Pool::Lease::Lease(Pool* pool, std::unique_ptr<Connection> connection)
    : pool_(pool), connection_(std::move(connection)) {
  ++held_by_this_thread[pool_];
}

Pool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), connection_(std::move(other.connection_)), discard_(other.discard_) {
  other.pool_ = nullptr;
}

Pool::Lease::~Lease() {
  if (!pool_) return;
  if (--held_by_this_thread[pool_] == 0) held_by_this_thread.erase(pool_);
  if (connection_) pool_->release(std::move(connection_), discard_);
}

Pool::Lease Pool::acquire() {
  std::unique_ptr<Connection> connection;
  {
    std::unique_lock lock(mutex_);
    bool nested = held_by_this_thread.contains(this);
    if (!nested && !available_.wait_for(lock, std::chrono::seconds(30), [&] {
          return !idle_.empty() || open_ < max_size_;
        }))
      throw Error(2000, "no database connection became free within 30 seconds");
    if (!idle_.empty()) {
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
    ++open_;  // counted before connecting, so the bound holds while we connect
  }
  if (connection && !connection->ping()) connection.reset();
  if (!connection) {
    try {
      connection = std::make_unique<Connection>(url_, options_);
    } catch (...) {
      std::lock_guard lock(mutex_);
      --open_;
      available_.notify_one();
      throw;
    }
  }
  return Lease(this, std::move(connection));
}

void Pool::release(std::unique_ptr<Connection> connection, bool discard) {
  std::lock_guard lock(mutex_);
  --open_;
  bool over_bound = open_ + idle_.size() >= max_size_;
  if (!discard && !over_bound && !connection->broken()) {
    idle_.push_back(std::move(connection));
  }
  available_.notify_one();
}

void Pool::clear() {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
  }
}

}  // namespace velorin::db
