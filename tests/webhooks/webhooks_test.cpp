#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "app/wiring.h"
#include "common/api/api.h"
#include "common/crypto/crypto.h"
#include "common/crypto/secrets.h"
#include "common/db/transaction.h"
#include "common/db/url.h"
#include "common/text/strings.h"
#include "model/rows.h"
#include "scheduler/tasks.h"
#include "scheduler/ticks.h"
#include "tests/support/app_fixture.h"
#include "tests/support/https_receiver.h"
#include "tests/support/run_command.h"
#include "tests/support/scoped_env.h"
#include "webhooks/deliveries.h"
#include "webhooks/events.h"
#include "webhooks/subscriptions.h"
#include "webhooks/target.h"

namespace velorin::webhooks {
namespace {

using namespace std::chrono_literals;

// The time every test starts at (2026-03-01 12:00:00 UTC).
const TimePoint kStart{std::chrono::seconds(1772366400)};

// Name resolution the test controls, plus the loopback allowance, restored on destruction.
class FakeNetwork {
 public:
  explicit FakeNetwork(bool allow_loopback) {
    set_resolver([state = state_](const std::string& host,
                                  int port) -> std::optional<std::vector<std::string>> {
      std::lock_guard lock(state->mutex);
      state->lookups.emplace_back(host, port);
      auto it = state->names.find(host);
      if (it == state->names.end()) return std::nullopt;
      return it->second;
    });
    set_loopback_allowed_for_tests(allow_loopback);
  }
  ~FakeNetwork() {
    set_resolver(nullptr);
    set_loopback_allowed_for_tests(false);
  }
  void map(const std::string& host, std::vector<std::string> addresses) {
    std::lock_guard lock(state_->mutex);
    state_->names[host] = std::move(addresses);
  }
  std::vector<std::pair<std::string, int>> lookups() const {
    std::lock_guard lock(state_->mutex);
    return state_->lookups;
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> names;
    std::vector<std::pair<std::string, int>> lookups;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(WebhookTarget, RefusesEveryNonPublicTarget) {
  FakeNetwork net(false);
  net.map("hooks.example.com", {"93.184.216.34"});
  net.map("dual.example.com", {"93.184.216.34", "2606:2800:220:1:248:1893:25c8:1946"});
  net.map("internal.example.com", {"10.0.0.5"});
  net.map("mixed.example.com", {"93.184.216.34", "192.168.1.10"});
  net.map("v6private.example.com", {"fd00::5"});
  net.map("empty.example.com", {});
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://hooks.example.com/hook", true},
      {"  HTTPS://Hooks.Example.COM./hook?x=1  ", true},
      {"https://dual.example.com/", true},
      {"https://8.8.8.8/hook", true},
      {"https://[2606:4700::1111]/hook", true},
      {"https://[::ffff:8.8.8.8]/", true},
      {"http://hooks.example.com/hook", false},
      {"ftp://hooks.example.com/hook", false},
      {"https://user@hooks.example.com/", false},
      {"https://user:secret@hooks.example.com/", false},
      {"https://:secret@hooks.example.com/", false},
      {"https://localhost/hook", false},
      {"https://LOCALHOST./hook", false},
      {"https://api.localhost/hook", false},
      {"https://printer.local/hook", false},
      {"https://10.1.2.3/hook", false},
      {"https://127.0.0.1:8443/hook", false},
      {"https://2130706433/hook", false},  // 127.0.0.1 written as one number
      {"https://169.254.169.254/latest", false},
      {"https://[::1]/hook", false},
      {"https://[fe80::1]/hook", false},
      {"https://[fd12:3456::1]/hook", false},
      {"https://[::ffff:127.0.0.1]/hook", false},
      {"https://[::ffff:10.0.0.1]/hook", false},
      {"https://[64:ff9b::a00:1]/hook", false},  // NAT64 of 10.0.0.1
      {"https://internal.example.com/hook", false},
      {"https://mixed.example.com/hook", false},
      {"https://v6private.example.com/hook", false},
      {"https://empty.example.com/hook", false},
      {"https://unknown.example.com/hook", false},
      {"https:///hook", false},
      {"hooks.example.com/hook", false},
      {"", false},
  };
  for (const auto& [url, accepted] : cases)
    EXPECT_EQ(validate_webhook_target(url), accepted) << url;

  // Names are resolved for the URL's port (443 by default).
  net.map("port.example.com", {"93.184.216.34"});
  EXPECT_TRUE(validate_webhook_target("https://port.example.com:8443/x"));
  EXPECT_TRUE(validate_webhook_target("https://port.example.com/x"));
  auto lookups = net.lookups();
  ASSERT_GE(lookups.size(), 2u);
  EXPECT_EQ(lookups[lookups.size() - 2], std::make_pair(std::string("port.example.com"), 8443));
  EXPECT_EQ(lookups.back(), std::make_pair(std::string("port.example.com"), 443));
}

TEST(WebhookTarget, ClassifiesAddressesByTheSpecialPurposeRegistries) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"8.8.8.8", true},
      {"1.1.1.1", true},
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"10.255.0.1", false},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"100.128.0.1", true},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.0.0.1", false},
      {"192.0.0.8", false},
      {"192.0.0.9", true},
      {"192.0.0.10", true},
      {"192.0.0.170", false},
      {"192.0.2.1", false},
      {"192.31.196.1", true},
      {"192.52.193.1", true},
      {"192.88.99.1", false},
      {"192.168.1.1", false},
      {"198.18.0.1", false},
      {"198.19.255.255", false},
      {"198.20.0.1", true},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::1", false},
      {"::ffff:8.8.8.8", true},
      {"::ffff:192.168.0.1", false},
      {"::ffff:0:0", false},
      {"::8.8.8.8", false},
      {"64:ff9b::808:808", true},
      {"64:ff9b::7f00:1", false},
      {"64:ff9b:1::808:808", false},
      {"100::1", false},
      {"2001::1", false},
      {"2001:0:4136:e378::1", false},
      {"2001:1::1", true},
      {"2001:1::2", true},
      {"2001:1::4", false},
      {"2001:2::1", false},
      {"2001:3::1", true},
      {"2001:4:112::1", true},
      {"2001:10::1", false},
      {"2001:20::1", false},
      {"2001:30::1", true},
      {"2001:db8::1", false},
      {"2001:db8:ffff::1", false},
      {"2002:808:808::1", false},
      {"2002:c0a8:101::1", false},
      {"3fff::1", false},
      {"3fff:fff::1", false},
      {"3fff:1000::1", true},
      {"5f00::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
      {"ff0e::1", false},
      {"2606:4700::1111", true},
      {"2620:4f:8000::1", true},
      {"2a00:1450:4001::1", true},
      {"not-an-address", false},
  };
  for (const auto& [address, global] : cases)
    EXPECT_EQ(is_global_address(address), global) << address;

  // The test-only allowance admits loopback and nothing else.
  set_loopback_allowed_for_tests(true);
  EXPECT_TRUE(is_global_address("127.0.0.1"));
  EXPECT_TRUE(is_global_address("::1"));
  EXPECT_FALSE(is_global_address("10.0.0.1"));
  set_loopback_allowed_for_tests(false);
  EXPECT_FALSE(is_global_address("127.0.0.1"));
}

