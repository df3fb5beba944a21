#include "common/http/pages.h"

#include <map>
#include <memory>
#include <mutex>

namespace velorin::http {

namespace {
PageContextProvider g_provider;
}

void set_page_context_provider(PageContextProvider provider) { g_provider = std::move(provider); }

const Templates& templates(const Context& context) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::unique_ptr<Templates>> by_dir;
  auto dir = context.config.resource_dir / "templates";
  std::lock_guard lock(mutex);
  auto& slot = by_dir[dir];
  if (!slot) slot = std::make_unique<Templates>(dir);
  return *slot;
}

std::string render_page_html(Request& request, const std::string& template_name, Json data) {
  if (!data.is_object()) data = Json::object();
  Json globals = Json::object();
  if (g_provider) g_provider(request, globals);
  // Page variables win over globals of the same name.
  Json merged = globals;
  merged.update(data);
  const Templates& t = templates(request.context());
  merged["content"] = t.render(template_name, merged);
  // An empty title counts as absent (mustache treats "" as true).
  if (!merged.contains("page_title") || merged["page_title"] == "") merged["page_title"] = false;
  return t.render("layout.html", merged);
}

Response render_page(Request& request, const std::string& template_name, Json data, int status) {
  return Response::html(render_page_html(request, template_name, std::move(data)), status);
}

}  // namespace velorin::http
