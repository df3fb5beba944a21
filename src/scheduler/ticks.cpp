#include "scheduler/ticks.h"

#include <cstdio>

#include "common/log/log.h"
#include "common/text/time.h"
#include "scheduler/lease.h"

namespace velorin::scheduler {

namespace {

std::mutex& run_lock() {
  static std::mutex lock;
  return lock;
}

void run_mailbox_sync(Context& context, TickReport& report) {
  if (const auto& task = tick_tasks().mailbox_sync) report.inbox = task(context);
}

void run_due_campaigns(Context& context, TickReport& report) {
  if (const auto& task = tick_tasks().due_campaigns) report.campaigns = task(context);
}

void run_due_reminders(Context& context, TickReport& report) {
  if (const auto& task = tick_tasks().due_reminders) {
    auto [reminders, messages] = task(context);
    report.reminders = reminders;
    report.reminder_messages = messages;
  }
}

void run_queue_batch(Context& context, TickReport& report, int batch) {
  if (const auto& task = tick_tasks().queue_batch) report.messages = task(context, batch);
}

void run_webhook_deliveries(Context& context, TickReport& report) {
  if (const auto& task = tick_tasks().webhook_deliveries)
    report.webhook_deliveries = task(context, kTickWebhookBatch);
}

void run_reminder_refresh(Context& context) {
  if (const auto& task = tick_tasks().reminder_refresh) task(context);
}

void release_lease(Context& context, const std::string& token) {
  try {
    release_scheduler_lease(context, kMainLease, token);
  } catch (...) {
    log::error("Failed releasing scheduler lease", std::current_exception());
  }
}

}  // namespace

TickReport full_tick(Context& context) {
  TickReport report;
  run_mailbox_sync(context, report);
  run_due_campaigns(context, report);
  run_due_reminders(context, report);
  run_queue_batch(context, report, kTickQueueBatch);
  run_webhook_deliveries(context, report);
  run_reminder_refresh(context);
  return report;
}

TickReport background_tick(Context& context) {
  TickReport report;
  run_mailbox_sync(context, report);
  run_due_campaigns(context, report);
  run_due_reminders(context, report);
  run_queue_batch(context, report, kTickQueueBatch);
  run_reminder_refresh(context);
  return report;
}

TickReport manual_tick(Context& context) {
  TickReport report;
  run_due_reminders(context, report);
  run_due_campaigns(context, report);
  run_queue_batch(context, report, kManualQueueBatch);
  run_reminder_refresh(context);
  return report;
}

std::unique_lock<std::mutex> try_run_lock() {
  return std::unique_lock(run_lock(), std::try_to_lock);
}

RunResult guarded_run(Context& context, bool take_run_lock, const TickSequence& sequence,
                      const std::string& failure_line) {
  RunResult result;
  std::unique_lock<std::mutex> lock;
  if (take_run_lock) {
    lock = try_run_lock();
    if (!lock.owns_lock()) {
      result.status = RunStatus::kRunLockBusy;
      return result;
    }
  }
  // An error here leaves through the lock's destructor, which releases the run lock.
  std::optional<std::string> token = acquire_scheduler_lease(context, kMainLease);
  if (!token) {
    result.status = RunStatus::kLeaseBusy;
    return result;
  }
  try {
    result.report = sequence(context);
    result.status = RunStatus::kFinished;
  } catch (...) {
    result.status = RunStatus::kFailed;
    result.error = std::current_exception();
    if (!failure_line.empty()) log::error(failure_line, result.error);
  }
  release_lease(context, *token);
  return result;  // the run lock is released last, by the lock's destructor
}

RunResult run_manual_tick(Context& context) {
  return guarded_run(context, true, manual_tick, "Manual queue scheduler tick failed");
}

std::string tick_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(time);
  auto micros = duration_cast<microseconds>(time - seconds).count();
  std::string out = text::format_iso(TimePoint(seconds));
  if (micros != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
    out += fraction;
  }
  return out + "Z";
}

}  // namespace velorin::scheduler
