// HTML page templates: logic-less mustache files under <resources>/templates, fed from JSON.
// Double braces escape; triple braces are reserved for HTML the system assembled or sanitised.
// Files are read once, with their partials written in place, and parsed templates are reused;
// rendering is thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/text/json.h"

namespace velorin::http {

class Templates {
 public:
  explicit Templates(std::filesystem::path directory) : directory_(std::move(directory)) {}

  // Renders one template file ("login.html") with the data. Other templates can be included as
  // partials: {{> name}} includes "name.html". Throws when the file is missing.
  std::string render(const std::string& name, const Json& data) const;
  bool exists(const std::string& name) const;
  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::string source(const std::string& name) const;
  // The source with every {{> name}} replaced by that partial's own expanded source.
  std::string expanded(const std::string& name, int depth = 0) const;
  std::filesystem::path directory_;
};

}  // namespace velorin::http
