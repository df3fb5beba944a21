#include "scheduler/routes.h"

#include <iostream>

#include "access/guards.h"
#include "common/crypto/crypto.h"
#include "common/log/log.h"
#include "common/text/strings.h"

namespace velorin::scheduler {

namespace {

constexpr size_t kMinUrlTokenLength = 32;

// Refused calls answer exactly like a path that does not exist.
void require_scheduler_token(const http::Request& request) {
  const Config& config = request.context().config;
  std::string configured = text::trim(config.scheduler_url_token);
  std::string supplied = text::trim(request.header("X-Scheduler-Token"));
  if (supplied.empty()) supplied = text::trim(request.query("token"));
  if (!config.scheduler_url_enabled || text::utf8_length(configured) < kMinUrlTokenLength ||
      !crypto::constant_time_equals(supplied, configured))
    throw HttpError(404);
}

http::Response tick_failed() {
  return http::Response::json(OrderedJson{{"ok", false}, {"error", "scheduler_tick_failed"}}, 500);
}

std::string url_tick_line(const TickReport& r) {
  return "scheduler_url_tick inbox=" + std::to_string(r.inbox.received) +
         " campaigns=" + std::to_string(r.campaigns) + " reminders=" + std::to_string(r.reminders) +
         " reminder_messages=" + std::to_string(r.reminder_messages) +
         " messages=" + std::to_string(r.messages);
}

http::Response protected_url_tick(http::Request& request) {
  require_scheduler_token(request);
  RunResult run = guarded_run(request.context(), true, full_tick, "Protected scheduler URL failed");
  if (run.busy())
    return http::Response::json(OrderedJson{{"ok", false}, {"error", "scheduler_already_running"}},
                                409);
  if (run.status == RunStatus::kFailed) return tick_failed();
  log::info(url_tick_line(run.report));
  return http::Response::json(tick_counters(run.report, true));
}

http::Response browser_tick(http::Request& request) {
  if (!request.context().config.browser_scheduler_enabled) throw HttpError(404);
  RunResult run = guarded_run(request.context(), true, full_tick, "Browser scheduler tick failed");
  if (run.busy())
    return http::Response::json(OrderedJson{{"ok", true}, {"skipped", "already_running"}}, 202);
  if (run.status == RunStatus::kFailed) return tick_failed();
  return http::Response::json(tick_counters(run.report, false));
}

}  // namespace

OrderedJson tick_counters(const TickReport& report, bool with_inbox_errors) {
  OrderedJson out;
  out["ok"] = true;
  out["inbox_checked"] = report.inbox.checked;
  out["inbox_received"] = report.inbox.received;
  if (with_inbox_errors) out["inbox_errors"] = report.inbox.errors.size();
  out["campaigns_processed"] = report.campaigns;
  out["reminders_processed"] = report.reminders;
  out["reminder_messages_queued"] = report.reminder_messages;
  out["messages_processed"] = report.messages;
  out["webhook_deliveries_processed"] = report.webhook_deliveries;
  out["timestamp"] = tick_timestamp(std::chrono::system_clock::now());
  return out;
}

int run_scheduler(Context& context, std::ostream& out) {
  RunResult run = guarded_run(context, false, full_tick, "");
  if (run.busy()) {
    out << "Skipped: another scheduler process holds the database lease." << std::endl;
    return 0;
  }
  if (run.status == RunStatus::kFailed) std::rethrow_exception(run.error);
  const TickReport& r = run.report;
  out << "Inbox sync: " << r.inbox.received << " new email(s) from " << r.inbox.checked
      << " mailbox(es).\n"
      << "Campaign scheduler: " << r.campaigns << " due campaign(s) processed.\n"
      << "Reminders: " << r.reminders << " notification(s); " << r.reminder_messages
      << " email message(s) queued.\n"
      << "Message queue: processed " << r.messages << " message(s).\n"
      << "Webhook delivery attempts: " << r.webhook_deliveries << "." << std::endl;
  return 0;
}

void register_routes(http::Router& router) {
  http::RouteOptions exempt;
  exempt.csrf_exempt = true;
  for (const char* path : {"/cron", "/internal/scheduler/run"}) {
    router.get(path, protected_url_tick, exempt);
    router.post(path, protected_url_tick, exempt);
  }
  router.post("/scheduler/browser-tick", access::roles_required(access::writers(), browser_tick));
}

void register_commands(cli::CommandSet& commands) {
  commands.add("run-scheduler", "Run one scheduler tick under the database lease",
               [](Context& context) { return run_scheduler(context, std::cout); });
}

}  // namespace velorin::scheduler
