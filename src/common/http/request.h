// One HTTP request as route handlers see it: method, path, typed path parameters, query and form
// fields, uploaded files, the JSON body, and slots the access layer fills (session, user).
// A Request lives on the stack of the serving thread; it is not shared between threads.
#pragma once

#include <any>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/config/context.h"
#include "common/text/json.h"

namespace httplib {
struct Request;
}

namespace velorin::http {

struct UploadedFile {
  std::string field;
  std::string filename;
  std::string content_type;
  std::string content;
};

class Session;

class Request {
 public:
  Request(Context& context, const httplib::Request& raw, std::string body,
          std::vector<UploadedFile> files, std::multimap<std::string, std::string> form);

  Context& context() const { return context_; }
  const std::string& method() const { return method_; }
  const std::string& path() const { return path_; }
  // The path with its query string, as the client asked for it.
  std::string full_path() const;
  const std::string& body() const { return body_; }
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
  std::string remote_addr() const;
  bool is_api() const { return path_.rfind("/api/", 0) == 0; }

  // Query string parameter (first value), or the fallback.
  std::string query(const std::string& name, const std::string& fallback = "") const;
  bool has_query(const std::string& name) const;
  std::vector<std::string> query_all(const std::string& name) const;
  // Form field of a url-encoded or multipart body (first value), or the fallback.
  std::string form(const std::string& name, const std::string& fallback = "") const;
  bool has_form(const std::string& name) const;
  std::vector<std::string> form_all(const std::string& name) const;
  const std::multimap<std::string, std::string>& form_fields() const { return form_; }
  const std::vector<UploadedFile>& files() const { return files_; }
  std::vector<const UploadedFile*> files_named(const std::string& field) const;

  // The body parsed as JSON when the content type is JSON; nullopt otherwise or when malformed.
  std::optional<Json> json() const;
  bool json_content_type() const;

  // Path parameters filled by the router.
  void set_param(const std::string& name, std::string value) { params_[name] = std::move(value); }
  const std::string& param(const std::string& name) const;
  int64_t int_param(const std::string& name) const;

  // Per-request state owned by other layers (session, signed-in user, CSRF token ...).
  std::map<std::string, std::any>& locals() { return locals_; }
  template <typename T>
  T* local(const std::string& key) {
    auto it = locals_.find(key);
    return it == locals_.end() ? nullptr : std::any_cast<T>(&it->second);
  }

  const httplib::Request& raw() const { return raw_; }

 private:
  Context& context_;
  const httplib::Request& raw_;
  std::string method_;
  std::string path_;
  std::string body_;
  std::vector<UploadedFile> files_;
  std::multimap<std::string, std::string> form_;
  std::map<std::string, std::string> params_;
  std::map<std::string, std::any> locals_;
};

// Parses "a=1&b=2" into fields (plus as space, percent-decoded).
std::multimap<std::string, std::string> parse_urlencoded(const std::string& body);

}  // namespace velorin::http