TEST(WebhookBackoff, DoublesFromThirtySecondsUpToTheCap) {
  const std::vector<int64_t> expected = {30,   60,   120,  240,   480,   960,
                                         1920, 3840, 7680, 15360, 30720, 30720};
  for (size_t n = 1; n <= expected.size(); ++n)
    EXPECT_EQ(webhook_backoff_seconds(static_cast<int>(n)), expected[n - 1]) << n;
}

// A database with one tenant, a fixed clock and helpers to read delivery rows.
class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.unset("WEBHOOK_MAX_ATTEMPTS");
    env_.unset("WEBHOOK_TIMEOUT_SECONDS");
    context().clock = [this] { return now_; };
    tenant_ = test::add_tenant(context(), "acme");
    other_ = test::add_tenant(context(), "other");
  }
  Context& context() { return ctx_.context(); }

  int64_t subscribe(int64_t tenant, const std::string& url, const std::vector<std::string>& events,
                    const std::string& secret = "whsec-test-secret") {
    db::Transaction tx(context().db());
    int64_t id = create_subscription(tx, tenant, "hook", url, secret, events, now_);
    tx.commit();
    return id;
  }
  void set_active(int64_t subscription, bool active) {
    db::Transaction tx(context().db());
    SubscriptionChanges changes;
    changes.active = active;
    update_subscription(tx, subscription, changes, now_);
    tx.commit();
  }
  int enqueue(int64_t tenant, const std::string& type, const OrderedJson& data,
              const std::optional<std::string>& event_id = std::nullopt) {
    db::Transaction tx(context().db());
    int added = enqueue_webhook_event(tx, tenant, type, data, event_id, now_);
    tx.commit();
    return added;
  }
  db::Rows deliveries(const std::string& where = "1 = 1") {
    db::Transaction tx(context().db());
    return tx.query("SELECT * FROM webhook_delivery WHERE " + where + " ORDER BY id");
  }
  db::Row delivery(int64_t id) { return deliveries("id = " + std::to_string(id)).at(0); }
  int64_t count(const std::string& where = "1 = 1") {
    return static_cast<int64_t>(deliveries(where).size());
  }

  test::ScopedEnv env_;
  test::TestContext ctx_;
  TimePoint now_ = kStart;
  int64_t tenant_ = 0, other_ = 0;
};

