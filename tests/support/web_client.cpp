#include "tests/support/web_client.h"

namespace velorin::test {

WebClient::WebClient(int port) : client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
  client_->set_read_timeout(60);
}

httplib::Headers WebClient::headers() const {
  std::string cookie;
  for (const auto& [name, value] : cookies_) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
  httplib::Headers h;
  if (!cookie.empty()) h.emplace("Cookie", cookie);
  return h;
}

void WebClient::remember(const httplib::Result& result) {
  if (!result) return;
  for (auto [it, end] = result->headers.equal_range("Set-Cookie"); it != end; ++it) {
    const std::string& header = it->second;
    last_set_cookie_ = header;
    auto eq = header.find('=');
    auto semi = header.find(';');
    std::string name = header.substr(0, eq);
    std::string value = header.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
    if (header.find("Max-Age=0") != std::string::npos) cookies_.erase(name);
    else cookies_[name] = value;
  }
  std::string token = extract_csrf_token(result->body);
  if (!token.empty()) csrf_ = token;
}

httplib::Result WebClient::get(const std::string& path) {
  auto result = client_->Get(path, headers());
  remember(result);
  return result;
}

httplib::Result WebClient::post_raw(const std::string& path, const httplib::Params& fields) {
  auto result = client_->Post(path, headers(), fields);
  remember(result);
  return result;
}

httplib::Result WebClient::post(const std::string& path, const httplib::Params& fields) {
  httplib::Params with_token = fields;
  with_token.emplace("csrf_token", csrf_token());
  return post_raw(path, with_token);
}

const std::string& WebClient::csrf_token() {
  if (csrf_.empty()) get("/login");
  return csrf_;
}

bool WebClient::sign_in(const std::string& email, const std::string& password) {
  auto result = post("/login", {{"email", email}, {"password", password}});
  // The session (and its token) was renewed by the sign-in.
  csrf_.clear();
  return result && result->status == 302 && result->get_header_value("Location") == "/dashboard";
}

std::string WebClient::cookie(const std::string& name) const {
  auto it = cookies_.find(name);
  return it == cookies_.end() ? "" : it->second;
}

std::string extract_csrf_token(const std::string& html) {
  const std::string marker = "name=\"csrf_token\" value=\"";
  auto pos = html.find(marker);
  if (pos == std::string::npos) return "";
  pos += marker.size();
  return html.substr(pos, html.find('"', pos) - pos);
}

}  // namespace velorin::test
