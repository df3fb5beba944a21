#include "common/crypto/passwords.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "common/crypto/crypto.h"
#include "common/text/strings.h"

namespace velorin::crypto {

namespace {

constexpr uint64_t kN = 32768, kR = 8, kP = 1;
constexpr size_t kKeyBytes = 64;

bool scrypt_hex(std::string_view password, std::string_view salt, uint64_t n, uint64_t r,
                uint64_t p, std::string& out) {
  if (n < 2 || r == 0 || p == 0 || r > 64 || p > 16 || n > (1u << 20)) return false;
  unsigned char key[kKeyBytes];
  uint64_t maxmem = 132 * n * r * p + (64u << 20);
  if (EVP_PBE_scrypt(password.data(), password.size(),
                     reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), n, r, p,
                     maxmem, key, sizeof key) != 1)
    return false;
  out = to_hex(std::string_view(reinterpret_cast<char*>(key), sizeof key));
  return true;
}

}  // namespace

std::string generate_password_hash(std::string_view password) {
  std::string salt = random_alnum(16);
  std::string hex;
  if (!scrypt_hex(password, salt, kN, kR, kP, hex)) throw std::runtime_error("scrypt failed");
  return "scrypt:32768:8:1$" + salt + "$" + hex;
}

bool check_password_hash(std::string_view stored, std::string_view password) {
  size_t first = stored.find('$');
  if (first == std::string_view::npos) return false;
  size_t second = stored.find('$', first + 1);
  if (second == std::string_view::npos) return false;
  auto method = text::split(stored.substr(0, first), ':');
  if (method.size() != 4 || method[0] != "scrypt") return false;
  auto n = text::parse_int(method[1]), r = text::parse_int(method[2]), p = text::parse_int(method[3]);
  if (!n || !r || !p || *n <= 0 || *r <= 0 || *p <= 0) return false;
  std::string hex;
  if (!scrypt_hex(password, stored.substr(first + 1, second - first - 1), static_cast<uint64_t>(*n),
                  static_cast<uint64_t>(*r), static_cast<uint64_t>(*p), hex))
    return false;
  return constant_time_equals(hex, stored.substr(second + 1));
}

}  // namespace velorin::crypto
