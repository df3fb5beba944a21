#include "webhooks/subscriptions.h"

#include <algorithm>

#include "common/crypto/crypto.h"
#include "common/crypto/secrets.h"
#include "common/text/strings.h"
#include "model/rows.h"
#include "webhooks/events.h"
#include "webhooks/target.h"

namespace velorin::webhooks {

namespace {

std::string events_text(const std::vector<std::string>& events) { return text::dump(Json(events)); }

}  // namespace

Json stored_events(const std::string& events_json) {
  Json events = text::safe_json(events_json);
  return events.is_array() ? events : Json::array();
}

namespace {

Subscription to_subscription(const db::Row& row) {
  Subscription s;
  s.id = row.integer("id");
  s.name = row.str("name");
  s.url = row.str("target_url");
  s.events = stored_events(row.str("events_json"));
  s.active = row.flag("active");
  s.created_at = row.time("created_at");
  return s;
}

constexpr const char* kSubscriptionColumns =
    "id, name, target_url, events_json, active, created_at";

}  // namespace

std::vector<std::string> supported_events() {
  std::vector<std::string> out = webhook_event_types();
  std::sort(out.begin(), out.end());
  out.push_back("*");
  return out;
}

std::optional<std::vector<std::string>> parse_event_list(const Json& events) {
  if (!events.is_array() || events.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& entry : events) {
    if (!entry.is_string()) return std::nullopt;
    std::string type = entry.get<std::string>();
    if (type != "*" && !is_webhook_event_type(type)) return std::nullopt;
    out.push_back(type);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> clean_name(const Json& name) {
  if (!name.is_string()) return std::nullopt;
  return text::utf8_truncate(text::trim(name.get<std::string>()), kNameMax);
}

std::optional<std::string> clean_target_url(const Json& url) {
  if (!url.is_string()) return std::nullopt;
  std::string trimmed = text::trim(url.get<std::string>());
  // The column holds 1000 characters; a longer URL is refused rather than cut.
  if (trimmed.empty() || text::utf8_length(trimmed) > kUrlMax) return std::nullopt;
  if (!validate_webhook_target(trimmed)) return std::nullopt;
  return trimmed;
}

std::string generate_webhook_secret() {
  return crypto::base64url_encode(crypto::random_bytes(32), false);
}

int64_t create_subscription(db::Transaction& tx, int64_t tenant_id, const std::string& name,
                            const std::string& url, const std::string& secret,
                            const std::vector<std::string>& events, TimePoint now) {
  return model::insert_row(tx, "webhook_subscription",
                           {{"tenant_id", tenant_id},
                            {"name", name},
                            {"target_url", url},
                            {"secret_enc", crypto::encrypt_secret(secret)},
                            {"events_json", events_text(events)},
                            {"active", true}},
                           now);
}

std::optional<Subscription> find_subscription(db::Transaction& tx, int64_t tenant_id, int64_t id) {
  auto row = tx.query_one(std::string("SELECT ") + kSubscriptionColumns +
                              " FROM webhook_subscription WHERE id = ? AND tenant_id = ?",
                          id, tenant_id);
  if (!row) return std::nullopt;
  return to_subscription(*row);
}

std::vector<Subscription> list_subscriptions(db::Transaction& tx, int64_t tenant_id) {
  std::vector<Subscription> out;
  for (const auto& row :
       tx.query(std::string("SELECT ") + kSubscriptionColumns +
                    " FROM webhook_subscription WHERE tenant_id = ? ORDER BY id DESC LIMIT ?",
                tenant_id, kListMax))
    out.push_back(to_subscription(row));
  return out;
}

void update_subscription(db::Transaction& tx, int64_t id, const SubscriptionChanges& changes,
                         TimePoint now) {
  model::Fields fields;
  if (changes.active) fields.emplace_back("active", db::to_value(*changes.active));
  if (changes.name) fields.emplace_back("name", *changes.name);
  if (changes.url) fields.emplace_back("target_url", *changes.url);
  if (changes.events) fields.emplace_back("events_json", events_text(*changes.events));
  model::update_row(tx, "webhook_subscription", id, fields, now);
}

std::vector<DeliveryView> list_deliveries(db::Transaction& tx, int64_t subscription_id, int limit) {
  std::vector<DeliveryView> out;
  for (const auto& row : tx.query(
           "SELECT id, event_id, event_type, status, attempts, last_status_code, last_error, "
           "created_at, updated_at FROM webhook_delivery WHERE subscription_id = ? "
           "ORDER BY id DESC LIMIT ?",
           subscription_id, limit)) {
    out.push_back({row.integer("id"), row.str("event_id"), row.str("event_type"), row.str("status"),
                   row.integer("attempts"), row.opt_integer("last_status_code"),
                   row.opt_str("last_error"), row.time("created_at"), row.time("updated_at")});
  }
  return out;
}

}  // namespace velorin::webhooks
