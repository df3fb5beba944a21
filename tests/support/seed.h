// Rows for route tests: tenants and users with known passwords.
#pragma once

#include <optional>
#include <string>

#include "common/config/context.h"

namespace velorin::test {

inline constexpr const char* kPassword = "correct-horse-battery";

int64_t add_tenant(Context& context, const std::string& slug, const std::string& status = "active");
// A user whose password is kPassword (hashed once per process).
int64_t add_user(Context& context, std::optional<int64_t> tenant_id, const std::string& email,
                 const std::string& role, bool active = true);

}  // namespace velorin::test
