#include "access/routes.h"

#include "access/appearance.h"
#include "access/guards.h"
#include "access/notifications.h"
#include "access/page_context.h"
#include "access/sign_in.h"
#include "access/tenants.h"
#include "common/http/session.h"

namespace velorin::access {

void install(http::Router& router) {
  http::install_sessions(router);
  install_page_context(router);
}

void register_routes(http::Router& router) {
  register_sign_in_routes(router);
  register_tenant_routes(router);
  register_notification_routes(router);
  register_appearance_routes(router);

  add_nav_item({"Administration", "Tenants", "/tenants", "building", super_admin_only()});
  add_nav_item({"Administration", "Appearance", "/settings/appearance", "settings", administrators()});
  add_nav_item({"Account", "Notifications", "/notifications", "bell", all_roles()});
  add_nav_item({"Account", "Preferences", "/preferences", "settings", all_roles()});
  add_nav_item({"Account", "Documentation", "/documentation", "book", all_roles()});
}

void register_commands(cli::CommandSet& commands) { register_sign_in_commands(commands); }

}  // namespace velorin::access