TEST_F(OutboxTest, AnEventIdReachesEachSubscriptionOnce) {
  int64_t sent = subscribe(tenant_, "https://a.example.com/", {"message.sent"});
  int64_t all = subscribe(tenant_, "https://b.example.com/", {"*"});
  int64_t inactive = subscribe(tenant_, "https://c.example.com/", {"*"});
  set_active(inactive, false);
  subscribe(other_, "https://d.example.com/", {"*"});
  subscribe(tenant_, "https://e.example.com/", {"message.failed"});

  EXPECT_EQ(enqueue(tenant_, "message.sent", {{"message_id", 1}}, "inbox_abc"), 2);
  EXPECT_EQ(enqueue(tenant_, "message.sent", {{"message_id", 1}}, "inbox_abc"), 0);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(count("subscription_id = " + std::to_string(sent)), 1);
  EXPECT_EQ(count("subscription_id = " + std::to_string(all)), 1);

  // Without an id every raise is a new event with a fresh "evt_" id of a version 4 UUID.
  EXPECT_EQ(enqueue(tenant_, "message.sent", {{"message_id", 2}}), 2);
  EXPECT_EQ(enqueue(tenant_, "message.sent", {{"message_id", 2}}), 2);
  std::set<std::string> ids;
  for (const auto& row : deliveries("event_id LIKE 'evt\\_%'")) {
    std::string id = row.str("event_id");
    ids.insert(id);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
    EXPECT_EQ(id[4 + 12], '4') << id;
    EXPECT_EQ(row.str("status"), "queued");
    EXPECT_EQ(row.integer("attempts"), 0);
    EXPECT_EQ(row.time("next_attempt_at"), now_);
  }
  EXPECT_EQ(ids.size(), 2u);

  EXPECT_EQ(enqueue(tenant_, "message.bogus", {{"message_id", 3}}), 0);
  // Rows are only added to the caller's transaction.
  {
    db::Transaction tx(context().db());
    EXPECT_EQ(enqueue_webhook_event(tx, tenant_, "message.sent", {{"x", 1}}, std::nullopt, now_),
              2);
  }
  EXPECT_EQ(count(), 6);
}

TEST_F(OutboxTest, StarReceivesAllTwelveTypes) {
  int64_t star = subscribe(tenant_, "https://a.example.com/", {"*"});
  int64_t one = subscribe(tenant_, "https://b.example.com/", {"email.received"});
  int64_t broken = subscribe(tenant_, "https://c.example.com/", {"*"});
  {
    db::Transaction tx(context().db());
    tx.execute("UPDATE webhook_subscription SET events_json = '{\"*\": 1' WHERE id = ?", broken);
    tx.commit();
  }
  ASSERT_EQ(webhook_event_types().size(), 12u);
  for (const auto& type : webhook_event_types()) enqueue(tenant_, type, OrderedJson::object());
  EXPECT_EQ(count("subscription_id = " + std::to_string(star)), 12);
  EXPECT_EQ(count("subscription_id = " + std::to_string(one)), 1);
  EXPECT_EQ(count("subscription_id = " + std::to_string(broken)), 0);
}

// Deliveries to a real HTTPS receiver on loopback standing in for hooks.example.com.
class DeliveryTest : public OutboxTest {
 protected:
  void SetUp() override {
    OutboxTest::SetUp();
    env_.set("SSL_CERT_FILE", receiver_.ca_file().string());
    net_.map("hooks.example.com", {"127.0.0.1"});
    url_ = "https://hooks.example.com:" + std::to_string(receiver_.port()) + "/hook";
  }
  int process(int batch = 50) { return process_webhook_deliveries(context(), batch); }

  test::HttpsReceiver receiver_{{"hooks.example.com"}};
  FakeNetwork net_{true};
  std::string url_;
};

TEST_F(DeliveryTest, PostsTheStoredBytesSignedWithExactlyTheDocumentedHeaders) {
  const std::string secret = generate_webhook_secret();
  int64_t subscription = subscribe(tenant_, url_, {"message.sent"}, secret);
  OrderedJson data;
  data["message_id"] = 7;
  data["note"] = "Zoë ✓ \"quoted\"";
  ASSERT_EQ(enqueue(tenant_, "message.sent", data, "evt_fixed"), 1);
  const std::string expected_body =
      R"({"id":"evt_fixed","type":"message.sent","created_at":"2026-03-01T12:00:00Z","tenant_id":)" +
      std::to_string(tenant_) + R"(,"data":{"message_id":7,"note":"Zoë ✓ \"quoted\""}})";
  EXPECT_EQ(deliveries().at(0).str("payload_json"), expected_body);

  now_ += 5s;
  EXPECT_EQ(process(), 1);
  auto received = receiver_.requests();
  ASSERT_EQ(received.size(), 1u);
  const auto& request = received[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/hook");
  EXPECT_EQ(request.body, expected_body);

  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers)
    if (!text::equals_ci(name, "Host") && !text::equals_ci(name, "Content-Length"))
      headers[name] = value;
  const std::string timestamp = std::to_string(kStart.time_since_epoch().count() + 5);
  // The receiver's own check: HMAC over "{timestamp}.{raw body}" with the secret it was given.
  const std::string signature =
      crypto::to_hex(crypto::hmac_sha256(secret, timestamp + "." + request.body));
  EXPECT_EQ(headers,
            (std::map<std::string, std::string>{{"Content-Type", "application/json"},
                                                {"User-Agent", "Velorin-Webhooks/1.0"},
                                                {"X-Velorin-Event", "message.sent"},
                                                {"X-Velorin-Event-ID", "evt_fixed"},
                                                {"X-Velorin-Timestamp", timestamp},
                                                {"X-Velorin-Signature", "sha256=" + signature}}));
  EXPECT_EQ(request.header("Content-Length"), std::to_string(expected_body.size()));

  auto row = deliveries().at(0);
  EXPECT_EQ(row.integer("subscription_id"), subscription);
  EXPECT_EQ(row.str("status"), "delivered");
  EXPECT_EQ(row.integer("attempts"), 1);
  EXPECT_EQ(row.integer("last_status_code"), 200);
  EXPECT_TRUE(row.is_null("last_error"));
  EXPECT_EQ(process(), 0);
  EXPECT_EQ(receiver_.count(), 1u);
}

