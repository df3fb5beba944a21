// HTML page templates: logic-less mustache files under <resources>/templates, fed from JSON.
// Double braces escape; triple braces are reserved for HTML the system assembled or sanitised.
// Files are read once and cached; rendering is thread-safe.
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
  std::vector<std::string> partials() const;
  std::filesystem::path directory_;
  mutable bool partials_scanned_ = false;
  mutable std::vector<std::string> partials_;
};

}  // namespace velorin::http
