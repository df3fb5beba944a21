// Hashes, MACs, encodings and randomness over OpenSSL. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace velorin::crypto {

std::string sha256(std::string_view data);                       // 32 raw bytes
std::string sha256_hex(std::string_view data);                   // 64 lower-case hex digits
std::string hmac_sha256(std::string_view key, std::string_view data);  // 32 raw bytes
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

std::string to_hex(std::string_view bytes);
std::string random_bytes(size_t n);
std::string random_hex(size_t n_bytes);
// n characters drawn uniformly from the 62 ASCII letters and digits.
std::string random_alnum(size_t n);

// Compares in time that depends only on the lengths.
bool constant_time_equals(std::string_view a, std::string_view b);

std::string base64_encode(std::string_view bytes);          // standard alphabet, padded
std::string base64url_encode(std::string_view bytes, bool pad = true);
// Decodes either alphabet, padded or not; false on any character outside it.
bool base64_decode(std::string_view text, std::string& out);

}  // namespace velorin::crypto
