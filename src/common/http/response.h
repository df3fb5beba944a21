// What a route handler answers: status, headers and a body held in memory, read from a file, or
// streamed in chunks.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/text/json.h"

namespace velorin::http {

// Writes one chunk; returns false when the client went away.
using ChunkWriter = std::function<bool(const char* data, size_t size)>;
using StreamBody = std::function<void(const ChunkWriter& write)>;

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  StreamBody stream;  // when set, the body is produced chunk by chunk

  void set_header(const std::string& name, const std::string& value);
  bool has_header(const std::string& name) const;
  std::string header(const std::string& name) const;

  static Response html(std::string body, int status = 200);
  static Response text(std::string body, int status = 200);
  static Response json(const Json& value, int status = 200);
  static Response json(const OrderedJson& value, int status = 200);
  static Response redirect(const std::string& location, int status = 302);
  // A file download; 404 when the file is missing. An empty download_name shows inline.
  static Response file(const std::filesystem::path& path, const std::string& content_type,
                       const std::string& download_name = "");
  static Response attachment(std::string bytes, const std::string& content_type,
                             const std::string& download_name);
};

// "attachment; filename=...; filename*=UTF-8''..." with the name made header-safe.
std::string content_disposition(const std::string& download_name, bool inline_display = false);

}  // namespace velorin::http
