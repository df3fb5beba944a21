#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "access/roles.h"
#include "common/db/transaction.h"
#include "common/log/log.h"
#include "model/schema.h"
#include "scheduler/background.h"
#include "scheduler/lease.h"
#include "scheduler/routes.h"
#include "tests/support/app_fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/scoped_env.h"

namespace velorin::scheduler {
namespace {

using namespace std::chrono_literals;

const TimePoint kT0 = std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + 12h;
const std::string kUrlToken = "0123456789abcdef0123456789abcdef";  // 32 characters

// Stand-ins for the subsystems' tasks: fixed counters, the call order, and a hook that lets a
// test make the first task throw or wait.
class FakeTasks {
 public:
  void install() {
    TickTasks& tasks = tick_tasks();
    tasks.mailbox_sync = [this](Context&) {
      record("mailbox");
      if (on_mailbox) on_mailbox();
      return MailboxSyncResult{2, 3, {"imap.example.test: login failed"}};
    };
    tasks.due_campaigns = [this](Context&) {
      record("campaigns");
      return 4;
    };
    tasks.due_reminders = [this](Context&) {
      record("reminders");
      return std::pair{5, 6};
    };
    tasks.queue_batch = [this](Context&, int batch) {
      record("queue:" + std::to_string(batch));
      return batch;
    };
    tasks.webhook_deliveries = [this](Context&, int batch) {
      record("webhooks:" + std::to_string(batch));
      return batch;
    };
    tasks.reminder_refresh = [this](Context&) { record("refresh"); };
  }
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  std::function<void()> on_mailbox;

 private:
  void record(const std::string& name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class SchedulerTest : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    saved_tasks_ = tick_tasks();
    fakes_.install();
    env_.unset("SCHEDULER_LEASE_SECONDS");
    log::open(ctx_.storage() / "logs" / "application.log");
    context().config.scheduler_url_enabled = true;
    context().config.scheduler_url_token = kUrlToken;
    context().config.browser_scheduler_enabled = true;
    int64_t acme = test::add_tenant(context(), "acme");
    test::add_user(context(), std::nullopt, "root@example.com", access::role::kSuperAdmin);
    for (const char* role :
         {access::role::kTenantAdmin, access::role::kCampaignManager, access::role::kOperator,
          access::role::kAnalyst, access::role::kViewer})
      test::add_user(context(), acme, std::string(role) + "@acme.test", role);
  }
  void TearDown() override {
    log::close();
    tick_tasks() = saved_tasks_;
  }

  std::optional<db::Row> lease_row() {
    db::Transaction tx(context().db());
    return tx.query_one(
        "SELECT owner_token, lease_until, updated_at FROM scheduler_lease WHERE lease_name = ?",
        kMainLease);
  }
  std::string log_text() { return test::read_file(ctx_.storage() / "logs" / "application.log"); }
  httplib::Result cron(const std::string& path, const httplib::Headers& headers = {}) {
    return server_->client()->Get(path, headers);
  }
  httplib::Result cron_with_token() { return cron("/cron", {{"X-Scheduler-Token", kUrlToken}}); }

  FakeTasks fakes_;
  TickTasks saved_tasks_;
  test::ScopedEnv env_;
};

// Runs `attempt` on two threads released together; gives their results.
std::vector<std::optional<std::string>> race(
    const std::function<std::optional<std::string>()>& attempt) {
  std::latch start(2);
  std::vector<std::optional<std::string>> results(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = attempt();
    });
  }
  for (auto& t : threads) t.join();
  return results;
}

