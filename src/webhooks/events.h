// The webhook outbox: the twelve event types and `enqueue_webhook_event`, which writes one
// delivery row per matching subscription into the caller's transaction, so an event is committed
// together with the change it reports, or not at all.
// Stateless; any thread may call these with its own transaction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/db/transaction.h"
#include "common/text/json.h"
#include "common/text/time.h"

namespace velorin::webhooks {

// WEBHOOK_EVENT_TYPES, in their documented order.
const std::vector<std::string>& webhook_event_types();
bool is_webhook_event_type(const std::string& type);

// "evt_" and the 32 hexadecimal digits of a random (version 4) UUID.
std::string new_event_id();

// The request body of an event: {"id", "type", "created_at", "tenant_id", "data"} in that order,
// compact, non-ASCII characters written as themselves.
std::string event_envelope(const std::string& event_id, const std::string& event_type,
                           TimePoint created_at, int64_t tenant_id, const OrderedJson& data);

// Adds a "queued" delivery for every active subscription of the tenant that lists the type or
// "*" and has no delivery of this event id yet; gives the number of rows added. Unknown types
// add nothing. Never commits.
int enqueue_webhook_event(db::Transaction& tx, int64_t tenant_id, const std::string& event_type,
                          const OrderedJson& resource,
                          const std::optional<std::string>& event_id = std::nullopt,
                          std::optional<TimePoint> now = std::nullopt);

}  // namespace velorin::webhooks
