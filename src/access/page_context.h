// The variables every rendered page gets (who is signed in, the anti-forgery token, flash
// messages, navigation filtered by role, the notification badge, the appearance), the navigation
// registry the subsystems add their pages to, and the error pages.
// Navigation items are registered at start-up, before serving; reading them is then thread-safe.
#pragma once

#include <string>

#include "access/roles.h"
#include "common/http/router.h"

namespace velorin::access {

struct NavItem {
  std::string section;  // "Workspace", "Audience", "Messaging", "Administration" ...
  std::string label;
  std::string href;
  std::string icon;
  RoleSet roles;
};

void add_nav_item(NavItem item);

// Installs the page-context provider and the error pages (HTML through error.html; JSON under
// /api/).
void install_page_context(http::Router& router);

}  // namespace velorin::access
