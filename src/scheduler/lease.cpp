#include "scheduler/lease.h"

#include <algorithm>

#include "common/crypto/crypto.h"
#include "common/db/transaction.h"
#include "common/log/log.h"

namespace velorin::scheduler {

namespace {

constexpr long long kDefaultLeaseSeconds = 900;
constexpr long long kMinLeaseSeconds = 60;
constexpr long long kMaxLeaseSeconds = 7200;
constexpr size_t kTokenBytes = 24;

constexpr const char* kSelectLease = "SELECT id FROM scheduler_lease WHERE lease_name = ?";
constexpr const char* kInsertLease =
    "INSERT INTO scheduler_lease (lease_name, owner_token, lease_until, updated_at) "
    "VALUES (?, ?, ?, ?)";
// Changes a row only when its lease has run out; of two contenders the database lets one through.
constexpr const char* kTakeOverLease =
    "UPDATE scheduler_lease SET owner_token = ?, lease_until = ?, updated_at = ? "
    "WHERE lease_name = ? AND lease_until <= ?";
constexpr const char* kRenewLease =
    "UPDATE scheduler_lease SET lease_until = ?, updated_at = ? "
    "WHERE lease_name = ? AND owner_token = ? AND lease_until > ?";
constexpr const char* kLeaseHeldUntil =
    "SELECT id FROM scheduler_lease WHERE lease_name = ? AND owner_token = ? AND lease_until = ?";
constexpr const char* kReleaseLease =
    "DELETE FROM scheduler_lease WHERE lease_name = ? AND owner_token = ?";

}  // namespace

int lease_length(std::optional<long long> lease_seconds) {
  long long seconds = lease_seconds ? *lease_seconds
                                    : env::integer("SCHEDULER_LEASE_SECONDS", kDefaultLeaseSeconds);
  return static_cast<int>(std::clamp(seconds, kMinLeaseSeconds, kMaxLeaseSeconds));
}

std::optional<std::string> acquire_scheduler_lease(Context& context, const std::string& name,
                                                   std::optional<TimePoint> now,
                                                   std::optional<long long> lease_seconds) {
  TimePoint at = now.value_or(context.now());
  TimePoint until = at + std::chrono::seconds(lease_length(lease_seconds));
  std::string token = crypto::random_hex(kTokenBytes);
  try {
    db::Transaction tx(context.db());
    if (!tx.query_one(kSelectLease, name)) {
      try {
        tx.insert(kInsertLease, name, token, until, at);
      } catch (const db::DuplicateKey&) {
        return std::nullopt;  // another process inserted first; the transaction rolls back
      }
      tx.commit();
      return token;
    }
    if (tx.execute(kTakeOverLease, token, until, at, name, at) != 1) return std::nullopt;
    tx.commit();
    return token;
  } catch (const db::LockConflict&) {
    return std::nullopt;  // contenders racing for the same row: the server let another one win
  } catch (const db::Error&) {
    log::error("Could not acquire scheduler lease " + name, std::current_exception());
    throw;
  }
}

bool renew_scheduler_lease(Context& context, const std::string& name,
                           const std::string& owner_token, std::optional<TimePoint> now,
                           std::optional<long long> lease_seconds) {
  if (owner_token.empty()) return false;
  TimePoint at = now.value_or(context.now());
  TimePoint until = at + std::chrono::seconds(lease_length(lease_seconds));
  try {
    db::Transaction tx(context.db());
    bool renewed = tx.execute(kRenewLease, until, at, name, owner_token, at) == 1;
    // A second renewal within the same second writes identical values, which the database reports
    // as no change; the lease is nevertheless held until `until`.
    if (!renewed) renewed = tx.query_one(kLeaseHeldUntil, name, owner_token, until).has_value();
    tx.commit();
    return renewed;
  } catch (const db::Error&) {
    log::error("Could not renew scheduler lease " + name, std::current_exception());
    return false;
  }
}

bool release_scheduler_lease(Context& context, const std::string& name,
                             const std::string& owner_token) {
  if (owner_token.empty()) return false;
  try {
    db::Transaction tx(context.db());
    bool released = tx.execute(kReleaseLease, name, owner_token) == 1;
    tx.commit();
    return released;
  } catch (const db::Error&) {
    log::error("Could not release scheduler lease " + name, std::current_exception());
    return false;
  }
}

}  // namespace velorin::scheduler