TEST_F(DeliveryTest, TheSchedulerTickDeliversWhatTheApiLeavesToTheWorker) {
  http::Router router;
  app::register_routes(router);  // wires the tick's delivery task, as the server does
  subscribe(tenant_, url_, {"*"});
  ASSERT_EQ(enqueue(tenant_, "message.sent", OrderedJson{{"message_id", 1}}), 1);
  now_ += 5s;
  EXPECT_EQ(scheduler::full_tick(context()).webhook_deliveries, 1);
  EXPECT_EQ(receiver_.count(), 1u);
  EXPECT_EQ(deliveries().at(0).str("status"), "delivered");
}

TEST_F(DeliveryTest, ARedirectIsAFailureAndIsNotFollowed) {
  subscribe(tenant_, url_, {"*"});
  enqueue(tenant_, "message.failed", {{"message_id", 1}});
  receiver_.answer(302, {{"Location", url_ + "/elsewhere"}});
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(receiver_.count(), 1u);
  auto row = deliveries().at(0);
  EXPECT_EQ(row.str("status"), "retry");
  EXPECT_EQ(row.integer("last_status_code"), 302);
  EXPECT_EQ(row.str("last_error"), "Webhook endpoint returned HTTP 302");
  EXPECT_EQ(row.time("next_attempt_at"), now_ + 30s);
}

TEST_F(DeliveryTest, FailingDeliveryBacksOffAndFailsAtTheTenthAttempt) {
  subscribe(tenant_, url_, {"*"});
  enqueue(tenant_, "message.sent", {{"message_id", 1}});
  receiver_.answer(500);
  for (int attempt = 1; attempt <= 10; ++attempt) {
    now_ = *deliveries().at(0).time("next_attempt_at");
    if (attempt > 1) {
      now_ -= 1s;  // not yet due
      EXPECT_EQ(process(), 0) << attempt;
      now_ += 1s;
    }
    EXPECT_EQ(process(), 1) << attempt;
    auto row = deliveries().at(0);
    EXPECT_EQ(row.integer("attempts"), attempt);
    EXPECT_EQ(row.integer("last_status_code"), 500);
    EXPECT_EQ(row.str("last_error"), "Webhook endpoint returned HTTP 500");
    if (attempt < 10) {
      EXPECT_EQ(row.str("status"), "retry") << attempt;
      EXPECT_EQ(*row.time("next_attempt_at"), now_ + std::chrono::seconds(30 << (attempt - 1)))
          << attempt;
    } else {
      EXPECT_EQ(row.str("status"), "failed");
    }
  }
  now_ += 24h;
  EXPECT_EQ(process(), 0);
  EXPECT_EQ(receiver_.count(), 10u);

  // The limit comes from the environment (clamped) unless the caller gives one.
  enqueue(tenant_, "message.sent", {{"message_id", 2}});
  env_.set("WEBHOOK_MAX_ATTEMPTS", "0");
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(deliveries().back().str("status"), "failed");
  enqueue(tenant_, "message.sent", {{"message_id", 3}});
  EXPECT_EQ(process_webhook_deliveries(context(), 50, 2), 1);
  EXPECT_EQ(deliveries().back().str("status"), "retry");
}

