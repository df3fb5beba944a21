// Routes with typed path parameters ("/tenants/<int:tid>/status", "/files/<name>",
// "/static/<path:rest>"), middleware that runs around every matched route, and error pages.
// Routes are registered before serving starts; matching is then read-only and thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/http/request.h"
#include "common/http/response.h"

namespace velorin::http {

using Handler = std::function<Response(Request&)>;

struct RouteOptions {
  // Exempt from the anti-forgery check (the route authenticates by its own means).
  bool csrf_exempt = false;
};

struct Route {
  std::string method;
  std::string pattern;
  Handler handler;
  RouteOptions options;

  struct Segment {
    enum Kind { kLiteral, kInt, kText, kPath } kind;
    std::string value;  // literal text or parameter name
  };
  std::vector<Segment> segments;
};

class Router {
 public:
  using Before = std::function<std::optional<Response>(Request&, const Route&)>;
  using After = std::function<void(Request&, Response&)>;
  using ErrorPage = std::function<Response(Request&, int status)>;

  Route& get(const std::string& pattern, Handler handler, RouteOptions options = {});
  Route& post(const std::string& pattern, Handler handler, RouteOptions options = {});
  Route& put(const std::string& pattern, Handler handler, RouteOptions options = {});
  Route& patch(const std::string& pattern, Handler handler, RouteOptions options = {});
  Route& del(const std::string& pattern, Handler handler, RouteOptions options = {});
  Route& add(const std::string& method, const std::string& pattern, Handler handler,
             RouteOptions options = {});

  void before(Before hook) { before_.push_back(std::move(hook)); }
  void after(After hook) { after_.push_back(std::move(hook)); }
  void set_error_page(ErrorPage page) { error_page_ = std::move(page); }

  // Finds the route and fills the request's path parameters; runs the middleware and the handler.
  // HttpError becomes its error page; any other exception is logged with its trace and answers
  // 500 without internal text.
  Response dispatch(Request& request) const;
  Response error_response(Request& request, int status) const;

  const Route* find(const std::string& method, const std::string& path, Request* fill,
                    bool* path_known = nullptr) const;

 private:
  std::vector<Route> routes_;
  std::vector<Before> before_;
  std::vector<After> after_;
  ErrorPage error_page_;
};

// The plain error page used until a richer one is installed.
Response default_error_page(const Request& request, int status);
std::string status_reason(int status);

}  // namespace velorin::http
