#include "reporting/dashboard.h"

#include "access/guards.h"
#include "access/page_context.h"
#include "common/db/transaction.h"
#include "common/http/pages.h"

namespace velorin::reporting {

namespace {

const char* const kStatuses[] = {"queued", "accepted", "sent", "delivered", "failed"};
const char* const kChannels[] = {"email", "sms"};

int64_t count(db::Transaction& tx, const std::string& sql, const access::TenantScope& scope,
              db::Params params = {}) {
  scope.bind(params);
  return tx.query_params(sql, params).front().integer(0);
}

// Counts per value of a column, in the given order, as a map and as a list with bar widths.
void grouped(db::Transaction& tx, const char* column, const char* const* values, size_t n,
             const access::TenantScope& scope, Json& map, Json& list, const char* key) {
  db::Params params;
  scope.bind(params);
  std::map<std::string, int64_t> found;
  for (const auto& row : tx.query_params(std::string("SELECT ") + column + " AS v, COUNT(*) AS n FROM message" +
                                             scope.where_clause("tenant_id") + " GROUP BY " + column,
                                         params))
    found[row.str("v")] = row.integer("n");
  int64_t largest = 0;
  for (size_t i = 0; i < n; ++i) largest = std::max(largest, found[values[i]]);
  map = Json::object();
  list = Json::array();
  for (size_t i = 0; i < n; ++i) {
    int64_t c = found[values[i]];
    map[values[i]] = c;
    list.push_back({{key, values[i]}, {"count", c}, {"percent", largest ? c * 100 / largest : 0}});
  }
}

}  // namespace

Json dashboard_variables(db::Transaction& tx, const access::User& user) {
  access::TenantScope scope = access::scope_for(&user);
  std::string where = scope.where_clause("tenant_id");

  Json status_counts, status_list, channel_counts, channel_list;
  grouped(tx, "status", kStatuses, std::size(kStatuses), scope, status_counts, status_list, "status");
  grouped(tx, "channel", kChannels, std::size(kChannels), scope, channel_counts, channel_list, "channel");

  Json stats;
  const Json& queued = status_counts["queued"];
  const Json& failed = status_counts["failed"];
  if (user.is_super_admin()) {
    stats = {{"tenants", count(tx, "SELECT COUNT(*) FROM tenant", scope)},
             {"users", count(tx, "SELECT COUNT(*) FROM `user`", scope)},
             {"queued", queued},
             {"failed", failed}};
  } else {
    stats = {{"contacts", count(tx, "SELECT COUNT(*) FROM contact" + where, scope)},
             {"campaigns", count(tx, "SELECT COUNT(*) FROM campaign" + where, scope)},
             {"queued", queued},
             {"failed", failed}};
  }

  db::Params params;
  scope.bind(params);
  Json recent = Json::array();
  for (const auto& row : tx.query_params(
           "SELECT id, tenant_id, channel, recipient, subject, status, created_at FROM message" + where +
               " ORDER BY created_at DESC, id DESC LIMIT 12",
           params)) {
    std::string subject = row.str("subject");
    recent.push_back({{"id", row.integer("id")},
                      {"tenant_id", row.integer("tenant_id")},
                      {"channel", row.str("channel")},
                      {"recipient", row.str("recipient")},
                      // null for none, so the page shows a dash rather than an empty cell
                      {"subject", subject.empty() ? Json() : Json(subject)},
                      {"status", row.str("status")},
                      {"created_at", row.str("created_at")}});
  }
  return {{"stats", stats},
          {"recent", recent},
          {"status_counts", status_counts},
          {"status_count_list", status_list},
          {"channel_counts", channel_counts},
          {"channel_count_list", channel_list}};
}

namespace {

http::Response dashboard(http::Request& request) {
  const access::User& user = access::signed_in_user(request);
  db::Transaction tx(request.context().db());
  Json data = dashboard_variables(tx, user);
  data["page_title"] = "Dashboard";
  return http::render_page(request, "dashboard.html", data);
}

}  // namespace

void register_dashboard_routes(http::Router& router) {
  router.get("/dashboard", access::login_required(dashboard));
  access::add_nav_item({"Workspace", "Dashboard", "/dashboard", "home", access::all_roles()});
}

}  // namespace velorin::reporting