TEST_F(DeliveryTest, AbandonedSendingRowsAreRecoveredAfterTheirAge) {
  int64_t subscription = subscribe(tenant_, url_, {"*"});
  auto add = [&](const std::string& status, TimePoint updated, TimePoint next) {
    db::Transaction tx(context().db());
    int64_t id = model::insert_row(tx, "webhook_delivery",
                                   {{"subscription_id", subscription},
                                    {"tenant_id", tenant_},
                                    {"event_id", "evt_" + crypto::random_hex(8)},
                                    {"event_type", "message.sent"},
                                    {"payload_json", "{}"},
                                    {"status", status},
                                    {"attempts", 3},
                                    {"next_attempt_at", db::to_value(next)},
                                    {"updated_at", db::to_value(updated)}},
                                   updated);
    tx.commit();
    return id;
  };
  // timeout variable -> (timeout, recovery age)
  const std::vector<std::tuple<std::string, int, int>> cases = {
      {"", 10, 60}, {"100", 30, 90}, {"1", 2, 60}};
  for (const auto& [value, timeout, age] : cases) {
    if (value.empty())
      env_.unset("WEBHOOK_TIMEOUT_SECONDS");
    else
      env_.set("WEBHOOK_TIMEOUT_SECONDS", value);
    EXPECT_EQ(webhook_timeout_seconds(), timeout);
    EXPECT_EQ(webhook_recovery_age_seconds(timeout), age);
    now_ += 1h;
    int64_t old = add("sending", now_ - std::chrono::seconds(age + 1), now_ - 1h);
    int64_t young = add("sending", now_ - std::chrono::seconds(age - 1), now_ - 1h);
    int64_t earlier = add("queued", now_ - 2h, now_ - 2h);
    // A batch of one leaves the recovered row waiting behind the earlier due one.
    EXPECT_EQ(process(1), 1) << value;
    EXPECT_EQ(delivery(earlier).str("status"), "delivered");
    auto recovered = delivery(old);
    EXPECT_EQ(recovered.str("status"), "retry") << value;
    EXPECT_EQ(recovered.integer("attempts"), 3);
    EXPECT_EQ(recovered.str("last_error"), kRecoveredNote);
    EXPECT_EQ(recovered.time("next_attempt_at"), now_);
    EXPECT_EQ(delivery(young).str("status"), "sending") << value;
    // The next pass sends the recovered row again.
    EXPECT_EQ(process(1), 1);
    EXPECT_EQ(delivery(old).str("status"), "delivered");
    EXPECT_EQ(delivery(old).integer("attempts"), 4);
    db::Transaction tx(context().db());
    tx.execute("UPDATE webhook_delivery SET status = 'delivered' WHERE id = ?", young);
    tx.commit();
  }
}

TEST_F(DeliveryTest, PendingDeliveriesOfAnInactiveSubscriptionAreCancelled) {
  int64_t subscription = subscribe(tenant_, url_, {"*"});
  enqueue(tenant_, "message.sent", {{"message_id", 1}});
  set_active(subscription, false);
  EXPECT_EQ(process(), 0);
  EXPECT_EQ(receiver_.count(), 0u);
  auto row = deliveries().at(0);
  EXPECT_EQ(row.str("status"), "cancelled");
  EXPECT_EQ(row.str("last_error"), kCancelledNote);
  EXPECT_EQ(row.integer("attempts"), 0);
}

TEST_F(DeliveryTest, TheAddressIsCheckedAgainAtEveryAttempt) {
  ASSERT_TRUE(validate_webhook_target(url_));
  subscribe(tenant_, url_, {"*"});
  enqueue(tenant_, "message.sent", {{"message_id", 1}});
  receiver_.answer(503);
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(receiver_.count(), 1u);

  // The name now points into the private network: nothing is posted, the attempt still counts.
  net_.map("hooks.example.com", {"10.0.0.7"});
  now_ += 1h;
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(receiver_.count(), 1u);
  auto row = deliveries().at(0);
  EXPECT_EQ(row.str("status"), "retry");
  EXPECT_EQ(row.integer("attempts"), 2);
  EXPECT_EQ(row.integer("last_status_code"), 503);  // no answer this time: the last one stays
  EXPECT_NE(row.str("last_error").find("10.0.0.7"), std::string::npos) << row.str("last_error");

  net_.map("hooks.example.com", {"127.0.0.1"});
  receiver_.answer(204);
  now_ += 1h;
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(receiver_.count(), 2u);
  EXPECT_EQ(deliveries().at(0).str("status"), "delivered");
  EXPECT_EQ(deliveries().at(0).integer("last_status_code"), 204);
}

TEST_F(DeliveryTest, AnUntrustedCertificateIsATransportFailure) {
  env_.unset("SSL_CERT_FILE");  // the system roots do not know the test CA
  subscribe(tenant_, url_, {"*"});
  enqueue(tenant_, "message.sent", {{"message_id", 1}});
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(receiver_.count(), 0u);
  auto row = deliveries().at(0);
  EXPECT_EQ(row.str("status"), "retry");
  EXPECT_TRUE(row.is_null("last_status_code"));
  EXPECT_EQ(row.str("last_error").rfind("Webhook request failed: ", 0), 0u)
      << row.str("last_error");
  EXPECT_NE(row.str("last_error").find("certificate"), std::string::npos) << row.str("last_error");
}