TEST_F(SchedulerTest, ContendersForAFreeOrExpiredLeaseGetExactlyOneToken) {
  for (bool expired : {false, true}) {
    for (int round = 0; round < 25; ++round) {
      {
        db::Transaction tx(context().db());
        tx.execute("DELETE FROM scheduler_lease");
        tx.commit();
      }
      if (expired) {
        ASSERT_TRUE(acquire_scheduler_lease(context(), kMainLease, kT0 - 1h, 60));
      }
      auto results = race([&] { return acquire_scheduler_lease(context(), kMainLease, kT0, 60); });
      int winners = 0;
      std::string winner;
      for (const auto& r : results) {
        if (!r) continue;
        ++winners;
        winner = *r;
      }
      ASSERT_EQ(winners, 1) << (expired ? "expired" : "free") << " round " << round;
      EXPECT_EQ(winner.size(), 48u);
      EXPECT_EQ(winner.find_first_not_of("0123456789abcdef"), std::string::npos);
      auto row = lease_row();
      ASSERT_TRUE(row);
      EXPECT_EQ(row->str("owner_token"), winner);
      EXPECT_EQ(row->time("lease_until"), kT0 + 60s);
    }
  }
}

TEST_F(SchedulerTest, LosingTheInsertRaceGivesNullNotAnError) {
  // Another process has inserted the row but not committed yet: the acquirer does not see it,
  // waits on the unique name, and meets the duplicate once the other side commits.
  db::Transaction other(context().db());
  other.insert(
      "INSERT INTO scheduler_lease (lease_name, owner_token, lease_until, updated_at) VALUES (?, "
      "?, ?, ?)",
      kMainLease, "other-process", kT0 + 1h, kT0);
  auto attempt = std::async(std::launch::async,
                            [&] { return acquire_scheduler_lease(context(), kMainLease, kT0); });
  // Commit once the acquirer's insert is in flight: its read has then missed the row.
  bool in_flight = false;
  for (int i = 0; i < 3000 && !in_flight; ++i) {
    db::Transaction probe(context().db());
    auto inserting = probe.query_one(
        "SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST "
        "WHERE DB = DATABASE() AND INFO LIKE 'INSERT INTO scheduler_lease%'");
    in_flight = inserting->integer("n") > 0;
    if (!in_flight) std::this_thread::sleep_for(10ms);
  }
  other.commit();
  EXPECT_TRUE(in_flight);
  EXPECT_EQ(attempt.get(), std::nullopt);
  EXPECT_EQ(lease_row()->str("owner_token"), "other-process");
  EXPECT_EQ(log_text().find("Could not acquire"), std::string::npos);
}

TEST_F(SchedulerTest, LeaseIsNotReentrantAndExpiresByTheCallersClock) {
  auto first = acquire_scheduler_lease(context(), kMainLease, kT0, 60);
  ASSERT_TRUE(first);
  EXPECT_EQ(acquire_scheduler_lease(context(), kMainLease, kT0 + 59s, 60), std::nullopt);
  auto second = acquire_scheduler_lease(context(), kMainLease, kT0 + 60s, 60);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  auto row = lease_row();
  EXPECT_EQ(row->time("lease_until"), kT0 + 120s);
  EXPECT_EQ(row->time("updated_at"), kT0 + 60s);

  // The replaced holder can neither renew nor release; the current one can.
  EXPECT_FALSE(renew_scheduler_lease(context(), kMainLease, *first, kT0 + 61s, 60));
  EXPECT_FALSE(release_scheduler_lease(context(), kMainLease, *first));
  EXPECT_FALSE(release_scheduler_lease(context(), kMainLease, ""));
  EXPECT_FALSE(renew_scheduler_lease(context(), kMainLease, "", kT0 + 61s, 60));
  EXPECT_EQ(lease_row()->str("owner_token"), *second);

  EXPECT_TRUE(renew_scheduler_lease(context(), kMainLease, *second, kT0 + 90s, 60));
  EXPECT_TRUE(renew_scheduler_lease(context(), kMainLease, *second, kT0 + 90s, 60));  // same second
  EXPECT_EQ(lease_row()->time("lease_until"), kT0 + 150s);
  EXPECT_FALSE(renew_scheduler_lease(context(), kMainLease, *second, kT0 + 150s, 60));  // expired

  EXPECT_TRUE(release_scheduler_lease(context(), kMainLease, *second));
  EXPECT_FALSE(lease_row());
  EXPECT_FALSE(release_scheduler_lease(context(), kMainLease, *second));
  EXPECT_TRUE(acquire_scheduler_lease(context(), kMainLease, kT0));
}

