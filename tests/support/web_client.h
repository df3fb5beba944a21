// A browser-like client for route tests: keeps the session cookie, sends the anti-forgery token
// with form posts, and signs in.
#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <string>

namespace velorin::test {

class WebClient {
 public:
  explicit WebClient(int port);

  httplib::Result get(const std::string& path);
  // Posts url-encoded fields plus csrf_token (fetched from a page when not yet known).
  httplib::Result post(const std::string& path, const httplib::Params& fields = {});
  // Posts exactly the given fields (no token added).
  httplib::Result post_raw(const std::string& path, const httplib::Params& fields);
  // Signs in through the form; true when redirected to the dashboard.
  bool sign_in(const std::string& email, const std::string& password);

  const std::string& csrf_token();
  std::string cookie(const std::string& name) const;
  void set_cookie(const std::string& name, const std::string& value) { cookies_[name] = value; }
  void forget_token() { csrf_.clear(); }
  // The last Set-Cookie header of the given cookie, as received.
  const std::string& last_set_cookie() const { return last_set_cookie_; }

 private:
  httplib::Headers headers() const;
  void remember(const httplib::Result& result);

  std::unique_ptr<httplib::Client> client_;
  std::map<std::string, std::string> cookies_;
  std::string csrf_;
  std::string last_set_cookie_;
};

// The value of <input name="csrf_token" value="..."> in a page, or empty.
std::string extract_csrf_token(const std::string& html);

}  // namespace velorin::test