// The API endpoints, served by the whole application.
class WebhooksApiTest : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    net_.map("hooks.example.com", {"93.184.216.34"});
    net_.map("new.example.com", {"93.184.216.35"});
    net_.map("internal.example.com", {"10.0.0.5"});
    acme_ = test::add_tenant(context(), "acme");
    other_ = test::add_tenant(context(), "other");
    write_ = "Bearer " + token(acme_, "webhooks:read,webhooks:write");
  }
  std::string token(int64_t tenant, const std::string& scopes) {
    db::Transaction tx(context().db());
    std::string raw = api::generate_raw_token();
    api::store_token(tx, tenant, "test", raw, scopes);
    tx.commit();
    return raw;
  }
  httplib::Result send(const std::string& method, const std::string& path,
                       const std::string& body = "", const std::string& auth = "") {
    auto client = server_->client();
    httplib::Headers headers{{"Authorization", auth.empty() ? write_ : auth}};
    if (method == "GET") return client->Get(path, headers);
    if (method == "POST") return client->Post(path, headers, body, "application/json");
    if (method == "PATCH") return client->Patch(path, headers, body, "application/json");
    return client->Delete(path, headers, body, "application/json");
  }
  Json json(const httplib::Result& res) { return Json::parse(res->body); }
  int64_t create(const std::string& events = R"(["message.sent"])") {
    auto res =
        send("POST", "/api/v1/webhooks",
             R"({"name": "CRM", "url": "https://hooks.example.com/in", "events": )" + events + "}");
    EXPECT_EQ(res->status, 201) << res->body;
    return json(res)["id"].get<int64_t>();
  }
  db::Row subscription_row(int64_t id) {
    db::Transaction tx(context().db());
    return *tx.query_one("SELECT * FROM webhook_subscription WHERE id = ?", id);
  }

  FakeNetwork net_{false};
  int64_t acme_ = 0, other_ = 0;
  std::string write_;
};

TEST_F(WebhooksApiTest, CreatingShowsTheSecretOnceAndStoresItEncrypted) {
  auto res = send("POST", "/api/v1/webhooks",
                  R"({"name": "  CRM sync  ", "url": " https://hooks.example.com/in ",
                      "events": ["message.sent", "message.sent", "email.received"]})");
  ASSERT_EQ(res->status, 201) << res->body;
  auto created = OrderedJson::parse(res->body);
  std::vector<std::string> keys;
  for (auto it = created.begin(); it != created.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "url", "events", "secret", "active"}));
  EXPECT_EQ(created["name"], "CRM sync");
  EXPECT_EQ(created["url"], "https://hooks.example.com/in");
  EXPECT_EQ(created["events"], Json::array({"message.sent", "message.sent", "email.received"}));
  EXPECT_EQ(created["active"], true);
  std::string secret = created["secret"];
  EXPECT_EQ(secret.size(), 43u);
  EXPECT_EQ(
      secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);

  auto row = subscription_row(created["id"]);
  EXPECT_EQ(row.str("events_json"), R"(["email.received","message.sent"])");
  EXPECT_EQ(row.str("secret_enc").rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(crypto::decrypt_secret(row.str("secret_enc")), secret);
  EXPECT_EQ(row.integer("tenant_id"), acme_);

  auto list = send("GET", "/api/v1/webhooks");
  ASSERT_EQ(list->status, 200);
  EXPECT_EQ(list->body.find(secret), std::string::npos);
  EXPECT_EQ(list->body.find("enc:v1:"), std::string::npos);
  auto item = json(list)["data"].at(0);
  EXPECT_EQ(item["events"], Json::array({"email.received", "message.sent"}));
  EXPECT_EQ(item["active"], true);
  std::string created_at = item["created_at"];
  EXPECT_EQ(created_at.size(), 20u);
  EXPECT_EQ(created_at.back(), 'Z');
  EXPECT_FALSE(item.contains("secret"));

  // Newest first; another tenant's subscriptions are not listed; a stored non-array reads as [].
  int64_t second = create();
  send("POST", "/api/v1/webhooks",
       R"({"name": "x", "url": "https://hooks.example.com/", "events": ["*"]})",
       "Bearer " + token(other_, "webhooks:write"));
  {
    db::Transaction tx(context().db());
    tx.execute("UPDATE webhook_subscription SET events_json = 'oops' WHERE id = ?", second);
    tx.commit();
  }
  auto data = json(send("GET", "/api/v1/webhooks"))["data"];
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0]["id"], second);
  EXPECT_EQ(data[0]["events"], Json::array());
}

