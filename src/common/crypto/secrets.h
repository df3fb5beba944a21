// The secret envelope: "enc:v1:" + a Fernet token keyed from the process's secret key, so stored
// credentials can be read back in clear by the code that needs them and by nobody else.
// The key is set once at start-up, before any thread runs; every function here is then thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/log/errors.h"

namespace velorin::crypto {

inline constexpr std::string_view kEnvelopePrefix = "enc:v1:";
inline constexpr std::string_view kDecryptFailure =
    "Unable to decrypt stored secret. Verify the configured SECRET_KEY and ensure the stored value "
    "is intact.";

void set_secret_key(std::string key);
const std::string& secret_key();

// Fernet with an explicit 32-byte key (16 signing, 16 encryption).
std::string fernet_encrypt(std::string_view key32, std::string_view plaintext, uint64_t unix_time,
                           std::string_view iv16);
// Returns the plaintext, or throws Failure(kDecryptFailure, reason).
std::string fernet_decrypt(std::string_view key32, std::string_view token);
// The 32 key bytes of a secret key: SHA-256 of its UTF-8 bytes.
std::string envelope_key(std::string_view secret_key);

std::string encrypt_secret(std::string_view value);
inline std::string encrypt_secret(const std::string& value) { return encrypt_secret(std::string_view(value)); }
inline std::string encrypt_secret(const char* value) { return encrypt_secret(std::string_view(value)); }
std::optional<std::string> encrypt_secret(const std::optional<std::string>& value);
std::string decrypt_secret(std::string_view value);
bool is_envelope(std::string_view value);

// Eight bullets and the last four characters; empty for an empty value.
std::string mask_secret(std::string_view value);

}  // namespace velorin::crypto
