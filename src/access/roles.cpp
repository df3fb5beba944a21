#include "access/roles.h"

#include <algorithm>

namespace velorin::access {

using namespace role;

const RoleSet& all_roles() {
  static const RoleSet s{kSuperAdmin, kTenantAdmin, kCampaignManager, kOperator, kAnalyst, kViewer};
  return s;
}
const RoleSet& writers() {
  static const RoleSet s{kSuperAdmin, kTenantAdmin, kCampaignManager, kOperator};
  return s;
}
const RoleSet& campaign_managers() {
  static const RoleSet s{kSuperAdmin, kTenantAdmin, kCampaignManager};
  return s;
}
const RoleSet& reporting() {
  static const RoleSet s{kSuperAdmin, kTenantAdmin, kCampaignManager, kAnalyst, kViewer};
  return s;
}
const RoleSet& administrators() {
  static const RoleSet s{kSuperAdmin, kTenantAdmin};
  return s;
}
const RoleSet& super_admin_only() {
  static const RoleSet s{kSuperAdmin};
  return s;
}

bool role_in(std::string_view role, const RoleSet& roles) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

std::string role_label(std::string_view role) {
  if (role == kSuperAdmin) return "Super administrator";
  if (role == kTenantAdmin) return "Tenant administrator";
  if (role == kCampaignManager) return "Campaign manager";
  if (role == kOperator) return "Operator";
  if (role == kAnalyst) return "Analyst";
  if (role == kViewer) return "Viewer";
  return std::string(role);
}

}  // namespace velorin::access
