#include "app/core_routes.h"

#include "access/guards.h"
#include "common/http/pages.h"
#include "common/log/log.h"
#include "common/text/strings.h"

namespace velorin::app {

namespace {

constexpr const char* kApiPdf = "ZERITH_API_Documentation_v0_4_0.pdf";

std::string content_type_for(const std::string& file) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".css", "text/css; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},           {".png", "image/png"},
      {".ico", "image/x-icon"},            {".pdf", "application/pdf"},
      {".woff2", "font/woff2"},            {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"}, {".gif", "image/gif"},
  };
  for (const auto& [ext, type] : kTypes)
    if (file.ends_with(ext)) return type;
  return "application/octet-stream";
}

http::Response health(http::Request& request) {
  try {
    auto lease = request.context().db().acquire();
    try {
      lease->query("SELECT 1");
    } catch (...) {
      lease.discard();  // the session's state is unknown: never hand it out again
      throw;
    }
    return http::Response::json(OrderedJson{{"status", "ok"}, {"database", "connected"}});
  } catch (...) {
    log::error("Health check database probe failed", std::current_exception());
    return http::Response::json(OrderedJson{{"status", "degraded"}, {"database", "unavailable"}}, 503);
  }
}

http::Response static_file(http::Request& request) {
  const std::string& file = request.param("file");
  // Only plain names below static/: no parent steps, no hidden files.
  for (const auto& part : text::split(file, '/'))
    if (part.empty() || part.front() == '.') throw HttpError(404);
  auto path = request.context().config.resource_dir / "static" / file;
  auto response = http::Response::file(path, content_type_for(file));
  response.set_header("Cache-Control", "public, max-age=3600");
  return response;
}

}  // namespace

void register_core_routes(http::Router& router) {
  router.get("/", [](http::Request& request) {
    return http::Response::redirect(access::current_user(request) ? "/dashboard" : "/login");
  });
  router.get("/documentation", access::login_required([](http::Request& request) {
               return http::render_page(request, "documentation.html", {{"page_title", "Documentation"}});
             }));
  router.get("/health", health);
  router.get("/documentation/api.pdf", [](http::Request& request) {
    auto path = request.context().config.resource_dir / "static" / "docs" / kApiPdf;
    return http::Response::file(path, "application/pdf", kApiPdf);
  });
  router.get("/static/<path:file>", static_file);
}

}  // namespace velorin::app
