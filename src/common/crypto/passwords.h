// Password hashes in the self-describing form "scrypt:32768:8:1$<16-char salt>$<128 hex digits>".
// Thread-safe. Hashing costs ~100 ms and 32 MiB by design.
#pragma once

#include <string>
#include <string_view>

namespace velorin::crypto {

std::string generate_password_hash(std::string_view password);
// Constant-time comparison; a malformed stored string never matches.
bool check_password_hash(std::string_view stored, std::string_view password);

}  // namespace velorin::crypto
