// Which URLs may receive webhooks: https only, no credentials in the URL, and a host whose every
// address is globally reachable (IANA special-purpose registries), so tenants cannot aim the
// server at its own network. The same check runs again before each delivery attempt, and the
// attempt connects only to the addresses that check saw.
// Thread-safe. The resolver and the loopback switch are process-wide settings that only tests
// change, before the code under test runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velorin::webhooks {

// The numeric addresses ("93.184.216.34", "2606:2800::1") of a host for TCP connections to
// `port`, or nullopt when the name cannot be resolved.
using Resolver =
    std::function<std::optional<std::vector<std::string>>(const std::string& host, int port)>;

// getaddrinfo.
std::optional<std::vector<std::string>> system_resolve(const std::string& host, int port);

// The resolver used by the checks; an empty function restores the system resolver.
void set_resolver(Resolver resolver);
Resolver current_resolver();

// Test-only: loopback addresses (127.0.0.0/8, ::1) count as global, so a receiver on this
// machine can stand in for a public host.
void set_loopback_allowed_for_tests(bool allowed);

// True when a numeric IPv4 or IPv6 address is globally reachable unicast. IPv4-mapped and
// NAT64 (64:ff9b::/96) addresses are judged by the IPv4 address they carry.
bool is_global_address(const std::string& numeric);

// True when the host is written as a numeric IPv4 or IPv6 address.
bool is_ip_literal(const std::string& host);

// A target that passed the check: what the request will connect to.
struct WebhookTarget {
  std::string host;  // as the URL names it (lower case; brackets removed from an IPv6 literal)
  int port = 443;
  std::vector<std::string> addresses;  // every one of them global
};

struct TargetCheck {
  std::optional<WebhookTarget> target;
  std::string refusal;  // why the URL was refused, for logs and delivery errors
};

TargetCheck check_webhook_target(const std::string& target_url, const Resolver& resolver);

// True when the URL may be used as a webhook endpoint.
bool validate_webhook_target(const std::string& target_url);
bool validate_webhook_target(const std::string& target_url, const Resolver& resolver);

}  // namespace velorin::webhooks
