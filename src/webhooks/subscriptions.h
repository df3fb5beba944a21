// Webhook subscriptions of a tenant: the rules for their fields (name, public https URL, event
// list), the signing secret, and the reads and writes the API needs. Every function works inside
// the caller's transaction and never commits; every read is confined to the given tenant.
// Stateless; any thread may call these with its own transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/db/transaction.h"
#include "common/text/json.h"
#include "common/text/time.h"

namespace velorin::webhooks {

inline constexpr size_t kNameMax = 120;
inline constexpr size_t kUrlMax = 1000;
inline constexpr int kListMax = 200;

struct Subscription {
  int64_t id = 0;
  std::string name;
  std::string url;
  Json events = Json::array();  // the stored array; empty when the stored text is not an array
  bool active = true;
  std::optional<TimePoint> created_at;
};

struct DeliveryView {
  int64_t id = 0;
  std::string event_id;
  std::string event_type;
  std::string status;
  int64_t attempts = 0;
  std::optional<int64_t> last_status_code;
  std::optional<std::string> last_error;
  std::optional<TimePoint> created_at;
  std::optional<TimePoint> updated_at;
};

// The twelve event types sorted alphabetically, then "*".
std::vector<std::string> supported_events();
// A subscription's stored event list; empty when the stored text is not a JSON array.
Json stored_events(const std::string& events_json);
// The subscribed types sorted without duplicates; nullopt unless `events` is a non-empty array
// whose every entry is a known type or "*".
std::optional<std::vector<std::string>> parse_event_list(const Json& events);
// A name taken from request text: trimmed and cut to 120 characters; nullopt when not text.
std::optional<std::string> clean_name(const Json& name);
// A URL taken from request text, trimmed; nullopt unless it is a public https endpoint.
std::optional<std::string> clean_target_url(const Json& url);
// 32 random bytes in unpadded URL-safe Base64 (43 characters).
std::string generate_webhook_secret();

// Stores an active subscription with the secret encrypted; gives its id.
int64_t create_subscription(db::Transaction& tx, int64_t tenant_id, const std::string& name,
                            const std::string& url, const std::string& secret,
                            const std::vector<std::string>& events, TimePoint now);

std::optional<Subscription> find_subscription(db::Transaction& tx, int64_t tenant_id, int64_t id);
// Newest first, at most 200.
std::vector<Subscription> list_subscriptions(db::Transaction& tx, int64_t tenant_id);

struct SubscriptionChanges {
  std::optional<bool> active;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::optional<std::vector<std::string>> events;
};
void update_subscription(db::Transaction& tx, int64_t id, const SubscriptionChanges& changes,
                         TimePoint now);

// Newest first, at most `limit`.
std::vector<DeliveryView> list_deliveries(db::Transaction& tx, int64_t subscription_id, int limit);

}  // namespace velorin::webhooks