TEST_F(WebhooksApiTest, CreationRefusesBadInput) {
  const std::string bad_target = "name_and_public_https_url_required";
  const std::string bad_events = "events_must_be_a_nonempty_array_of_supported_events";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"url": "https://hooks.example.com/", "events": ["*"]})", bad_target},
      {R"({"name": "   ", "url": "https://hooks.example.com/", "events": ["*"]})", bad_target},
      {R"({"name": 5, "url": "https://hooks.example.com/", "events": ["*"]})", bad_target},
      {R"({"name": "a", "url": "http://hooks.example.com/", "events": ["*"]})", bad_target},
      {R"({"name": "a", "url": "https://internal.example.com/", "events": ["*"]})", bad_target},
      {R"({"name": "a", "url": "https://hooks.example.com/", "events": []})", bad_events},
      {R"({"name": "a", "url": "https://hooks.example.com/", "events": "message.sent"})",
       bad_events},
      {R"({"name": "a", "url": "https://hooks.example.com/", "events": ["message.sent", "bogus"]})",
       bad_events},
      {R"({"name": "a", "url": "https://hooks.example.com/"})", bad_events},
  };
  for (const auto& [body, code] : cases) {
    auto res = send("POST", "/api/v1/webhooks", body);
    EXPECT_EQ(res->status, 400) << body;
    EXPECT_EQ(json(res)["error"], code) << body;
  }
  auto res = send("POST", "/api/v1/webhooks", cases.back().first);
  std::vector<std::string> supported = json(res)["supported"];
  EXPECT_EQ(supported.size(), 13u);
  EXPECT_EQ(supported.front(), "campaign.completed");
  EXPECT_EQ(supported.back(), "*");
  EXPECT_TRUE(std::is_sorted(supported.begin(), supported.end() - 1));

  // A read-only token cannot create; nothing was stored by any refusal.
  auto unauthorized = send("POST", "/api/v1/webhooks",
                           R"({"name": "a", "url": "https://hooks.example.com/", "events": ["*"]})",
                           "Bearer " + token(acme_, "webhooks:read"));
  EXPECT_EQ(unauthorized->status, 401);
  EXPECT_EQ(unauthorized->body, R"({"error":"unauthorized_or_insufficient_scope"})");
  db::Transaction tx(context().db());
  EXPECT_TRUE(tx.query("SELECT id FROM webhook_subscription").empty());
}

TEST_F(WebhooksApiTest, PatchAppliesValidChangesOnly) {
  int64_t id = create();
  const std::string path = "/api/v1/webhooks/" + std::to_string(id);
  const std::vector<std::tuple<std::string, std::string>> refused = {
      {R"({"name": "Changed", "url": "http://new.example.com/"})", "public_https_url_required"},
      {R"({"name": "Changed", "url": "https://internal.example.com/"})",
       "public_https_url_required"},
      {R"({"active": false, "events": ["message.sent", "nope"]})", "invalid_events"},
      {R"({"active": false, "events": []})", "invalid_events"},
  };
  for (const auto& [body, code] : refused) {
    auto res = send("PATCH", path, body);
    EXPECT_EQ(res->status, 400) << body;
    EXPECT_EQ(json(res)["error"], code) << body;
  }
  auto row = subscription_row(id);
  EXPECT_EQ(row.str("name"), "CRM");
  EXPECT_EQ(row.str("target_url"), "https://hooks.example.com/in");
  EXPECT_TRUE(row.flag("active"));

  auto res = send(
      "PATCH", path,
      R"({"name": "  ", "url": "https://new.example.com/x", "events": ["sms.received", "*", "sms.received"]})");
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(
      res->body,
      R"({"id":)" + std::to_string(id) +
          R"(,"name":"","url":"https://new.example.com/x","events":["*","sms.received"],"active":true})");
  std::string secret_before = subscription_row(id).str("secret_enc");

  // `active` follows truthiness.
  for (std::string off : {"false", "0", "null", "\"\"", "[]", "{}"}) {
    send("PATCH", path, R"({"active": true})");
    EXPECT_EQ(json(send("PATCH", path, R"({"active": )" + off + "}"))["active"], false) << off;
  }
  for (std::string on : {"true", "1", "\"0\"", "\"no\"", "[0]", "{\"a\": 0}"}) {
    send("PATCH", path, R"({"active": false})");
    EXPECT_EQ(json(send("PATCH", path, R"({"active": )" + on + "}"))["active"], true) << on;
  }
  EXPECT_EQ(subscription_row(id).str("secret_enc"), secret_before);
}

TEST_F(WebhooksApiTest, OtherTenantsSubscriptionsAreNotFound) {
  int64_t id = create();
  std::string other = "Bearer " + token(other_, "webhooks:read,webhooks:write");
  const std::string path = "/api/v1/webhooks/" + std::to_string(id);
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"PATCH", path}, {"DELETE", path}, {"GET", path + "/deliveries"}}) {
    auto res = send(method, target, R"({"active": false})", other);
    EXPECT_EQ(res->status, 404) << method;
    EXPECT_EQ(res->body, R"({"error":"not_found"})") << method;
  }
  EXPECT_EQ(send("PATCH", "/api/v1/webhooks/999999", "{}")->status, 404);
  EXPECT_TRUE(subscription_row(id).flag("active"));
}

TEST_F(WebhooksApiTest, DeleteDeactivatesAndKeepsTheRows) {
  int64_t id = create();
  {
    db::Transaction tx(context().db());
    enqueue_webhook_event(tx, acme_, "message.sent", {{"message_id", 1}});
    tx.commit();
  }
  auto res = send("DELETE", "/api/v1/webhooks/" + std::to_string(id));
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true,"active":false})");
  EXPECT_FALSE(subscription_row(id).flag("active"));
  EXPECT_EQ(
      json(send("GET", "/api/v1/webhooks/" + std::to_string(id) + "/deliveries"))["data"].size(),
      1u);
}

TEST_F(WebhooksApiTest, DeliveriesAreListedNewestFirstWithoutThePayload) {
  int64_t id = create(R"(["*"])");
  {
    db::Transaction tx(context().db());
    for (int i = 0; i < 3; ++i)
      enqueue_webhook_event(tx, acme_, "message.sent", {{"message_id", i}});
    tx.commit();
  }
  const std::string path = "/api/v1/webhooks/" + std::to_string(id) + "/deliveries";
  auto res = send("GET", path, "", "Bearer " + token(acme_, "webhooks:read"));
  ASSERT_EQ(res->status, 200);
  auto listed = OrderedJson::parse(res->body);
  ASSERT_EQ(listed["data"].size(), 3u);
  EXPECT_FALSE(listed.contains("count"));
  const auto& first = listed["data"][0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "event_id", "event_type", "status", "attempts",
                                            "last_status_code", "last_error", "created_at",
                                            "updated_at"}));
  EXPECT_GT(first["id"].get<int64_t>(), listed["data"][1]["id"].get<int64_t>());
  EXPECT_EQ(first["status"], "queued");
  EXPECT_EQ(first["attempts"], 0);
  EXPECT_TRUE(first["last_status_code"].is_null());
  EXPECT_TRUE(first["last_error"].is_null());
  EXPECT_EQ(first["created_at"].get<std::string>().back(), 'Z');

  EXPECT_EQ(json(send("GET", path + "?limit=2"))["data"].size(), 2u);
  EXPECT_EQ(json(send("GET", path + "?limit=0"))["data"].size(), 1u);
  EXPECT_EQ(json(send("GET", path + "?limit=abc"))["data"].size(), 3u);
  EXPECT_EQ(send("GET", path, "", "Bearer " + token(acme_, "webhooks:write"))->status, 401);
}

