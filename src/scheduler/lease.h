// The database lease that keeps scheduler ticks of different processes apart. A held lease is one
// row of `scheduler_lease`: the first acquisition inserts it (the unique name decides a race), an
// expired row is taken over by a conditional update, a release deletes it. The lease is not
// re-entrant: its holder asking again before expiry gets nothing.
// Every call runs its own transaction on a pooled connection; any thread may call them.
#pragma once

#include <optional>
#include <string>

#include "common/config/context.h"

namespace velorin::scheduler {

inline constexpr const char* kMainLease = "main-scheduler";

// Seconds a lease lasts: `lease_seconds` when given, else SCHEDULER_LEASE_SECONDS read now (a
// value that is not an integer counts as 900); clamped to 60..7200 in both cases.
int lease_length(std::optional<long long> lease_seconds = std::nullopt);

// A new owner token (48 lower-case hex digits) when the caller now holds the lease; nullopt when
// another holder has it. `now` defaults to the context's clock. A database error other than the
// lost insert race is logged and thrown.
std::optional<std::string> acquire_scheduler_lease(
    Context& context, const std::string& name = kMainLease,
    std::optional<TimePoint> now = std::nullopt,
    std::optional<long long> lease_seconds = std::nullopt);

// Extends a live lease the token still holds. False when it expired, was taken over or released,
// for an empty token, and on a database error (logged).
bool renew_scheduler_lease(Context& context, const std::string& name,
                           const std::string& owner_token,
                           std::optional<TimePoint> now = std::nullopt,
                           std::optional<long long> lease_seconds = std::nullopt);

// Deletes the lease row only while the token still owns it. True when a row was deleted; false for
// an empty token, another owner, or a database error (logged).
bool release_scheduler_lease(Context& context, const std::string& name,
                             const std::string& owner_token);

}  // namespace velorin::scheduler