TEST_F(SchedulerTest, LeaseLengthAndIntervalAreReadAtUseAndClamped) {
  struct Case {
    std::optional<std::string> variable;
    std::optional<long long> argument;
    int seconds;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, 900}, Case{"30", std::nullopt, 60},
                        Case{"10000", std::nullopt, 7200}, Case{"ten", std::nullopt, 900},
                        Case{"", std::nullopt, 900}, Case{" 300 ", std::nullopt, 300},
                        Case{"300", 30, 60}, Case{"300", 9000, 7200}, Case{"300", 600, 600}}) {
    if (c.variable)
      env_.set("SCHEDULER_LEASE_SECONDS", *c.variable);
    else
      env_.unset("SCHEDULER_LEASE_SECONDS");
    auto token = acquire_scheduler_lease(context(), kMainLease, kT0, c.argument);
    ASSERT_TRUE(token);
    EXPECT_EQ(lease_row()->time("lease_until"), kT0 + std::chrono::seconds(c.seconds))
        << c.variable.value_or("unset") << " / " << c.argument.value_or(0);
    ASSERT_TRUE(release_scheduler_lease(context(), kMainLease, *token));
  }

  for (auto [value, seconds] :
       {std::pair<const char*, int>{nullptr, 15}, {"2", 5}, {"60", 60}, {"x", 15}}) {
    if (value)
      env_.set("SCHEDULER_INTERVAL_SECONDS", value);
    else
      env_.unset("SCHEDULER_INTERVAL_SECONDS");
    EXPECT_EQ(background_interval_seconds(), seconds) << (value ? value : "unset");
  }
}

TEST_F(SchedulerTest, TickSequencesRunTheirTasksInOrder) {
  full_tick(context());
  EXPECT_EQ(fakes_.take_calls(), (std::vector<std::string>{"mailbox", "campaigns", "reminders",
                                                           "queue:25", "webhooks:50", "refresh"}));
  background_tick(context());
  EXPECT_EQ(fakes_.take_calls(),
            (std::vector<std::string>{"mailbox", "campaigns", "reminders", "queue:25", "refresh"}));
  TickReport manual = manual_tick(context());
  EXPECT_EQ(fakes_.take_calls(),
            (std::vector<std::string>{"reminders", "campaigns", "queue:100", "refresh"}));
  EXPECT_EQ(manual.messages, 100);
  EXPECT_EQ(manual.inbox.checked, 0);

  tick_tasks() = TickTasks{};  // nothing installed: every counter is zero
  TickReport empty = full_tick(context());
  EXPECT_EQ(tick_counters(empty, true)["webhook_deliveries_processed"], 0);
  EXPECT_EQ(empty.inbox.errors.size(), 0u);
}

TEST_F(SchedulerTest, ProtectedUrlAnswersTheCountersInOrder) {
  auto res = cron_with_token();
  ASSERT_EQ(res->status, 200) << res->body;
  auto body = OrderedJson::parse(res->body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "inbox_checked", "inbox_received", "inbox_errors",
                                            "campaigns_processed", "reminders_processed",
                                            "reminder_messages_queued", "messages_processed",
                                            "webhook_deliveries_processed", "timestamp"}));
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["inbox_checked"], 2);
  EXPECT_EQ(body["inbox_received"], 3);
  EXPECT_EQ(body["inbox_errors"], 1);
  EXPECT_EQ(body["campaigns_processed"], 4);
  EXPECT_EQ(body["reminders_processed"], 5);
  EXPECT_EQ(body["reminder_messages_queued"], 6);
  EXPECT_EQ(body["messages_processed"], 25);
  EXPECT_EQ(body["webhook_deliveries_processed"], 50);
  std::string stamp = body["timestamp"];
  EXPECT_EQ(stamp.back(), 'Z');
  EXPECT_TRUE(text::parse_db_time(stamp.substr(0, 19))) << stamp;
  EXPECT_NE(log_text().find("INFO scheduler_url_tick inbox=3 campaigns=4 reminders=5 "
                            "reminder_messages=6 messages=25\n"),
            std::string::npos);
  EXPECT_FALSE(lease_row());  // released after the tick
  EXPECT_TRUE(try_run_lock().owns_lock());

  // The same tick behind the second path and method, without any anti-forgery token.
  auto post =
      server_->client()->Post("/internal/scheduler/run?token=" + kUrlToken, "", "text/plain");
  EXPECT_EQ(post->status, 200);
}

