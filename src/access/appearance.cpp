#include "access/appearance.h"

#include "access/audit.h"
#include "access/guards.h"
#include "common/http/pages.h"
#include "common/http/session.h"
#include "common/text/strings.h"
#include "model/rows.h"

namespace velorin::access {

namespace {

const std::vector<std::pair<std::string, std::string>> kThemes = {
    {"system", "Follow the system"}, {"light", "Light"}, {"dark", "Dark"}, {"zerith", "Zerith"}};
const std::vector<std::pair<std::string, std::string>> kSizes = {
    {"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}};
const std::vector<std::pair<std::string, std::string>> kFonts = {
    {"Inter, Arial, sans-serif", "Inter"},
    {"Arial, sans-serif", "Arial"},
    {"Verdana, sans-serif", "Verdana"},
    {"Georgia, serif", "Georgia"},
    {"Tahoma, sans-serif", "Tahoma"}};

constexpr const char* kAppearanceColumns = "theme, accent_color, font_family, font_size, compact_layout";

bool allowed(const std::vector<std::pair<std::string, std::string>>& set, const std::string& value) {
  for (const auto& [v, label] : set)
    if (v == value) return true;
  return false;
}

bool hex_colour(const std::string& v) {
  if (v.size() != 7 || v[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(v[i]))) return false;
  return true;
}

struct AppearanceForm {
  std::string theme, font_size, accent_color, font_family;
  bool compact_layout = false;
};

// True when every value is inside its allowed set.
bool valid_appearance(const AppearanceForm& f) {
  return allowed(kThemes, f.theme) && allowed(kSizes, f.font_size) && allowed(kFonts, f.font_family) &&
         hex_colour(f.accent_color);
}

// Fills each field of `out` still open from the row, when the row has a value for it.
void cascade(const std::optional<db::Row>& row, Appearance& out, bool done[5]) {
  if (!row) return;
  auto take = [&](int i, const char* column, std::string& field) {
    if (!done[i] && !row->is_null(column) && !row->str(column).empty()) {
      field = row->str(column);
      done[i] = true;
    }
  };
  take(0, "theme", out.theme);
  take(1, "accent_color", out.accent_color);
  take(2, "font_family", out.font_family);
  take(3, "font_size", out.font_size);
  if (!done[4] && !row->is_null("compact_layout")) {
    out.compact_layout = row->flag("compact_layout");
    done[4] = true;
  }
}

std::optional<db::Row> user_row(db::Transaction& tx, int64_t user_id) {
  return tx.query_one(std::string("SELECT id, ") + kAppearanceColumns + " FROM user_preference WHERE user_id = ?",
                      user_id);
}

// The platform row is the first one with a null tenant; several may exist.
std::optional<db::Row> setting_row(db::Transaction& tx, std::optional<int64_t> tenant_id) {
  std::string base = std::string("SELECT id, tenant_id, ") + kAppearanceColumns + " FROM appearance_setting ";
  if (tenant_id) return tx.query_one(base + "WHERE tenant_id = ?", *tenant_id);
  return tx.query_one(base + "WHERE tenant_id IS NULL ORDER BY id LIMIT 1");
}

// The cascade below the user's own row, which the caller has already read.
Appearance cascade_from(db::Transaction& tx, const User* user, const std::optional<db::Row>& own) {
  Appearance out;
  bool done[5] = {false, false, false, false, false};
  cascade(own, out, done);
  if (user && user->tenant_id) cascade(setting_row(tx, user->tenant_id), out, done);
  cascade(setting_row(tx, std::nullopt), out, done);
  return out;
}

Json options(const std::vector<std::pair<std::string, std::string>>& set, const std::string& selected) {
  Json out = Json::array();
  for (const auto& [value, label] : set) out.push_back({{"value", value}, {"label", label}, {"selected", value == selected}});
  return out;
}

// A field left out of the form takes its built-in value.
AppearanceForm read_form(http::Request& request) {
  const Appearance built_in;
  return {request.form("theme", built_in.theme), request.form("font_size", built_in.font_size),
          request.form("accent_color", built_in.accent_color),
          request.form("font_family", built_in.font_family),
          request.form("compact_layout") == "on"};
}

model::Fields fields_of(const AppearanceForm& f) {
  return {{"theme", f.theme},
          {"font_size", f.font_size},
          {"accent_color", f.accent_color},
          {"font_family", f.font_family},
          {"compact_layout", f.compact_layout}};
}

Json form_variables(const Appearance& a) {
  return {{"themes", options(kThemes, a.theme)},
          {"font_sizes", options(kSizes, a.font_size)},
          {"font_families", options(kFonts, a.font_family)},
          {"accent_color", a.accent_color},
          {"compact_layout", a.compact_layout}};
}

Appearance row_values(const std::optional<db::Row>& row) {
  Appearance a;
  bool done[5] = {false, false, false, false, false};
  cascade(row, a, done);
  return a;
}

Json row_json(const std::optional<db::Row>& row) {
  if (!row) return nullptr;
  Json out = row_values(row).to_json();
  out["id"] = row->integer("id");
  return out;
}

http::Response preferences_page(http::Request& request) {
  const User& user = signed_in_user(request);
  db::Transaction tx(request.context().db());
  auto row = user_row(tx, user.id);
  Json data = form_variables(row ? row_values(row) : cascade_from(tx, &user, std::nullopt));
  data["page_title"] = "Preferences";
  data["pref"] = row_json(row);
  return http::render_page(request, "preferences.html", data);
}

http::Response save_preferences(http::Request& request) {
  const User& user = signed_in_user(request);
  AppearanceForm form = read_form(request);
  if (!valid_appearance(form)) throw HttpError(400);
  db::Transaction tx(request.context().db());
  if (auto row = user_row(tx, user.id)) {
    model::update_row(tx, "user_preference", row->integer("id"), fields_of(form), request.context().now());
  } else {
    model::Fields fields = fields_of(form);
    fields.emplace_back("user_id", user.id);
    model::insert_row(tx, "user_preference", fields, request.context().now());
  }
  audit(tx, actor_of(request), "preferences_updated", "User appearance preferences updated", user.tenant_id);
  tx.commit();
  http::session(request).flash("success", "Preferences saved.");
  return http::Response::redirect("/preferences");
}

// The tenant whose defaults are edited: always the own tenant for a tenant administrator; for a
// super administrator the given id, or the platform when it is absent, empty or zero.
std::optional<int64_t> target_tenant(http::Request& request, const std::string& given) {
  const User& user = signed_in_user(request);
  if (!user.is_super_admin()) return user.tenant_id;
  auto id = text::parse_int(given);
  if (!id || *id == 0) return std::nullopt;
  return *id;
}

http::Response appearance_settings_page(http::Request& request) {
  const User& user = signed_in_user(request);
  auto target = target_tenant(request, request.query("tenant_id"));
  db::Transaction tx(request.context().db());
  auto row = setting_row(tx, target);
  Appearance shown = row_values(row);
  Json setting = shown.to_json();
  if (!row) {
    // An unsaved row for the target: its appearance fields are still empty.
    setting = {{"theme", ""}, {"accent_color", ""}, {"font_family", ""}, {"font_size", ""}, {"compact_layout", false}};
  }
  setting["tenant_id"] = target ? Json(*target) : Json(nullptr);
  Json tenants = Json::array();
  std::string selected_name = "Platform defaults";
  if (user.is_super_admin()) {
    for (const auto& t : tx.query("SELECT id, name FROM tenant ORDER BY name")) {
      bool selected = target && *target == t.integer("id");
      if (selected) selected_name = t.str("name");
      tenants.push_back({{"id", t.integer("id")}, {"name", t.str("name")}, {"selected", selected}});
    }
  } else if (target) {
    if (auto t = tx.query_one("SELECT name FROM tenant WHERE id = ?", *target)) selected_name = t->str("name");
  }
  Json data = form_variables(shown);
  data.update({{"page_title", "Appearance"},
                {"setting", setting},
                {"tenants", tenants},
                {"selected_tenant", target ? Json(*target) : Json(nullptr)},
                {"selected_tenant_name", selected_name}});
  return http::render_page(request, "appearance_settings.html", data);
}

http::Response save_appearance_settings(http::Request& request) {
  const User& user = signed_in_user(request);
  AppearanceForm form = read_form(request);
  if (!valid_appearance(form)) throw HttpError(400);
  auto target = target_tenant(request, request.form("tenant_id"));
  db::Transaction tx(request.context().db());
  if (target && !tx.query_one("SELECT id FROM tenant WHERE id = ?", *target)) throw HttpError(404);
  if (auto row = setting_row(tx, target)) {
    model::update_row(tx, "appearance_setting", row->integer("id"), fields_of(form), request.context().now());
  } else {
    model::Fields fields = fields_of(form);
    fields.emplace_back("tenant_id", db::to_value(target));
    model::insert_row(tx, "appearance_setting", fields, request.context().now());
  }
  std::string detail = "tenant=" + (target ? std::to_string(*target) : std::string("platform"));
  audit(tx, actor_of(request), "appearance_settings_updated", detail, target);
  tx.commit();
  http::session(request).flash(
      "success", "Appearance defaults saved. Individual users can override these with their personal preferences.");
  if (user.is_super_admin() && target)
    return http::Response::redirect("/settings/appearance?tenant_id=" + std::to_string(*target));
  return http::Response::redirect("/settings/appearance");
}

}  // namespace

Json Appearance::to_json() const {
  return {{"theme", theme},
          {"accent_color", accent_color},
          {"font_family", font_family},
          {"font_size", font_size},
          {"compact_layout", compact_layout}};
}

Appearance appearance_for(db::Transaction& tx, const User* user) {
  return cascade_from(tx, user, user ? user_row(tx, user->id) : std::nullopt);
}

void add_appearance_context(db::Transaction& tx, const User* user, Json& globals) {
  auto own = user ? user_row(tx, user->id) : std::nullopt;
  globals["user_pref"] = row_json(own);
  globals["appearance"] = cascade_from(tx, user, own).to_json();
}

void register_appearance_routes(http::Router& router) {
  router.get("/preferences", login_required(preferences_page));
  router.post("/preferences", login_required(save_preferences));
  router.get("/settings/appearance", roles_required(administrators(), appearance_settings_page));
  router.post("/settings/appearance", roles_required(administrators(), save_appearance_settings));
}

}  // namespace velorin::access
