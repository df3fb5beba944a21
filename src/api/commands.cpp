#include "api/commands.h"

#include <iostream>
#include <memory>

#include "common/api/api.h"
#include "common/db/transaction.h"
#include "common/text/strings.h"

namespace velorin::api {

void create_api_token(Context& context, int64_t tenant_id, const std::string& name,
                      const std::string& scopes) {
  db::Transaction tx(context.db());
  if (!tx.query_one("SELECT id FROM tenant WHERE id = ?", tenant_id)) throw Failure("Tenant not found");
  std::string raw = generate_raw_token();
  store_token(tx, tenant_id, name, raw, scopes);
  tx.commit();
  std::cout << "Save this token now; it will not be shown again:\n" << raw << std::endl;
}

void register_commands(cli::CommandSet& commands) {
  struct Args {
    int64_t tenant_id = 0;
    std::string name;
    std::string scopes = text::join(all_scopes(), ",");
  };
  auto args = std::make_shared<Args>();
  CLI::App* sub = commands.add("create-api-token", "Issue an API token for a tenant", [args](Context& context) {
    create_api_token(context, args->tenant_id, args->name, args->scopes);
    return 0;
  });
  sub->add_option("tenant_id", args->tenant_id, "Tenant id")->required();
  sub->add_option("name", args->name, "Token name")->required();
  sub->add_option("scopes", args->scopes, "Comma-separated scopes (default: all)");
}

}  // namespace velorin::api
