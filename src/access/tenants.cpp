#include "access/tenants.h"

#include "access/audit.h"
#include "access/guards.h"
#include "common/http/pages.h"
#include "common/http/session.h"
#include "common/text/strings.h"
#include "model/rows.h"

namespace velorin::access {

namespace {

constexpr const char* kMissingFields =
    "Provide tenant name, slug, admin email and a password of at least 12 characters.";
constexpr const char* kTaken = "Tenant slug or email already exists.";
constexpr const char* kTooLong =
    "The slug can have at most 100 characters and the admin email at most 255.";

const char* const kProviderModes[][2] = {
    {"hybrid", "Hybrid: platform and own providers"},
    {"tenant_managed", "Tenant managed: own providers"},
    {"super_admin_only", "Platform providers only"},
};

struct TenantForm {
  std::string name, slug, admin_email, admin_password, admin_name, provider_mode;
};

TenantForm read_form(http::Request& request) {
  TenantForm f;
  f.name = text::trim(request.form("name"));
  f.slug = text::to_lower(text::trim(request.form("slug")));
  f.admin_email = text::to_lower(text::trim(request.form("admin_email")));
  f.admin_password = request.form("admin_password");
  f.admin_name = request.form("admin_name");
  f.provider_mode = request.form("provider_mode", "hybrid");
  return f;
}

bool known_mode(const std::string& mode) {
  for (const auto& m : kProviderModes)
    if (mode == m[0]) return true;
  return false;
}

http::Response tenant_list(http::Request& request, const TenantForm& form = {}) {
  db::Transaction tx(request.context().db());
  Json tenants = Json::array();
  for (const auto& row : tx.query(
           "SELECT id, name, slug, status, provider_mode, created_at FROM tenant "
           "ORDER BY created_at DESC, id DESC")) {
    tenants.push_back({{"id", row.integer("id")},
                       {"name", row.str("name")},
                       {"slug", row.str("slug")},
                       {"status", row.str("status")},
                       {"is_active", row.str("status") == "active"},
                       {"provider_mode", row.str("provider_mode")},
                       {"created_at", row.str("created_at")}});
  }
  Json modes = Json::array();
  std::string selected = form.provider_mode.empty() ? "hybrid" : form.provider_mode;
  for (const auto& m : kProviderModes)
    modes.push_back({{"value", m[0]}, {"label", m[1]}, {"selected", selected == m[0]}});
  return http::render_page(request, "tenants.html",
                           {{"page_title", "Tenants"},
                            {"tenants", tenants},
                            {"provider_modes", modes},
                            {"form",
                             {{"name", form.name},
                              {"slug", form.slug},
                              {"admin_email", form.admin_email},
                              {"admin_name", form.admin_name}}}});
}

http::Response refuse(http::Request& request, const TenantForm& form, const char* message) {
  http::session(request).flash("error", message);
  return tenant_list(request, form);
}

http::Response create_tenant(http::Request& request) {
  TenantForm f = read_form(request);
  if (f.name.empty() || f.slug.empty() || f.admin_email.empty() ||
      text::utf8_length(f.admin_password) < 12)
    return refuse(request, f, kMissingFields);
  if (text::utf8_length(f.slug) > 100 || text::utf8_length(f.admin_email) > 255)
    return refuse(request, f, kTooLong);
  // The form offers only the known modes; anything else is a forged post.
  if (!known_mode(f.provider_mode)) throw HttpError(400);

  db::Transaction tx(request.context().db());
  if (!tx.query("SELECT id FROM tenant WHERE slug = ?", f.slug).empty() || email_in_use(tx, f.admin_email))
    return refuse(request, f, kTaken);
  int64_t tenant_id;
  try {
    tenant_id = model::insert_row(tx, "tenant",
                                  {{"name", text::utf8_truncate(f.name, 180)},
                                   {"slug", f.slug},
                                   {"provider_mode", f.provider_mode}});
    create_user(tx, {tenant_id, f.admin_email,
                     text::utf8_truncate(f.admin_name.empty() ? f.name : f.admin_name, 180),
                     f.admin_password, role::kTenantAdmin});
  } catch (const db::DuplicateKey&) {
    tx.rollback();  // created by a concurrent request
    return refuse(request, f, kTaken);
  }
  audit(tx, actor_of(request), "tenant_created", std::to_string(tenant_id) + ":" + f.slug, tenant_id);
  tx.commit();
  http::session(request).flash("success", "Tenant and tenant administrator created.");
  return http::Response::redirect("/tenants");
}

http::Response toggle_status(http::Request& request) {
  int64_t tid = request.int_param("tid");
  db::Transaction tx(request.context().db());
  auto row = tx.query_one("SELECT status FROM tenant WHERE id = ? FOR UPDATE", tid);
  if (!row) throw HttpError(404);
  std::string next = row->str("status") == "active" ? "suspended" : "active";
  tx.execute("UPDATE tenant SET status = ? WHERE id = ?", next, tid);
  audit(tx, actor_of(request), "tenant_status_changed", std::to_string(tid) + ":" + next, tid);
  tx.commit();
  http::session(request).flash("success", "Tenant status changed to " + next + ".");
  return http::Response::redirect("/tenants");
}

}  // namespace

void register_tenant_routes(http::Router& router) {
  router.get("/tenants", roles_required(super_admin_only(), [](http::Request& r) { return tenant_list(r); }));
  router.post("/tenants", roles_required(super_admin_only(), create_tenant));
  router.post("/tenants/<int:tid>/status", roles_required(super_admin_only(), toggle_status));
}

}  // namespace velorin::access
