#include "access/page_context.h"

#include <mutex>

#include "access/appearance.h"
#include "access/guards.h"
#include "access/notifications.h"
#include "common/db/transaction.h"
#include "common/http/pages.h"
#include "common/http/session.h"
#include "common/log/log.h"
#include "common/text/strings.h"

namespace velorin::access {

namespace {

std::vector<NavItem>& nav_items() {
  static std::vector<NavItem> items;
  return items;
}

// The first character of the first two words; ASCII letters upper-cased, any other character
// kept whole (never a lone byte of a multi-byte one).
std::string initials(const std::string& name) {
  std::string out;
  int taken = 0;
  for (const auto& word : text::split(text::trim(name), ' ')) {
    if (word.empty() || taken == 2) continue;
    std::string first = text::utf8_truncate(word, 1);
    if (first.size() == 1) first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
    out += first;
    ++taken;
  }
  return out.empty() ? "?" : out;
}

bool is_active(const std::string& path, const std::string& href) {
  return path == href || (href != "/" && path.rfind(href + "/", 0) == 0);
}

Json navigation(const std::string& path, const std::string& role) {
  // Sections keep the order in which their first item was registered.
  Json sections = Json::array();
  for (const auto& item : nav_items()) {
    if (!role_in(role, item.roles)) continue;
    Json* section = nullptr;
    for (auto& s : sections)
      if (s["title"] == item.section) section = &s;
    if (!section) {
      sections.push_back({{"title", item.section}, {"items", Json::array()}});
      section = &sections.back();
    }
    (*section)["items"].push_back(
        {{"label", item.label}, {"href", item.href}, {"icon", item.icon}, {"active", is_active(path, item.href)}});
  }
  return sections;
}

Json flashes(http::Session& session) {
  Json out = Json::array();
  for (const auto& f : session.take_flashes()) out.push_back({{"category", f.category}, {"message", f.message}});
  return out;
}

void fill_globals(http::Request& request, Json& g) {
  const User* user = current_user(request);
  http::Session& session = http::session(request);
  g["csrf_token"] = session.csrf_token();
  g["flashes"] = flashes(session);
  g["current_path"] = request.full_path();
  g["is_super_admin"] = user && user->is_super_admin();
  g["logged_user"] = false;
  g["tenant_name"] = "";
  g["nav"] = Json::array();
  db::Transaction tx(request.context().db());
  if (user) {
    g["logged_user"] = {{"id", user->id},
                        {"full_name", user->full_name},
                        {"email", user->email},
                        {"role", user->role},
                        {"role_label", role_label(user->role)},
                        {"initials", initials(user->full_name)}};
    g["nav"] = navigation(request.path(), user->role);
    g["tenant_name"] = user->tenant_name;
  }
  add_notification_context(tx, user, g);
  add_appearance_context(tx, user, g);
  // Pages show "now" as text; templates cannot call functions.
  g["now"] = text::format_iso_z(request.context().now());
}

struct ErrorText {
  const char* title;
  const char* message;
};

ErrorText error_text(int status) {
  switch (status) {
    case 400: return {"Bad request", "The request could not be understood. Reload the page and try again."};
    case 403: return {"Access denied", "Your role does not give access to this page."};
    case 404: return {"Page not found", "The page does not exist, or it belongs to another workspace."};
    case 405: return {"Method not allowed", "This address does not accept that kind of request."};
    case 413: return {"Upload too large", "The request is larger than this server accepts."};
    default: return {"Something went wrong", "The error has been logged. Please try again in a moment."};
  }
}

http::Response error_page(http::Request& request, int status) {
  if (request.is_api()) return http::default_error_page(request, status);
  ErrorText t = error_text(status);
  return http::render_page(request, "error.html",
                           {{"page_title", t.title}, {"status", status}, {"title", t.title}, {"message", t.message}},
                           status);
}

}  // namespace

void add_nav_item(NavItem item) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // Registering the same page twice (several routers in one process) keeps one entry.
  for (const auto& existing : nav_items())
    if (existing.href == item.href) return;
  nav_items().push_back(std::move(item));
}

void install_page_context(http::Router& router) {
  http::set_page_context_provider(fill_globals);
  router.set_error_page(error_page);
}

}  // namespace velorin::access
