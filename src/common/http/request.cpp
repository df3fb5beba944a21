#include "common/http/request.h"

#include <httplib.h>

#include "common/text/strings.h"

namespace velorin::http {

std::multimap<std::string, std::string> parse_urlencoded(const std::string& body) {
  std::multimap<std::string, std::string> out;
  for (const auto& pair : text::split(body, '&')) {
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    out.emplace(text::url_decode(pair.substr(0, eq)),
                eq == std::string::npos ? "" : text::url_decode(pair.substr(eq + 1)));
  }
  return out;
}

Request::Request(Context& context, const httplib::Request& raw, std::string body,
                 std::vector<UploadedFile> files, std::multimap<std::string, std::string> form)
    : context_(context),
      raw_(raw),
      method_(raw.method),
      path_(raw.path),
      body_(std::move(body)),
      files_(std::move(files)),
      form_(std::move(form)) {}

std::string Request::full_path() const {
  auto q = raw_.target.find('?');
  return q == std::string::npos ? path_ : path_ + raw_.target.substr(q);
}

std::string Request::header(const std::string& name) const { return raw_.get_header_value(name); }
bool Request::has_header(const std::string& name) const { return raw_.has_header(name); }
std::string Request::remote_addr() const { return raw_.remote_addr; }

std::string Request::query(const std::string& name, const std::string& fallback) const {
  return raw_.has_param(name) ? raw_.get_param_value(name) : fallback;
}
bool Request::has_query(const std::string& name) const { return raw_.has_param(name); }
std::vector<std::string> Request::query_all(const std::string& name) const {
  std::vector<std::string> out;
  auto range = raw_.params.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

std::string Request::form(const std::string& name, const std::string& fallback) const {
  auto it = form_.find(name);
  return it == form_.end() ? fallback : it->second;
}
bool Request::has_form(const std::string& name) const { return form_.count(name) > 0; }
std::vector<std::string> Request::form_all(const std::string& name) const {
  std::vector<std::string> out;
  auto range = form_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

std::vector<const UploadedFile*> Request::files_named(const std::string& field) const {
  std::vector<const UploadedFile*> out;
  for (const auto& f : files_)
    if (f.field == field) out.push_back(&f);
  return out;
}

bool Request::json_content_type() const {
  std::string type = text::to_lower(header("Content-Type"));
  auto semi = type.find(';');
  type = text::trim(type.substr(0, semi));
  return type == "application/json" || (type.rfind("application/", 0) == 0 && type.size() > 5 &&
                                        type.compare(type.size() - 5, 5, "+json") == 0);
}

std::optional<Json> Request::json() const {
  if (!json_content_type()) return std::nullopt;
  return text::parse_json(body_);
}

const std::string& Request::param(const std::string& name) const {
  static const std::string empty;
  auto it = params_.find(name);
  return it == params_.end() ? empty : it->second;
}

int64_t Request::int_param(const std::string& name) const {
  return text::parse_int(param(name)).value_or(0);
}

}  // namespace velorin::http
