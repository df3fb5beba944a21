// The process-wide services every subsystem works with: the configuration, the database pool and
// the clock. Built once at start-up (or by a test fixture) and shared read-only afterwards.
#pragma once

#include <memory>
#include <string>

#include "common/config/config.h"
#include "common/db/pool.h"
#include "common/text/time.h"

namespace velorin {

struct Context {
  Config config;
  std::unique_ptr<db::Pool> pool;
  Clock clock = system_clock();
  // Set when the database bootstrap failed at start-up; the server entry refuses to start.
  std::string startup_error;

  db::Pool& db() const { return *pool; }
  TimePoint now() const { return clock(); }
};

}  // namespace velorin
