#include "common/crypto/secrets.h"

#include <openssl/evp.h>

#include <chrono>
#include <memory>

#include "common/crypto/crypto.h"
#include "common/text/strings.h"

namespace velorin::crypto {

namespace {

std::string g_secret_key;

constexpr size_t kHeader = 1 + 8 + 16;
constexpr size_t kMac = 32;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

[[noreturn]] void refuse(const std::string& reason) {
  throw Failure(std::string(kDecryptFailure), reason);
}

std::string aes_cbc(bool encrypt, std::string_view key16, std::string_view iv16,
                    std::string_view input) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  auto* key = reinterpret_cast<const unsigned char*>(key16.data());
  auto* iv = reinterpret_cast<const unsigned char*>(iv16.data());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt) != 1)
    throw std::runtime_error("cipher setup failed");
  // Padding is applied and checked by hand, with the exact refusal reasons.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(input.size() + 16, '\0');
  int n = 0, tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + n, &tail) != 1)
    throw std::runtime_error("cipher failed");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

bool url_safe_token(std::string_view token) {
  for (char c : token) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '=';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void set_secret_key(std::string key) { g_secret_key = std::move(key); }
const std::string& secret_key() { return g_secret_key; }

std::string envelope_key(std::string_view key) { return sha256(key); }

std::string fernet_encrypt(std::string_view key32, std::string_view plaintext, uint64_t unix_time,
                           std::string_view iv16) {
  std::string padded(plaintext);
  size_t p = 16 - (padded.size() % 16);
  padded.append(p, static_cast<char>(p));

  std::string body;
  body += static_cast<char>(0x80);
  for (int shift = 56; shift >= 0; shift -= 8) body += static_cast<char>((unix_time >> shift) & 0xFF);
  body += iv16;
  body += aes_cbc(true, key32.substr(16, 16), iv16, padded);
  body += hmac_sha256(key32.substr(0, 16), body);
  return base64url_encode(body, true);
}

std::string fernet_decrypt(std::string_view key32, std::string_view token) {
  std::string raw;
  if (!url_safe_token(token) || !base64_decode(token, raw)) refuse("Invalid base64 token");
  if (raw.size() < kHeader + 16 + kMac || static_cast<unsigned char>(raw[0]) != 0x80)
    refuse("Invalid token format");
  std::string_view all(raw);
  std::string_view signed_part = all.substr(0, all.size() - kMac);
  std::string_view mac = all.substr(all.size() - kMac);
  if (!constant_time_equals(hmac_sha256(key32.substr(0, 16), signed_part), mac))
    refuse("Invalid token signature");
  std::string_view iv = signed_part.substr(9, 16);
  std::string_view ciphertext = signed_part.substr(kHeader);
  if (ciphertext.empty() || ciphertext.size() % 16 != 0) refuse("Invalid encrypted data length");
  std::string plain = aes_cbc(false, key32.substr(16, 16), iv, ciphertext);
  unsigned p = static_cast<unsigned char>(plain.back());
  if (p < 1 || p > 16) refuse("Invalid encrypted data padding");
  for (size_t i = plain.size() - p; i < plain.size(); ++i)
    if (static_cast<unsigned char>(plain[i]) != p) refuse("Invalid encrypted data padding");
  plain.resize(plain.size() - p);
  if (!text::valid_utf8(plain)) refuse("Decrypted secret is not UTF-8 text");
  return plain;
}

bool is_envelope(std::string_view value) { return value.substr(0, kEnvelopePrefix.size()) == kEnvelopePrefix; }

std::string encrypt_secret(std::string_view value) {
  if (value.empty() || is_envelope(value)) return std::string(value);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return std::string(kEnvelopePrefix) +
         fernet_encrypt(envelope_key(g_secret_key), value, static_cast<uint64_t>(now),
                        random_bytes(16));
}

std::optional<std::string> encrypt_secret(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return encrypt_secret(std::string_view(*value));
}

std::string decrypt_secret(std::string_view value) {
  if (!is_envelope(value)) return std::string(value);
  return fernet_decrypt(envelope_key(g_secret_key), value.substr(kEnvelopePrefix.size()));
}

std::string mask_secret(std::string_view value) {
  if (value.empty()) return "";
  size_t chars = text::utf8_length(value);
  // Last four characters, counted in code points.
  size_t skip = chars > 4 ? chars - 4 : 0;
  std::string head = text::utf8_truncate(value, skip);
  std::string bullets;
  for (int i = 0; i < 8; ++i) bullets += "\u2022";
  return bullets + std::string(value.substr(head.size()));
}

}  // namespace velorin::crypto
