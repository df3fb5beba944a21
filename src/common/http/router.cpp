#include "common/http/router.h"

#include <stdexcept>

#include "common/log/log.h"
#include "common/text/strings.h"

namespace velorin::http {

namespace {

std::vector<Route::Segment> compile(const std::string& pattern) {
  std::vector<Route::Segment> out;
  if (pattern.empty() || pattern.front() != '/') throw std::invalid_argument("bad route " + pattern);
  if (pattern == "/") return out;
  for (const auto& part : text::split(pattern.substr(1), '/')) {
    if (part.size() > 2 && part.front() == '<' && part.back() == '>') {
      std::string inner = part.substr(1, part.size() - 2);
      if (inner.rfind("int:", 0) == 0) out.push_back({Route::Segment::kInt, inner.substr(4)});
      else if (inner.rfind("path:", 0) == 0) out.push_back({Route::Segment::kPath, inner.substr(5)});
      else out.push_back({Route::Segment::kText, inner});
    } else {
      out.push_back({Route::Segment::kLiteral, part});
    }
  }
  return out;
}

bool all_digits(const std::string& s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return std::stoll(s) <= 2147483647LL;
}

bool matches(const Route& route, const std::vector<std::string>& parts, Request* fill) {
  size_t n = route.segments.size();
  bool tail = n && route.segments.back().kind == Route::Segment::kPath;
  if (tail ? parts.size() < n : parts.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const auto& seg = route.segments[i];
    const std::string& part = parts[i];
    switch (seg.kind) {
      case Route::Segment::kLiteral:
        if (part != seg.value) return false;
        break;
      case Route::Segment::kInt:
        if (!all_digits(part)) return false;
        break;
      case Route::Segment::kText:
        if (part.empty()) return false;
        break;
      case Route::Segment::kPath:
        if (part.empty()) return false;
        break;
    }
  }
  if (fill) {
    for (size_t i = 0; i < n; ++i) {
      const auto& seg = route.segments[i];
      if (seg.kind == Route::Segment::kLiteral) continue;
      if (seg.kind == Route::Segment::kPath) {
        std::vector<std::string> rest(parts.begin() + static_cast<long>(i), parts.end());
        fill->set_param(seg.value, text::join(rest, "/"));
      } else {
        fill->set_param(seg.value, parts[i]);
      }
    }
  }
  return true;
}

// The server hands over the path already percent-decoded.
std::vector<std::string> path_parts(const std::string& path) {
  if (path == "/" || path.empty()) return {};
  return text::split(path.substr(1), '/');
}

}  // namespace

Route& Router::add(const std::string& method, const std::string& pattern, Handler handler,
                   RouteOptions options) {
  Route route{method, pattern, std::move(handler), options, compile(pattern)};
  routes_.push_back(std::move(route));
  return routes_.back();
}

Route& Router::get(const std::string& p, Handler h, RouteOptions o) { return add("GET", p, std::move(h), o); }
Route& Router::post(const std::string& p, Handler h, RouteOptions o) { return add("POST", p, std::move(h), o); }
Route& Router::put(const std::string& p, Handler h, RouteOptions o) { return add("PUT", p, std::move(h), o); }
Route& Router::patch(const std::string& p, Handler h, RouteOptions o) { return add("PATCH", p, std::move(h), o); }
Route& Router::del(const std::string& p, Handler h, RouteOptions o) { return add("DELETE", p, std::move(h), o); }

const Route* Router::find(const std::string& method, const std::string& path, Request* fill,
                          bool* path_known) const {
  auto parts = path_parts(path);
  std::string wanted = method == "HEAD" ? "GET" : method;
  if (path_known) *path_known = false;
  for (const auto& route : routes_) {
    if (!matches(route, parts, nullptr)) continue;
    if (path_known) *path_known = true;
    if (route.method != wanted) continue;
    matches(route, parts, fill);
    return &route;
  }
  return nullptr;
}

Response Router::error_response(Request& request, int status) const {
  if (error_page_) {
    try {
      return error_page_(request, status);
    } catch (const std::exception& e) {
      log::error("Error page failed", e);
    }
  }
  return default_error_page(request, status);
}

Response Router::dispatch(Request& request) const {
  Response response;
  try {
    bool path_known = false;
    const Route* route = find(request.method(), request.path(), &request, &path_known);
    if (!route) {
      response = error_response(request, path_known ? 405 : 404);
    } else {
      std::optional<Response> early;
      for (const auto& hook : before_) {
        early = hook(request, *route);
        if (early) break;
      }
      response = early ? std::move(*early) : route->handler(request);
    }
  } catch (const HttpError& e) {
    response = error_response(request, e.status());
  } catch (...) {
    log::error("Exception on " + request.path() + " [" + request.method() + "]",
               std::current_exception());
    response = error_response(request, 500);
  }
  for (const auto& hook : after_) {
    try {
      hook(request, response);
    } catch (...) {
      log::error("After-request hook failed on " + request.path(), std::current_exception());
    }
  }
  return response;
}

std::string status_reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

Response default_error_page(const Request& request, int status) {
  std::string reason = status_reason(status);
  if (request.is_api()) {
    std::string code = text::replace_all(text::to_lower(reason), " ", "_");
    return Response::json(Json{{"error", code}}, status);
  }
  return Response::html("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                            std::to_string(status) + " " + reason +
                            "</title></head><body><h1>" + reason + "</h1></body></html>",
                        status);
}

}  // namespace velorin::http