TEST_F(SchedulerTest, ProtectedUrlTokenRules) {
  const std::string wrong = "wrong-wrong-wrong-wrong-wrong-wr";
  struct Case {
    const char* name;
    bool enabled;
    std::string configured;
    std::string header;
    std::string query;
    int status;
  };
  const std::string short_token = kUrlToken.substr(0, 31);
  for (const Case& c : {
           Case{"header", true, kUrlToken, kUrlToken, "", 200},
           Case{"query", true, kUrlToken, "", kUrlToken, 200},
           Case{"trimmed", true, "  " + kUrlToken + " ", " " + kUrlToken + "  ", "", 200},
           Case{"blank header falls back to query", true, kUrlToken, "   ", kUrlToken, 200},
           Case{"header wins over query", true, kUrlToken, wrong, kUrlToken, 404},
           Case{"wrong token", true, kUrlToken, wrong, "", 404},
           Case{"no token", true, kUrlToken, "", "", 404},
           Case{"prefix of the token", true, kUrlToken, short_token, "", 404},
           Case{"31-character token", true, short_token, short_token, "", 404},
           Case{"no configured token", true, "", "", "", 404},
           Case{"disabled", false, kUrlToken, kUrlToken, "", 404},
       }) {
    context().config.scheduler_url_enabled = c.enabled;
    context().config.scheduler_url_token = c.configured;
    httplib::Headers headers;
    if (!c.header.empty()) headers.emplace("X-Scheduler-Token", c.header);
    std::string path = c.query.empty() ? "/cron" : "/cron?token=" + c.query;
    auto res = cron(path, headers);
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.status == 404) {
      EXPECT_EQ(res->body, cron("/no-such-path")->body) << c.name;
    }
  }
  fakes_.take_calls();
}

TEST_F(SchedulerTest, EntriesSkipWhileThisProcessTicks) {
  auto operator_web = signed_in("operator@acme.test");
  {
    auto lock = try_run_lock();  // as a tick of this process would hold it
    ASSERT_TRUE(lock.owns_lock());
    auto res = cron_with_token();
    EXPECT_EQ(res->status, 409);
    EXPECT_EQ(res->body, R"({"ok":false,"error":"scheduler_already_running"})");
    auto browser = operator_web.post("/scheduler/browser-tick");
    EXPECT_EQ(browser->status, 202);
    EXPECT_EQ(browser->body, R"({"ok":true,"skipped":"already_running"})");
    // Other threads of the process (this one owns the lock).
    auto manual = std::async(std::launch::async, [&] { return run_manual_tick(context()).status; });
    EXPECT_EQ(manual.get(), RunStatus::kRunLockBusy);
    auto background =
        std::async(std::launch::async, [&] { return run_background_iteration(context()); });
    EXPECT_EQ(background.get(), RunStatus::kRunLockBusy);
    EXPECT_FALSE(lease_row());  // a busy entry does not even ask for the lease
  }
  EXPECT_TRUE(fakes_.take_calls().empty());

  // The background pass holds the run lock for its whole tick.
  std::promise<void> entered, proceed;
  auto proceed_future = proceed.get_future().share();
  fakes_.on_mailbox = [&] {
    entered.set_value();
    proceed_future.wait();
  };
  auto background =
      std::async(std::launch::async, [&] { return run_background_iteration(context()); });
  entered.get_future().wait();
  EXPECT_EQ(cron_with_token()->status, 409);
  EXPECT_EQ(operator_web.post("/scheduler/browser-tick")->status, 202);
  proceed.set_value();
  EXPECT_EQ(background.get(), RunStatus::kFinished);
  EXPECT_FALSE(lease_row());
}

