#include "access/users.h"

#include "access/roles.h"
#include "common/crypto/passwords.h"
#include "model/rows.h"

namespace velorin::access {

namespace {

// The tenant's name comes along for the page shell, which shows who is signed in and where.
constexpr const char* kSelectUser =
    "SELECT u.id, u.tenant_id, u.email, u.full_name, u.password_hash, u.role, u.active, "
    "t.name AS tenant_name FROM `user` u LEFT JOIN tenant t ON t.id = u.tenant_id ";

User from_row(const db::Row& row) {
  User u;
  u.id = row.integer("id");
  u.tenant_id = row.opt_integer("tenant_id");
  u.email = row.str("email");
  u.full_name = row.str("full_name");
  u.password_hash = row.str("password_hash");
  u.role = row.str("role");
  u.active = row.flag("active");
  u.tenant_name = row.opt_str("tenant_name").value_or("");
  return u;
}

std::optional<User> first(const db::Rows& rows) {
  if (rows.empty()) return std::nullopt;
  return from_row(rows.front());
}

}  // namespace

bool User::is_super_admin() const { return role == role::kSuperAdmin; }

std::optional<User> find_user(db::Transaction& tx, int64_t id) {
  return first(tx.query(std::string(kSelectUser) + "WHERE u.id = ?", id));
}

std::optional<User> find_user_by_email(db::Transaction& tx, const std::string& email) {
  return first(tx.query(std::string(kSelectUser) + "WHERE u.email = ?", email));
}

bool email_in_use(db::Transaction& tx, const std::string& email) {
  return !tx.query("SELECT id FROM `user` WHERE email = ?", email).empty();
}

int64_t create_user(db::Transaction& tx, const NewUser& user) {
  return model::insert_row(tx, "user",
                           {{"tenant_id", db::to_value(user.tenant_id)},
                            {"email", user.email},
                            {"full_name", user.full_name},
                            {"password_hash", crypto::generate_password_hash(user.password)},
                            {"role", user.role},
                            {"active", true}});
}

}  // namespace velorin::access
