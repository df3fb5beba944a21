#include "webhooks/target.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/text/strings.h"
#include "webhooks/transport.h"

namespace velorin::webhooks {

namespace {

std::mutex g_resolver_mutex;
Resolver g_resolver;
std::atomic<bool> g_loopback_allowed{false};

// ---- IPv4 ----

struct V4Block {
  uint32_t base;
  int bits;
};

constexpr uint32_t v4(int a, int b, int c, int d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}

bool in_v4(uint32_t address, V4Block block) {
  uint32_t mask = block.bits == 0 ? 0 : ~uint32_t{0} << (32 - block.bits);
  return (address & mask) == (block.base & mask);
}

// Special-purpose blocks that are not globally reachable, plus multicast (not unicast) and the
// deprecated 6to4 relay anycast block.
constexpr std::array kV4NotGlobal = {
    V4Block{v4(0, 0, 0, 0), 8},      V4Block{v4(10, 0, 0, 0), 8},
    V4Block{v4(100, 64, 0, 0), 10},  V4Block{v4(127, 0, 0, 0), 8},
    V4Block{v4(169, 254, 0, 0), 16}, V4Block{v4(172, 16, 0, 0), 12},
    V4Block{v4(192, 0, 0, 0), 24},   V4Block{v4(192, 0, 2, 0), 24},
    V4Block{v4(192, 88, 99, 0), 24}, V4Block{v4(192, 168, 0, 0), 16},
    V4Block{v4(198, 18, 0, 0), 15},  V4Block{v4(198, 51, 100, 0), 24},
    V4Block{v4(203, 0, 113, 0), 24}, V4Block{v4(224, 0, 0, 0), 4},
    V4Block{v4(240, 0, 0, 0), 4},    V4Block{v4(255, 255, 255, 255), 32},
};

// Inside 192.0.0.0/24 only the PCP and TURN anycast addresses are globally reachable.
constexpr std::array kV4GlobalExceptions = {V4Block{v4(192, 0, 0, 9), 32},
                                            V4Block{v4(192, 0, 0, 10), 32}};

bool v4_global(uint32_t address) {
  if (g_loopback_allowed && in_v4(address, {v4(127, 0, 0, 0), 8})) return true;
  for (const auto& block : kV4GlobalExceptions)
    if (in_v4(address, block)) return true;
  for (const auto& block : kV4NotGlobal)
    if (in_v4(address, block)) return false;
  return true;
}

// ---- IPv6 ----

using V6 = std::array<uint8_t, 16>;

struct V6Block {
  V6 base;
  int bits;
};

// Builds an address from its eight 16-bit groups.
constexpr V6 groups(std::array<uint16_t, 8> g) {
  V6 out{};
  for (size_t i = 0; i < 8; ++i) {
    out[2 * i] = uint8_t(g[i] >> 8);
    out[2 * i + 1] = uint8_t(g[i] & 0xff);
  }
  return out;
}

bool in_v6(const V6& address, const V6Block& block) {
  int bits = block.bits;
  for (size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : uint8_t(0xff << (8 - bits));
    if ((address[i] & mask) != (block.base[i] & mask)) return false;
  }
  return true;
}

const V6Block kMapped{groups({0, 0, 0, 0, 0, 0xffff, 0, 0}), 96};
const V6Block kNat64{groups({0x64, 0xff9b, 0, 0, 0, 0, 0, 0}), 96};
const V6Block kNat64Local{groups({0x64, 0xff9b, 1, 0, 0, 0, 0, 0}), 48};
const V6Block kGlobalUnicast{groups({0x2000, 0, 0, 0, 0, 0, 0, 0}), 3};
const V6Block kLoopback{groups({0, 0, 0, 0, 0, 0, 0, 1}), 128};

// Inside 2000::/3: blocks that are not globally reachable. 2001::/23 holds Teredo, benchmarking
// and both ORCHID blocks (identifiers, never endpoints); 6to4 has no established reachability.
const std::array kV6NotGlobal = {
    V6Block{groups({0x2001, 0, 0, 0, 0, 0, 0, 0}), 23},
    V6Block{groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}), 32},
    V6Block{groups({0x2002, 0, 0, 0, 0, 0, 0, 0}), 16},
    V6Block{groups({0x3fff, 0, 0, 0, 0, 0, 0, 0}), 20},
};

// Globally reachable assignments inside 2001::/23: PCP, TURN and DNS-SD SRP anycast, AMT,
// AS112-v6 and the drone entity tags.
const std::array kV6GlobalExceptions = {
    V6Block{groups({0x2001, 1, 0, 0, 0, 0, 0, 1}), 128},
    V6Block{groups({0x2001, 1, 0, 0, 0, 0, 0, 2}), 128},
    V6Block{groups({0x2001, 1, 0, 0, 0, 0, 0, 3}), 128},
    V6Block{groups({0x2001, 3, 0, 0, 0, 0, 0, 0}), 32},
    V6Block{groups({0x2001, 4, 0x112, 0, 0, 0, 0, 0}), 48},
    V6Block{groups({0x2001, 0x30, 0, 0, 0, 0, 0, 0}), 28},
};

