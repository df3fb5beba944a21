// The six roles and the role sets that guard the routes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::access {

namespace role {
inline constexpr const char* kSuperAdmin = "super_admin";
inline constexpr const char* kTenantAdmin = "tenant_admin";
inline constexpr const char* kCampaignManager = "campaign_manager";
inline constexpr const char* kOperator = "operator";
inline constexpr const char* kAnalyst = "analyst";
inline constexpr const char* kViewer = "viewer";
}  // namespace role

using RoleSet = std::vector<std::string>;

// Guard sets shared by the routes of every subsystem.
const RoleSet& all_roles();
const RoleSet& writers();            // super_admin, tenant_admin, campaign_manager, operator
const RoleSet& campaign_managers();  // super_admin, tenant_admin, campaign_manager
const RoleSet& reporting();          // everyone but operator
const RoleSet& administrators();     // super_admin, tenant_admin
const RoleSet& super_admin_only();

bool role_in(std::string_view role, const RoleSet& roles);
std::string role_label(std::string_view role);

}  // namespace velorin::access
