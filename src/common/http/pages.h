// Renders a page: the page's own template with its variables, placed into layout.html through
// {{{content}}}. The access layer installs a provider of the global variables every page gets
// (signed-in user, flash messages, navigation, appearance ...). Thread-safe once set up.
#pragma once

#include <functional>
#include <string>

#include "common/http/request.h"
#include "common/http/response.h"
#include "common/http/templates.h"

namespace velorin::http {

using PageContextProvider = std::function<void(Request&, Json& globals)>;

// Installed once at start-up, before serving.
void set_page_context_provider(PageContextProvider provider);

const Templates& templates(const Context& context);

// Renders template_name (e.g. "login.html") inside the layout.
std::string render_page_html(Request& request, const std::string& template_name, Json data);
Response render_page(Request& request, const std::string& template_name, Json data = Json::object(),
                     int status = 200);

}  // namespace velorin::http
