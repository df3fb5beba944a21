#include "access/sanitizer.h"

#include "common/text/strings.h"

namespace velorin::access {

std::string sanitize_email_html(std::string_view value) { return text::html_escape(value); }

}  // namespace velorin::access