TEST_F(SchedulerTest, EntriesSkipWhileAnotherProcessHoldsTheLease) {
  auto held = acquire_scheduler_lease(context());
  ASSERT_TRUE(held);
  EXPECT_EQ(cron_with_token()->status, 409);
  EXPECT_EQ(signed_in("operator@acme.test").post("/scheduler/browser-tick")->status, 202);
  EXPECT_EQ(run_manual_tick(context()).status, RunStatus::kLeaseBusy);
  EXPECT_EQ(run_background_iteration(context()), RunStatus::kLeaseBusy);
  EXPECT_TRUE(try_run_lock().owns_lock());  // given back after the lease was refused
  EXPECT_TRUE(fakes_.take_calls().empty());
  EXPECT_EQ(lease_row()->str("owner_token"), *held);
}

TEST_F(SchedulerTest, BrowserTickGuards) {
  context().config.browser_scheduler_enabled = false;
  for (const char* email :
       {"root@example.com", "tenant_admin@acme.test", "campaign_manager@acme.test",
        "operator@acme.test", "analyst@acme.test", "viewer@acme.test"}) {
    auto web = signed_in(email);
    bool writer =
        std::string(email).rfind("analyst", 0) != 0 && std::string(email).rfind("viewer", 0) != 0;
    EXPECT_EQ(web.post("/scheduler/browser-tick")->status, writer ? 404 : 403) << email;
  }
  context().config.browser_scheduler_enabled = true;
  EXPECT_EQ(signed_in("viewer@acme.test").post("/scheduler/browser-tick")->status, 403);
  auto manager = signed_in("campaign_manager@acme.test");
  EXPECT_EQ(manager.post_raw("/scheduler/browser-tick", {})->status,
            400);  // anti-forgery token required
  EXPECT_TRUE(fakes_.take_calls().empty());

  auto res = manager.post("/scheduler/browser-tick");
  ASSERT_EQ(res->status, 200) << res->body;
  auto body = OrderedJson::parse(res->body);
  EXPECT_FALSE(body.contains("inbox_errors"));
  EXPECT_EQ(body["inbox_received"], 3);
  EXPECT_EQ(body["webhook_deliveries_processed"], 50);
  EXPECT_EQ(body.size(), 9u);
  EXPECT_EQ(log_text().find("scheduler_url_tick"), std::string::npos);
}

TEST_F(SchedulerTest, FailedTicksAreLoggedAndFreeTheLeaseAndTheLock) {
  fakes_.on_mailbox = [] { throw std::runtime_error("mailbox exploded"); };
  auto res = cron_with_token();
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, R"({"ok":false,"error":"scheduler_tick_failed"})");
  auto browser = signed_in("operator@acme.test").post("/scheduler/browser-tick");
  EXPECT_EQ(browser->status, 500);
  EXPECT_EQ(browser->body, res->body);
  EXPECT_EQ(run_manual_tick(context()).status, RunStatus::kFinished);  // runs no mailbox sync

  std::string text = log_text();
  for (const char* line :
       {"ERROR Protected scheduler URL failed\n", "ERROR Browser scheduler tick failed\n"}) {
    auto at = text.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_NE(text.find("mailbox exploded", at), std::string::npos) << "trace follows " << line;
  }
  EXPECT_EQ(res->body.find("exploded"), std::string::npos);
  EXPECT_FALSE(lease_row());
  EXPECT_TRUE(try_run_lock().owns_lock());
}

