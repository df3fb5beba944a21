// The entries of the scheduler that outside callers use: the protected URLs `/cron` and
// `/internal/scheduler/run` for an outside timer, the browser tick `/scheduler/browser-tick`, and
// the `run-scheduler` command. Handlers run on request threads; the run lock and the lease keep
// their ticks apart.
#pragma once

#include <ostream>

#include "common/cli/command_set.h"
#include "common/http/router.h"
#include "scheduler/ticks.h"

namespace velorin::scheduler {

void register_routes(http::Router& router);
void register_commands(cli::CommandSet& commands);

// The counters of a finished tick as the routes answer them (key order fixed).
OrderedJson tick_counters(const TickReport& report, bool with_inbox_errors);

// The run-scheduler command: the full tick under the lease only, its report on `out`. A failed
// tick is thrown after the lease is released.
int run_scheduler(Context& context, std::ostream& out);

}  // namespace velorin::scheduler
