// Cleans user-supplied e-mail HTML (placeholder; being written).
#pragma once

#include <string>
#include <string_view>

namespace velorin::access {

std::string sanitize_email_html(std::string_view value);

}  // namespace velorin::access
