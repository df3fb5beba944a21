#include "webhooks/deliveries.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "common/config/config.h"
#include "common/crypto/crypto.h"
#include "common/crypto/secrets.h"
#include "common/db/transaction.h"
#include "common/log/log.h"
#include "common/text/strings.h"
#include "webhooks/target.h"
#include "webhooks/transport.h"

namespace velorin::webhooks {

namespace {

constexpr size_t kErrorMax = 1000;  // width of webhook_delivery.last_error

struct DueDelivery {
  int64_t id;
  int64_t subscription_id;
};

struct Attempt {
  std::optional<int> status;  // the answer's status, when one came
  std::string error;          // empty on success
};

TimePoint after(TimePoint t, int64_t seconds) { return t + std::chrono::seconds(seconds); }

void recover_abandoned(Context& context, TimePoint now, int timeout) {
  db::Transaction tx(context.db());
  tx.execute(
      "UPDATE webhook_delivery SET status = 'retry', next_attempt_at = ?, last_error = ?, "
      "updated_at = ? WHERE status = 'sending' AND updated_at < ?",
      now, kRecoveredNote, now, after(now, -webhook_recovery_age_seconds(timeout)));
  tx.commit();
}

std::vector<DueDelivery> select_due(Context& context, TimePoint now, int batch) {
  db::Transaction tx(context.db());
  std::vector<DueDelivery> out;
  for (const auto& row : tx.query(
           "SELECT id, subscription_id FROM webhook_delivery WHERE status IN ('queued', 'retry') "
           "AND next_attempt_at <= ? ORDER BY next_attempt_at, id LIMIT ?",
           now, batch))
    out.push_back({row.integer("id"), row.integer("subscription_id")});
  tx.commit();
  return out;
}

// Only a delivery still waiting is cancelled; one another worker holds is left alone.
void cancel(Context& context, int64_t id) {
  db::Transaction tx(context.db());
  tx.execute(
      "UPDATE webhook_delivery SET status = 'cancelled', last_error = ?, updated_at = ? "
      "WHERE id = ? AND status IN ('queued', 'retry')",
      kCancelledNote, context.now(), id);
  tx.commit();
}

// The claim: exactly one worker moves a due delivery to "sending". Gives the claimed row.
std::optional<db::Row> claim(Context& context, int64_t id, TimePoint now) {
  db::Transaction tx(context.db());
  uint64_t changed = tx.execute(
      "UPDATE webhook_delivery SET status = 'sending', attempts = attempts + 1, updated_at = ? "
      "WHERE id = ? AND status IN ('queued', 'retry') AND next_attempt_at <= ?",
      context.now(), id, now);
  if (changed != 1) {
    tx.rollback();
    return std::nullopt;
  }
  tx.commit();
  auto row = tx.query_one(
      "SELECT attempts, event_id, event_type, payload_json FROM webhook_delivery WHERE id = ?", id);
  tx.commit();
  return row;
}

Attempt post_delivery(Context& context, const db::Row& subscription, const db::Row& delivery,
                      int timeout) {
  try {
    std::string url = text::trim(subscription.str("target_url"));
    // The address is checked again now: the name may resolve elsewhere than at creation.
    TargetCheck check = check_webhook_target(url, current_resolver());
    if (!check.target) return {std::nullopt, "Webhook target refused: " + check.refusal};
    std::string secret = crypto::decrypt_secret(subscription.str("secret_enc"));
    std::string body = delivery.str("payload_json");
    std::string timestamp = std::to_string(context.now().time_since_epoch().count());
    PostRequest request{
        url,
        *check.target,
        {{"Content-Type", "application/json"},
         {"User-Agent", "Velorin-Webhooks/1.0"},
         {"X-Velorin-Event", delivery.str("event_type")},
         {"X-Velorin-Event-ID", delivery.str("event_id")},
         {"X-Velorin-Timestamp", timestamp},
         {"X-Velorin-Signature", "sha256=" + webhook_signature(secret, timestamp, body)}},
        body,
        timeout};
    PostResult result = post_pinned(request);
    if (!result.status) return {std::nullopt, result.error};
    if (*result.status >= 200 && *result.status <= 299) return {result.status, ""};
    return {result.status, "Webhook endpoint returned HTTP " + std::to_string(*result.status)};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

// Written only while this worker still holds the delivery, so a late answer cannot overwrite
// the state of a later attempt.
void record(Context& context, int64_t id, int64_t attempt_number, const Attempt& attempt,
            int max_attempts) {
  db::Transaction tx(context.db());
  TimePoint now = context.now();
  if (attempt.error.empty()) {
    tx.execute(
        "UPDATE webhook_delivery SET status = 'delivered', last_status_code = ?, "
        "last_error = NULL, updated_at = ? WHERE id = ? AND status = 'sending' AND attempts = ?",
        attempt.status, now, id, attempt_number);
  } else {
    bool final_attempt = attempt_number >= max_attempts;
    std::optional<TimePoint> next;
    if (!final_attempt)
      next = after(now, webhook_backoff_seconds(static_cast<int>(attempt_number)));
    tx.execute(
        "UPDATE webhook_delivery SET status = ?, next_attempt_at = COALESCE(?, next_attempt_at), "
        "last_status_code = COALESCE(?, last_status_code), last_error = ?, updated_at = ? "
        "WHERE id = ? AND status = 'sending' AND attempts = ?",
        final_attempt ? "failed" : "retry", next, attempt.status,
        text::utf8_truncate(attempt.error, kErrorMax), now, id, attempt_number);
    log::warning("Webhook delivery " + std::to_string(id) + " attempt " +
                 std::to_string(attempt_number) + " failed: " + attempt.error);
  }
  tx.commit();
}

}  // namespace

int webhook_max_attempts() {
  return static_cast<int>(std::clamp<long long>(env::integer("WEBHOOK_MAX_ATTEMPTS", 10), 1, 20));
}

int webhook_timeout_seconds() {
  return static_cast<int>(
      std::clamp<long long>(env::integer("WEBHOOK_TIMEOUT_SECONDS", 10), 2, 30));
}

int64_t webhook_recovery_age_seconds(int timeout_seconds) {
  return std::max<int64_t>(60, 3 * int64_t{timeout_seconds});
}

int64_t webhook_backoff_seconds(int attempts) {
  int exponent = std::clamp(attempts - 1, 0, 10);
  return int64_t{30} << exponent;
}

std::string webhook_signature(const std::string& secret, const std::string& timestamp,
                              const std::string& body) {
  return crypto::hmac_sha256_hex(secret, timestamp + "." + body);
}

int process_webhook_deliveries(Context& context, int batch_size, std::optional<int> max_attempts) {
  int limit = max_attempts ? *max_attempts : webhook_max_attempts();
  int timeout = webhook_timeout_seconds();
  TimePoint now = context.now();
  recover_abandoned(context, now, timeout);

  int attempts = 0;
  for (const auto& due : select_due(context, now, std::clamp(batch_size, 1, 500))) {
    std::optional<db::Row> subscription;
    {
      db::Transaction tx(context.db());
      subscription = tx.query_one(
          "SELECT id, target_url, secret_enc, active FROM webhook_subscription WHERE id = ?",
          due.subscription_id);
      tx.commit();
    }
    if (!subscription || !subscription->flag("active")) {
      cancel(context, due.id);
      continue;
    }
    auto delivery = claim(context, due.id, now);
    if (!delivery) continue;
    Attempt attempt = post_delivery(context, *subscription, *delivery, timeout);
    record(context, due.id, delivery->integer("attempts"), attempt, limit);
    ++attempts;
  }
  return attempts;
}

}  // namespace velorin::webhooks
