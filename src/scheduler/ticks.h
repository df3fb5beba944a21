// Scheduler ticks: the task sequences, the process-wide run lock and the guarded run that every
// entry (background thread, run-scheduler command, protected URL, browser tick, run-now of the
// queue page) goes through. Order of taking: the run lock, then the database lease; release in the
// reverse order. Both are only ever tried, never waited for: a busy entry skips.
// Thread-safe: the run lock is what keeps ticks of one process apart.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "common/config/context.h"
#include "scheduler/tasks.h"

namespace velorin::scheduler {

inline constexpr int kTickQueueBatch = 25;
inline constexpr int kManualQueueBatch = 100;
inline constexpr int kTickWebhookBatch = 50;

// The counters a tick collects from its tasks (zero for a task the sequence does not run).
struct TickReport {
  MailboxSyncResult inbox;
  int campaigns = 0;           // due campaigns handled
  int reminders = 0;           // reminders processed
  int reminder_messages = 0;   // reminder e-mails queued
  int messages = 0;            // messages processed by the queue batch
  int webhook_deliveries = 0;  // webhook delivery attempts
};

// Every task commits its own work, so a sequence that returns has committed everything; a task
// that throws has rolled its own unfinished transaction back.
// Mailbox sync, due campaigns, due reminders, queue batch of 25, webhook deliveries of 50,
// reminder refresh.
TickReport full_tick(Context& context);
// The full tick without webhook deliveries.
TickReport background_tick(Context& context);
// Due reminders, due campaigns, queue batch of 100, reminder refresh.
TickReport manual_tick(Context& context);

// Tries the process-wide run lock without waiting; the returned lock owns it when it was free.
std::unique_lock<std::mutex> try_run_lock();

enum class RunStatus { kRunLockBusy, kLeaseBusy, kFinished, kFailed };

struct RunResult {
  RunStatus status = RunStatus::kFinished;
  TickReport report;         // filled when finished
  std::exception_ptr error;  // set when failed
  bool busy() const { return status == RunStatus::kRunLockBusy || status == RunStatus::kLeaseBusy; }
};

using TickSequence = std::function<TickReport(Context&)>;

// Runs `sequence` under the run lock (when `take_run_lock`) and the lease "main-scheduler".
// A failed sequence is logged with `failure_line` (unless empty) and its trace and reported as
// kFailed. An error while acquiring the lease releases the run lock and is thrown. The lease is
// released after every run that obtained it ("Failed releasing scheduler lease" is logged when
// that throws), then the run lock.
RunResult guarded_run(Context& context, bool take_run_lock, const TickSequence& sequence,
                      const std::string& failure_line);

// The run-now action of the queue page: the manual tick under the run lock and the lease; a
// failure is logged as "Manual queue scheduler tick failed".
RunResult run_manual_tick(Context& context);

// ISO-8601 UTC time with microseconds when they are non-zero, followed by "Z".
std::string tick_timestamp(std::chrono::system_clock::time_point time);

}  // namespace velorin::scheduler
