// User rows as the access layer reads them.
#pragma once

#include <optional>
#include <string>

#include "common/db/transaction.h"

namespace velorin::access {

struct User {
  int64_t id = 0;
  std::optional<int64_t> tenant_id;
  std::string email;
  std::string full_name;
  std::string password_hash;
  std::string role;
  bool active = false;
  std::string tenant_name;  // empty without a tenant

  bool is_super_admin() const;
};

std::optional<User> find_user(db::Transaction& tx, int64_t id);
std::optional<User> find_user_by_email(db::Transaction& tx, const std::string& email);
bool email_in_use(db::Transaction& tx, const std::string& email);

struct NewUser {
  std::optional<int64_t> tenant_id;
  std::string email;
  std::string full_name;
  std::string password;
  std::string role;
};
// Hashes the password; gives the new id. Throws db::DuplicateKey for an e-mail in use.
int64_t create_user(db::Transaction& tx, const NewUser& user);

}  // namespace velorin::access
