// The delivery worker: one pass recovers abandoned attempts, then claims due deliveries one by
// one (a conditional update only one worker can win, committed before the network call) and
// posts each signed event, recording the outcome with exponential back-off.
// Passes may run concurrently in several threads and processes; no transaction stays open while
// a request is in flight.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/config/context.h"

namespace velorin::webhooks {

inline constexpr const char* kRecoveredNote =
    "Recovered abandoned webhook attempt; receiver may have processed it.";
inline constexpr const char* kCancelledNote = "Webhook subscription is inactive or missing.";

// WEBHOOK_MAX_ATTEMPTS (default 10) clamped to 1..20, read at each call.
int webhook_max_attempts();
// WEBHOOK_TIMEOUT_SECONDS (default 10) clamped to 2..30, read at each call.
int webhook_timeout_seconds();
// A "sending" delivery older than this was abandoned by its worker.
int64_t webhook_recovery_age_seconds(int timeout_seconds);
// The wait after the n-th failed attempt: 30 * 2^(n-1) seconds, at most 30 * 2^10.
int64_t webhook_backoff_seconds(int attempts);

// "sha256=" is not included: lower-case hexadecimal HMAC-SHA256 over "{timestamp}.{body}".
std::string webhook_signature(const std::string& secret, const std::string& timestamp,
                              const std::string& body);

// One pass; gives the number of attempts made. `max_attempts` overrides the environment.
int process_webhook_deliveries(Context& context, int batch_size = 50,
                               std::optional<int> max_attempts = std::nullopt);

}  // namespace velorin::webhooks
