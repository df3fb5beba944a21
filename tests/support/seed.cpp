#include "tests/support/seed.h"

#include "common/crypto/passwords.h"
#include "common/db/transaction.h"
#include "model/rows.h"

namespace velorin::test {

int64_t add_tenant(Context& context, const std::string& slug, const std::string& status) {
  db::Transaction tx(context.db());
  int64_t id = model::insert_row(tx, "tenant", {{"name", "Tenant " + slug}, {"slug", slug}, {"status", status}});
  tx.commit();
  return id;
}

int64_t add_user(Context& context, std::optional<int64_t> tenant_id, const std::string& email,
                 const std::string& role, bool active) {
  static const std::string hash = crypto::generate_password_hash(kPassword);
  db::Transaction tx(context.db());
  int64_t id = model::insert_row(tx, "user",
                                 {{"tenant_id", db::to_value(tenant_id)},
                                  {"email", email},
                                  {"full_name", "User " + email},
                                  {"password_hash", hash},
                                  {"role", role},
                                  {"active", active}});
  tx.commit();
  return id;
}

}  // namespace velorin::test