TEST_F(SchedulerTest, BackgroundPassesGoOnAfterAFailedTick) {
  int passes = 0;
  fakes_.on_mailbox = [&] {
    if (++passes == 1) throw std::runtime_error("first pass fails");
  };
  EXPECT_EQ(run_background_iteration(context()), RunStatus::kFailed);
  EXPECT_FALSE(lease_row());
  std::string text = log_text();
  auto at = text.find("ERROR Local background scheduler tick failed\n");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("first pass fails", at), std::string::npos);

  EXPECT_EQ(run_background_iteration(context()), RunStatus::kFinished);
  EXPECT_EQ(passes, 2);
  EXPECT_FALSE(lease_row());
  auto calls = fakes_.take_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "webhooks:50"), 0);  // not part of this tick
}

TEST_F(SchedulerTest, LeaseErrorsFailTheEntryAndFreeTheRunLock) {
  {
    db::Transaction tx(context().db());
    tx.connection().run("DROP TABLE scheduler_lease");
  }
  EXPECT_EQ(run_background_iteration(context()), RunStatus::kFailed);
  EXPECT_EQ(cron_with_token()->status, 500);
  EXPECT_THROW(run_manual_tick(context()), db::Error);
  EXPECT_TRUE(try_run_lock().owns_lock());
  EXPECT_TRUE(fakes_.take_calls().empty());
  std::string text = log_text();
  EXPECT_NE(text.find("ERROR Could not acquire scheduler lease main-scheduler\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ERROR Local background scheduler tick failed\n"), std::string::npos);
  // Renew and release report false instead of throwing.
  EXPECT_FALSE(renew_scheduler_lease(context(), kMainLease, "token"));
  EXPECT_FALSE(release_scheduler_lease(context(), kMainLease, "token"));
  EXPECT_NE(log_text().find("ERROR Could not release scheduler lease main-scheduler\n"),
            std::string::npos);
}

TEST(TickTimestamp, MicrosecondsOnlyWhenPresent) {
  auto base = std::chrono::sys_days{std::chrono::year{2026} / 1 / 31} + 23h + 59min + 59s;
  EXPECT_EQ(tick_timestamp(base), "2026-01-31T23:59:59Z");
  EXPECT_EQ(tick_timestamp(base + 123456us), "2026-01-31T23:59:59.123456Z");
  EXPECT_EQ(tick_timestamp(base + 5us), "2026-01-31T23:59:59.000005Z");
  EXPECT_EQ(tick_timestamp(base + 999ns), "2026-01-31T23:59:59Z");  // below a microsecond
}

class RunSchedulerCommandTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() { return cli_.env(); }
  test::CommandEnv cli_;
};

TEST_F(RunSchedulerCommandTest, PrintsTheReportOrSkipsWhileTheLeaseIsHeld) {
  auto result = test::run_velorin({"run-scheduler"}, env());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Inbox sync: 0 new email(s) from 0 mailbox(es).\n"
            "Campaign scheduler: 0 due campaign(s) processed.\n"
            "Reminders: 0 notification(s); 0 email message(s) queued.\n"
            "Message queue: processed 0 message(s).\n"
            "Webhook delivery attempts: 0.\n");

  const std::string table = "`" + db::Url::parse(cli_.url()).database + "`.scheduler_lease";
  test::admin_sql(
      "INSERT INTO " + table +
      " (lease_name, owner_token, lease_until, updated_at) VALUES "
      "('main-scheduler', 'other-process', UTC_TIMESTAMP() + INTERVAL 1 HOUR, UTC_TIMESTAMP())");
  result = test::run_velorin({"run-scheduler"}, env());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Skipped: another scheduler process holds the database lease.\n");

  // Once that lease has run out, the next run takes it over and gives it back.
  test::admin_sql("UPDATE " + table + " SET lease_until = UTC_TIMESTAMP() - INTERVAL 1 MINUTE");
  result = test::run_velorin({"run-scheduler"}, env());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Webhook delivery attempts: 0."), std::string::npos);
  db::Connection admin(db::Url::parse(test::server_url()));
  EXPECT_TRUE(admin.run_query("SELECT id FROM " + table).empty());
}

}  // namespace
}  // namespace velorin::scheduler
