// The background scheduler thread of the server process: one detached thread per process named
// "velorin-scheduler" that runs a background tick under the run lock and the lease, then sleeps
// SCHEDULER_INTERVAL_SECONDS (read again before each pause) and repeats for the life of the
// process. It never keeps the process alive and has no stop step.
// start_local_scheduler is safe to call from any thread; only the first call starts the thread.
#pragma once

#include "common/config/context.h"
#include "scheduler/ticks.h"

namespace velorin::scheduler {

inline constexpr const char* kSchedulerThreadName = "velorin-scheduler";

// Starts the thread once per process and logs that it started.
void start_local_scheduler(Context& context);

// One pass of the thread's loop, without the pause: the background tick under the run lock and
// the lease. A failure (acquiring the lease included) is logged as "Local background scheduler
// tick failed" and reported as kFailed; the lease and the run lock are released in every case.
RunStatus run_background_iteration(Context& context);

// Seconds to pause after a pass: SCHEDULER_INTERVAL_SECONDS read now (default 15), at least 5.
int background_interval_seconds();

}  // namespace velorin::scheduler