TEST_F(WebhooksApiTest, ProcessingIsLeftToTheWorkerCommand) {
  auto res = send("POST", "/api/v1/webhooks/process", "{}");
  EXPECT_EQ(res->status, 405);
  EXPECT_EQ(
      res->body,
      R"({"error":"use_worker_command","command":"velorin process-webhooks --batch-size 50"})");
  EXPECT_EQ(
      send("POST", "/api/v1/webhooks/process", "{}", "Bearer " + token(acme_, "webhooks:read"))
          ->status,
      401);
}

TEST(ProcessWebhooksCommand, RunsOnePassAndChecksTheBatchSize) {
  test::CommandEnv cli;
  auto env = cli.env();
  for (std::string size : {"0", "501", "x"}) {
    auto refused = test::run_velorin({"process-webhooks", "--batch-size", size}, env);
    EXPECT_NE(refused.status, 0) << size;
    EXPECT_FALSE(refused.err.empty()) << size;
  }
  // Refused before start-up: no log was opened.
  EXPECT_FALSE(std::filesystem::exists(cli.storage() / "logs" / "application.log"));

  auto empty = test::run_velorin({"process-webhooks"}, env);
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "Processed 0 webhook delivery attempt(s).\n");

  // A loopback target (stored behind the API's back) is refused at delivery time by the real
  // resolver and address check: the attempt counts, nothing is sent.
  {
    db::Pool pool(db::Url::parse(cli.url()));
    db::Transaction tx(pool);
    int64_t tenant = model::insert_row(tx, "tenant", {{"name", "A"}, {"slug", "a"}});
    int64_t subscription = model::insert_row(tx, "webhook_subscription",
                                             {{"tenant_id", tenant},
                                              {"name", "loop"},
                                              {"target_url", "https://127.0.0.1:9/hook"},
                                              {"secret_enc", "plain"},
                                              {"events_json", "[\"*\"]"}});
    for (int i = 0; i < 3; ++i)
      enqueue_webhook_event(tx, tenant, "message.sent", {{"message_id", i}});
    tx.commit();
    ASSERT_GT(subscription, 0);
  }
  auto ran = test::run_velorin({"process-webhooks", "--batch-size", "2"}, env);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "Processed 2 webhook delivery attempt(s).\n");
  db::Connection c(db::Url::parse(cli.url()));
  auto rows = c.query("SELECT status, attempts, last_error FROM webhook_delivery ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].str("status"), "retry");
  EXPECT_NE(rows[0].str("last_error").find("127.0.0.1"), std::string::npos)
      << rows[0].str("last_error");
  EXPECT_EQ(rows[2].str("status"), "queued");
}

}  // namespace
}  // namespace velorin::webhooks
