// The tasks a scheduler tick runs, in order. Each subsystem that owns a task installs it here at
// start-up (app/wiring.cpp); a task that is not installed reports zero counters. Every task owns
// its transactions and commits its own work.
// Installed once before any tick runs; read-only afterwards.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/config/context.h"

namespace velorin::scheduler {

struct MailboxSyncResult {
  int checked = 0;
  int received = 0;
  std::vector<std::string> errors;
};

struct TickTasks {
  std::function<MailboxSyncResult(Context&)> mailbox_sync;
  std::function<int(Context&)> due_campaigns;                  // due campaigns handled
  std::function<std::pair<int, int>(Context&)> due_reminders;  // reminders, e-mails queued
  std::function<int(Context&, int batch)> queue_batch;         // messages processed
  std::function<int(Context&, int batch)> webhook_deliveries;  // delivery attempts
  std::function<void(Context&)> reminder_refresh;
};

TickTasks& tick_tasks();

}  // namespace velorin::scheduler
