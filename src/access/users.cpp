#include "access/users.h"

#include "access/roles.h"
#include "common/crypto/passwords.h"
#include "model/rows.h"

namespace velorin::access {

namespace {

constexpr const char* kSelectUser =
    "SELECT id, tenant_id, email, full_name, password_hash, role, active FROM `user` ";

User from_row(const db::Row& row) {
  User u;
  u.id = row.integer("id");
  u.tenant_id = row.opt_integer("tenant_id");
  u.email = row.str("email");
  u.full_name = row.str("full_name");
  u.password_hash = row.str("password_hash");
  u.role = row.str("role");
  u.active = row.flag("active");
  return u;
}

std::optional<User> first(const db::Rows& rows) {
  if (rows.empty()) return std::nullopt;
  return from_row(rows.front());
}

}  // namespace

bool User::is_super_admin() const { return role == role::kSuperAdmin; }

std::optional<User> find_user(db::Transaction& tx, int64_t id) {
  return first(tx.query(std::string(kSelectUser) + "WHERE id = ?", id));
}

std::optional<User> find_user_by_email(db::Transaction& tx, const std::string& email) {
  return first(tx.query(std::string(kSelectUser) + "WHERE email = ?", email));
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
