#include "access/notifications.h"

#include <algorithm>

#include "access/guards.h"
#include "common/api/api.h"
#include "common/http/pages.h"
#include "common/http/session.h"
#include "common/text/strings.h"
#include "model/rows.h"

namespace velorin::access {

namespace {

constexpr const char* kColumns =
    "SELECT id, tenant_id, user_id, title, body, level, category, target_url, read_at, created_at "
    "FROM system_notification";

// " WHERE (tenant_id = ? OR user_id = ?)" for everyone but a super administrator.
std::string visible_clause(const User& user, db::Params& params) {
  if (user.is_super_admin()) return "";
  params.push_back(user.tenant_id.value_or(-1));
  params.push_back(user.id);
  return " WHERE (tenant_id = ? OR user_id = ?)";
}

Json to_json(const db::Row& row) {
  return {{"id", row.integer("id")},
          {"title", row.str("title")},
          {"body", row.str("body")},
          {"level", row.str("level")},
          {"category", row.str("category")},
          {"target_url", row.opt_str("target_url") ? Json(row.str("target_url")) : Json(nullptr)},
          {"read_at", row.opt_str("read_at") ? Json(row.str("read_at")) : Json(nullptr)},
          {"is_read", !row.is_null("read_at")},
          {"created_at", row.str("created_at")}};
}

db::Rows visible(db::Transaction& tx, const User& user, int limit) {
  db::Params params;
  std::string where = visible_clause(user, params);
  params.push_back(limit);
  return tx.query_params(std::string(kColumns) + where + " ORDER BY created_at DESC, id DESC LIMIT ?", params);
}

http::Response list_page(http::Request& request) {
  const User& user = signed_in_user(request);
  db::Transaction tx(request.context().db());
  Json items = Json::array();
  for (const auto& row : visible(tx, user, 300)) items.push_back(to_json(row));
  return http::render_page(request, "notifications.html", {{"page_title", "Notifications"}, {"items", items}});
}

// Only paths inside the application: never an absolute or scheme-relative address. Browsers drop
// tabs and line breaks from URLs and read a backslash as a slash, so "/\t/host" and "/\\host"
// would leave the site.
bool is_local_path(const std::string& next) {
  if (next.empty() || next[0] != '/') return false;
  if (next.size() > 1 && (next[1] == '/' || next[1] == '\\')) return false;
  return std::none_of(next.begin(), next.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

http::Response mark_read(http::Request& request) {
  const User& user = signed_in_user(request);
  db::Transaction tx(request.context().db());
  auto row = tx.query_one("SELECT tenant_id, user_id FROM system_notification WHERE id = ?",
                          request.int_param("nid"));
  if (!row) throw HttpError(404);
  if (!user.is_super_admin()) {
    auto tenant = row->opt_integer("tenant_id");
    auto addressed = row->opt_integer("user_id");
    bool own_tenant = tenant && tenant == user.tenant_id;
    if (tenant && !own_tenant) throw HttpError(404);
    if (addressed && *addressed != user.id && !own_tenant) throw HttpError(404);
  }
  tx.execute("UPDATE system_notification SET read_at = ? WHERE id = ?", request.context().now(),
             request.int_param("nid"));
  tx.commit();
  std::string next = request.form("next");
  return http::Response::redirect(is_local_path(next) ? next : "/notifications");
}

http::Response mark_all_read(http::Request& request) {
  const User& user = signed_in_user(request);
  db::Transaction tx(request.context().db());
  db::Params params{db::to_value(request.context().now())};
  std::string where = visible_clause(user, params);
  tx.execute_params("UPDATE system_notification SET read_at = ?" + where +
                        (where.empty() ? " WHERE" : " AND") + " read_at IS NULL",
                    params);
  tx.commit();
  http::session(request).flash("success", "Notifications marked as read.");
  return http::Response::redirect("/notifications");
}

// GET /api/v1/notifications: the token tenant's notifications, newest first.
http::Response api_list(http::Request& request, const api::ApiToken& token) {
  std::string unread = text::to_lower(request.query("unread"));
  bool only_unread = unread == "1" || unread == "true" || unread == "yes";
  int limit = api::limit_query(request, 100, 500);
  db::Transaction tx(request.context().db());
  OrderedJson items = OrderedJson::array();
  for (const auto& row : tx.query(std::string(kColumns) + " WHERE tenant_id = ?" +
                                      (only_unread ? " AND read_at IS NULL" : "") +
                                      " ORDER BY created_at DESC, id DESC LIMIT ?",
                                  token.tenant_id, limit)) {
    OrderedJson item{{"id", row.integer("id")},
                     {"title", row.str("title")},
                     {"body", row.str("body")},
                     {"level", row.str("level")},
                     {"category", row.str("category")},
                     {"target_url", row.opt_str("target_url") ? OrderedJson(row.str("target_url")) : OrderedJson(nullptr)},
                     {"read_at", api::time_plain(row.time("read_at"))},
                     {"created_at", api::time_plain(row.time("created_at"))}};
    items.push_back(item);
  }
  return api::list(items, false);
}

}  // namespace

int64_t notify(db::Transaction& tx, const Notification& n, TimePoint now) {
  return model::insert_row(tx, "system_notification",
                           {{"tenant_id", db::to_value(n.tenant_id)},
                            {"user_id", db::to_value(n.user_id)},
                            {"title", text::utf8_truncate(n.title, 180)},
                            {"body", text::utf8_truncate(n.body, 4000)},
                            {"level", n.level},
                            {"category", n.category},
                            {"target_url", db::to_value(n.target_url)},
                            {"created_at", db::to_value(now)}},
                           now);
}

void add_notification_context(db::Transaction& tx, const User* user, Json& g) {
  g["unread_notifications"] = 0;
  g["has_unread"] = false;
  g["recent_notifications"] = Json::array();
  if (!user) return;
  db::Params params;
  std::string where = visible_clause(*user, params);
  auto count = tx.query_params("SELECT COUNT(*) AS n FROM system_notification" + where +
                                   (where.empty() ? " WHERE" : " AND") + " read_at IS NULL",
                               params);
  int64_t unread = count.front().integer("n");
  g["unread_notifications"] = unread;
  g["has_unread"] = unread > 0;
  for (const auto& row : visible(tx, *user, 6)) g["recent_notifications"].push_back(to_json(row));
}

void register_notification_routes(http::Router& router) {
  api::api_route(router, "GET", "/api/v1/notifications", "notifications:read", api_list);
  router.get("/notifications", login_required(list_page));
  router.post("/notifications/<int:nid>/read", login_required(mark_read));
  router.post("/notifications/read-all", login_required(mark_all_read));
}

}  // namespace velorin::access
