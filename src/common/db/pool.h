// A bounded pool of connections to one database. acquire() pings the connection it hands out and
// replaces a dead one, so a restarted server is picked up without restarting the process.
//
// The bound applies to a thread's first connection only. A thread that already holds one (a page
// rendered inside a route's transaction reads its shell data on a second connection) never waits:
// if all were taken by threads each waiting for their second, none would ever be returned. Such
// extra connections are closed on return while the pool is over its bound. Thread-safe.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "common/db/connection.h"

namespace velorin::db {

class Pool {
 public:
  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Connection> connection);
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }
    // The connection is not returned to the pool (its state is unknown).
    void discard() { discard_ = true; }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> connection_;
    bool discard_ = false;
  };

  explicit Pool(Url url, size_t max_size = 32, ConnectOptions options = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Lease acquire();
  const Url& url() const { return url_; }
  // Closes every idle connection (the next acquire connects anew).
  void clear();

 private:
  void release(std::unique_ptr<Connection> connection, bool discard);

  Url url_;
  size_t max_size_;
  ConnectOptions options_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
  size_t open_ = 0;
};

}  // namespace velorin::db