uint32_t embedded_v4(const V6& address) {
  return (uint32_t(address[12]) << 24) | (uint32_t(address[13]) << 16) |
         (uint32_t(address[14]) << 8) | uint32_t(address[15]);
}

bool v6_global(const V6& address) {
  if (in_v6(address, kMapped) || in_v6(address, kNat64)) return v4_global(embedded_v4(address));
  if (g_loopback_allowed && in_v6(address, kLoopback)) return true;
  if (in_v6(address, kNat64Local)) return false;
  // Everything outside 2000::/3 is loopback, unspecified, ULA, link-local, multicast or not
  // allocated for global unicast at all.
  if (!in_v6(address, kGlobalUnicast)) return false;
  for (const auto& block : kV6GlobalExceptions)
    if (in_v6(address, block)) return true;
  for (const auto& block : kV6NotGlobal)
    if (in_v6(address, block)) return false;
  return true;
}

// ---- URL ----

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// The authority of "scheme://authority/..." holds user information when it has an "@"; checked
// on the raw text as well, so no parser quirk lets credentials through.
bool authority_has_userinfo(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return false;
  start += 3;
  size_t end = url.find_first_of("/?#\\", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start).find('@') !=
         std::string::npos;
}

TargetCheck refuse(std::string reason) { return TargetCheck{std::nullopt, std::move(reason)}; }

}  // namespace

std::optional<std::vector<std::string>> system_resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
    return std::nullopt;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);
  std::vector<std::string> out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (a->ai_family == AF_INET)
      raw = &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
    else if (a->ai_family == AF_INET6)
      raw = &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
    if (!raw || !::inet_ntop(a->ai_family, raw, text, sizeof text)) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void set_resolver(Resolver resolver) {
  std::lock_guard lock(g_resolver_mutex);
  g_resolver = std::move(resolver);
}

Resolver current_resolver() {
  std::lock_guard lock(g_resolver_mutex);
  if (g_resolver) return g_resolver;
  return system_resolve;
}

void set_loopback_allowed_for_tests(bool allowed) { g_loopback_allowed = allowed; }

bool is_global_address(const std::string& numeric) {
  in_addr a4;
  if (::inet_pton(AF_INET, numeric.c_str(), &a4) == 1) return v4_global(ntohl(a4.s_addr));
  in6_addr a6;
  if (::inet_pton(AF_INET6, numeric.c_str(), &a6) == 1) {
    V6 bytes;
    std::memcpy(bytes.data(), a6.s6_addr, 16);
    return v6_global(bytes);
  }
  return false;
}

TargetCheck check_webhook_target(const std::string& target_url, const Resolver& resolver) {
  std::string trimmed = text::trim(target_url);
  ensure_curl();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK)
    return refuse("not a valid URL");
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme || !text::equals_ci(*scheme, "https")) return refuse("the scheme must be https");
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD) ||
      authority_has_userinfo(trimmed))
    return refuse("the URL must not carry a user name or password");
  if (url_part(url.get(), CURLUPART_ZONEID)) return refuse("the host is a link-local address");
  std::string host = text::to_lower(url_part(url.get(), CURLUPART_HOST).value_or(""));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return refuse("the URL has no host");
  if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local"))
    return refuse("the host is local");
  auto port_text = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto port = port_text ? text::parse_int(*port_text) : std::nullopt;
  if (!port || *port < 1 || *port > 65535) return refuse("the URL has no valid port");

  WebhookTarget target{host, static_cast<int>(*port), {}};
  if (is_ip_literal(host)) {
    target.addresses = {host};
  } else {
    auto resolved = resolver ? resolver(host, target.port) : std::nullopt;
    if (!resolved) return refuse("the host name " + host + " cannot be resolved");
    target.addresses = *resolved;
  }
  if (target.addresses.empty()) return refuse("the host name " + host + " has no address");
  for (const auto& address : target.addresses)
    if (!is_global_address(address))
      return refuse("the host " + host + " has the non-public address " + address);
  return TargetCheck{std::move(target), ""};
}

bool validate_webhook_target(const std::string& target_url, const Resolver& resolver) {
  return check_webhook_target(target_url, resolver).target.has_value();
}

bool validate_webhook_target(const std::string& target_url) {
  return validate_webhook_target(target_url, current_resolver());
}

bool is_ip_literal(const std::string& host) {
  in_addr a4;
  in6_addr a6;
  return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace velorin::webhooks
