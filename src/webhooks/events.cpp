#include "webhooks/events.h"

#include <algorithm>
#include <stdexcept>

#include "common/crypto/crypto.h"
#include "common/db/errors.h"
#include "model/rows.h"
#include "webhooks/subscriptions.h"

namespace velorin::webhooks {

namespace {

constexpr size_t kEventIdMax = 64;  // width of webhook_delivery.event_id

bool subscribes_to(const std::string& events_json, const std::string& type) {
  Json events = stored_events(events_json);
  return std::any_of(events.begin(), events.end(), [&](const Json& e) {
    return e.is_string() && (e.get<std::string>() == type || e.get<std::string>() == "*");
  });
}

}  // namespace

const std::vector<std::string>& webhook_event_types() {
  static const std::vector<std::string> types = {
      "message.queued",   "message.accepted",       "message.sent",     "message.delivered",
      "message.failed",   "inbox.message_received", "email.received",   "sms.received",
      "import.completed", "import.failed",          "report.completed", "campaign.completed"};
  return types;
}

bool is_webhook_event_type(const std::string& type) {
  const auto& types = webhook_event_types();
  return std::find(types.begin(), types.end(), type) != types.end();
}

std::string new_event_id() {
  std::string uuid = crypto::random_bytes(16);
  uuid[6] = static_cast<char>((uuid[6] & 0x0f) | 0x40);  // version 4
  uuid[8] = static_cast<char>((uuid[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return "evt_" + crypto::to_hex(uuid);
}

std::string event_envelope(const std::string& event_id, const std::string& event_type,
                           TimePoint created_at, int64_t tenant_id, const OrderedJson& data) {
  OrderedJson envelope;
  envelope["id"] = event_id;
  envelope["type"] = event_type;
  envelope["created_at"] = text::format_iso_z(created_at);
  envelope["tenant_id"] = tenant_id;
  envelope["data"] = data;
  return text::dump(envelope);
}

int enqueue_webhook_event(db::Transaction& tx, int64_t tenant_id, const std::string& event_type,
                          const OrderedJson& resource, const std::optional<std::string>& event_id,
                          std::optional<TimePoint> now) {
  if (!is_webhook_event_type(event_type)) return 0;
  std::string id = event_id ? *event_id : new_event_id();
  if (id.empty() || id.size() > kEventIdMax)
    throw std::invalid_argument("webhook event id must be 1 to 64 characters: " + id);
  TimePoint at = now.value_or(utc_now());
  std::string payload = event_envelope(id, event_type, at, tenant_id, resource);

  int added = 0;
  auto subscriptions = tx.query(
      "SELECT id, events_json FROM webhook_subscription WHERE tenant_id = ? AND active = 1 "
      "ORDER BY id",
      tenant_id);
  for (const auto& subscription : subscriptions) {
    if (!subscribes_to(subscription.str("events_json"), event_type)) continue;
    int64_t subscription_id = subscription.integer("id");
    if (tx.query_one("SELECT id FROM webhook_delivery WHERE subscription_id = ? AND event_id = ?",
                     subscription_id, id))
      continue;
    try {
      model::insert_row(tx, "webhook_delivery",
                        {{"subscription_id", subscription_id},
                         {"tenant_id", tenant_id},
                         {"event_id", id},
                         {"event_type", event_type},
                         {"payload_json", payload},
                         {"status", "queued"},
                         {"next_attempt_at", db::to_value(at)}},
                        at);
      ++added;
    } catch (const db::DuplicateKey&) {
      // A concurrent producer wrote the same event for this subscription first; only the
      // statement was undone, the caller's transaction goes on.
    }
  }
  return added;
}

}  // namespace velorin::webhooks
