#include "common/http/response.h"

#include <fstream>
#include <sstream>

#include "common/log/errors.h"
#include "common/text/strings.h"

namespace velorin::http {

void Response::set_header(const std::string& name, const std::string& value) {
  for (auto& [n, v] : headers) {
    if (text::equals_ci(n, name)) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

bool Response::has_header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (text::equals_ci(n, name)) return true;
  return false;
}

std::string Response::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (text::equals_ci(n, name)) return v;
  return "";
}

Response Response::html(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Response Response::text(std::string body, int status) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

Response Response::json(const Json& value, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = text::dump(value);
  return r;
}

Response Response::json(const OrderedJson& value, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = text::dump(value);
  return r;
}

Response Response::redirect(const std::string& location, int status) {
  Response r;
  r.status = status;
  r.set_header("Location", location);
  r.body = "<!doctype html><title>Redirecting</title><p>Redirecting to <a href=\"" +
           text::html_escape(location) + "\">" + text::html_escape(location) + "</a>.</p>";
  return r;
}

std::string content_disposition(const std::string& download_name, bool inline_display) {
  std::string ascii;
  for (unsigned char c : download_name) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ascii += static_cast<char>(c);
    else if (c < 0x80) ascii += '_';
  }
  std::string out = std::string(inline_display ? "inline" : "attachment") + "; filename=\"" + ascii + "\"";
  if (ascii != download_name) out += "; filename*=UTF-8''" + text::url_encode(download_name);
  return out;
}

Response Response::file(const std::filesystem::path& path, const std::string& content_type,
                        const std::string& download_name) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw HttpError(404);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HttpError(404);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  Response r;
  r.content_type = content_type;
  r.body = bytes.str();
  if (!download_name.empty()) r.set_header("Content-Disposition", content_disposition(download_name));
  return r;
}

Response Response::attachment(std::string bytes, const std::string& content_type,
                              const std::string& download_name) {
  Response r;
  r.content_type = content_type;
  r.body = std::move(bytes);
  r.set_header("Content-Disposition", content_disposition(download_name));
  return r;
}

}  // namespace velorin::http
