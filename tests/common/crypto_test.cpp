#include <gtest/gtest.h>

#include <cstdio>

#include "common/crypto/crypto.h"
#include "common/crypto/passwords.h"
#include "common/crypto/secrets.h"
#include "tests/support/test_env.h"

namespace velorin::crypto {
namespace {

// The published Fernet "generate" vector.
constexpr const char* kVectorKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
constexpr const char* kVectorToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
constexpr uint64_t kVectorTime = 499162800;  // 1985-10-26T01:20:00-07:00

std::string vector_key() {
  std::string key;
  EXPECT_TRUE(base64_decode(kVectorKey, key));
  return key;
}

std::string vector_iv() {
  std::string iv;
  for (int i = 0; i < 16; ++i) iv += static_cast<char>(i);
  return iv;
}

TEST(Fernet, MatchesThePublishedVector) {
  EXPECT_EQ(fernet_encrypt(vector_key(), "hello", kVectorTime, vector_iv()), kVectorToken);
  EXPECT_EQ(fernet_decrypt(vector_key(), kVectorToken), "hello");
}

std::string refusal_reason(std::string_view key, std::string_view token) {
  try {
    fernet_decrypt(key, token);
  } catch (const Failure& f) {
    EXPECT_EQ(f.what(), std::string(kDecryptFailure));
    return f.reason();
  }
  return "accepted";
}

TEST(Fernet, RefusesEveryDamagedToken) {
  std::string key = vector_key();
  std::string raw;
  ASSERT_TRUE(base64_decode(kVectorToken, raw));
  auto token_of = [](std::string bytes) { return base64url_encode(bytes); };

  std::string wrong_version = raw;
  wrong_version[0] = 0x81;
  std::string short_token = raw.substr(0, 72);
  std::string flipped_cipher = raw;
  flipped_cipher[30] ^= 1;
  // A correctly signed token whose ciphertext is not whole blocks.
  std::string body = raw.substr(0, raw.size() - 32) + std::string(5, 'x');
  std::string odd_length = body + hmac_sha256(key.substr(0, 16), body);
  // A correctly signed token whose last block decrypts to bad padding.
  std::string padded_body = raw.substr(0, 25) + std::string(16, '\0');
  std::string bad_padding = padded_body + hmac_sha256(key.substr(0, 16), padded_body);

  EXPECT_EQ(refusal_reason(key, token_of(wrong_version)), "Invalid token format");
  EXPECT_EQ(refusal_reason(key, token_of(short_token)), "Invalid token format");
  EXPECT_EQ(refusal_reason(key, token_of(flipped_cipher)), "Invalid token signature");
  EXPECT_EQ(refusal_reason(key, token_of(odd_length)), "Invalid encrypted data length");
  EXPECT_EQ(refusal_reason(key, token_of(bad_padding)), "Invalid encrypted data padding");
  EXPECT_EQ(refusal_reason(key, "not*base64!"), "Invalid base64 token");
  EXPECT_EQ(refusal_reason(envelope_key("another key"), kVectorToken), "Invalid token signature");
}

TEST(SecretEnvelope, EncryptsOnceAndDecrypts) {
  set_secret_key("test-secret-key");
  EXPECT_EQ(encrypt_secret(std::string("")), "");
  EXPECT_EQ(encrypt_secret(std::optional<std::string>()), std::nullopt);
  EXPECT_EQ(decrypt_secret(""), "");
  EXPECT_EQ(decrypt_secret("plain value"), "plain value");

  std::string a = encrypt_secret("hunter2hunter2");
  std::string b = encrypt_secret("hunter2hunter2");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(encrypt_secret(a), a);
  EXPECT_EQ(decrypt_secret(a), "hunter2hunter2");
  EXPECT_EQ(decrypt_secret(b), "hunter2hunter2");
  EXPECT_EQ(decrypt_secret(encrypt_secret("p\xC3\xA4ss")), "p\xC3\xA4ss");

  EXPECT_EQ(encrypt_secret("x").size(), 107u);
  EXPECT_EQ(encrypt_secret(std::string(15, 'x')).size(), 107u);
  EXPECT_EQ(encrypt_secret(std::string(16, 'x')).size(), 127u);
  EXPECT_EQ(encrypt_secret(std::string(31, 'x')).size(), 127u);
}

TEST(SecretEnvelope, TamperingAndOtherKeysFailWithOneMessage) {
  set_secret_key("test-secret-key");
  std::string envelope = encrypt_secret("s3cret-value");
  for (size_t pos : {size_t{10}, envelope.size() / 2, envelope.size() - 5}) {
    std::string damaged = envelope;
    damaged[pos] = damaged[pos] == 'A' ? 'B' : 'A';
    EXPECT_THROW(
        {
          try {
            decrypt_secret(damaged);
          } catch (const Failure& f) {
            EXPECT_EQ(f.what(), std::string(kDecryptFailure));
            throw;
          }
        },
        Failure);
  }
  set_secret_key("another-key");
  EXPECT_THROW(decrypt_secret(envelope), Failure);
  set_secret_key("test-secret-key");
}

std::string python(const std::string& script) {
  std::string command = "/usr/bin/python3 -c '" + script + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Interoperation with a standard Fernet implementation, keyed as the envelope describes.
TEST(SecretEnvelope, InteroperatesWithStandardFernet) {
  set_secret_key("test-secret-key");
  const std::string key_expr =
      "import base64,hashlib; from cryptography.fernet import Fernet; "
      "f=Fernet(base64.urlsafe_b64encode(hashlib.sha256(b\"test-secret-key\").digest()));";
  // Theirs to ours, with an old timestamp: tokens never expire.
  std::string theirs = python(key_expr + " print(f.encrypt_at_time(\"caf\\u00e9 secret\".encode(), 1000).decode())");
  EXPECT_EQ(decrypt_secret("enc:v1:" + theirs), "caf\xC3\xA9 secret");
  // Ours to theirs.
  std::string ours = encrypt_secret("from velorin").substr(7);
  EXPECT_EQ(python(key_expr + " print(f.decrypt(b\"" + ours + "\").decode())"), "from velorin");
}

TEST(MaskSecret, ShowsTheLastFourCharacters) {
  std::string bullets;
  for (int i = 0; i < 8; ++i) bullets += "\u2022";
  EXPECT_EQ(mask_secret(""), "");
  EXPECT_EQ(mask_secret("abcdefghij"), bullets + "ghij");
  EXPECT_EQ(mask_secret("abc"), bullets + "abc");
}

TEST(Passwords, HashAndVerify) {
  std::string hash = generate_password_hash("correct horse");
  ASSERT_EQ(hash.rfind("scrypt:32768:8:1$", 0), 0u);
  EXPECT_EQ(hash.size(), std::string("scrypt:32768:8:1$").size() + 16 + 1 + 128);
  EXPECT_TRUE(check_password_hash(hash, "correct horse"));
  EXPECT_FALSE(check_password_hash(hash, "correct horsE"));
  EXPECT_FALSE(check_password_hash("no-dollars", "x"));
  EXPECT_FALSE(check_password_hash("scrypt:32768:8:1$onlyone", "x"));
}

TEST(Passwords, VerifiesAHashMadeElsewhere) {
  // Made with Python's hashlib.scrypt(b"secret-password", salt=b"abcdefghijklmnop", n=32768, r=8,
  // p=1, maxmem=132*32768*8, dklen=64), the common form of this hash string.
  std::string salt = "abcdefghijklmnop";
  std::string hex = python(
      "import hashlib; print(hashlib.scrypt(b\"secret-password\", salt=b\"abcdefghijklmnop\", "
      "n=32768, r=8, p=1, maxmem=132*32768*8, dklen=64).hex())");
  EXPECT_TRUE(check_password_hash("scrypt:32768:8:1$" + salt + "$" + hex, "secret-password"));
}

}  // namespace
}  // namespace velorin::crypto
