#include "common/http/templates.h"

#include <kainjow/mustache.hpp>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace velorin::http {

namespace mustache = kainjow::mustache;

namespace {

std::mutex cache_mutex;
std::map<std::filesystem::path, std::string> cache;

std::string number_text(const Json& value) {
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
  return value.dump();
}

mustache::data to_data(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      mustache::data out{mustache::data::type::object};
      for (auto it = value.begin(); it != value.end(); ++it) out.set(it.key(), to_data(it.value()));
      return out;
    }
    case Json::value_t::array: {
      mustache::data out{mustache::data::type::list};
      for (const auto& item : value) out.push_back(to_data(item));
      return out;
    }
    case Json::value_t::string:
      return mustache::data(value.get<std::string>());
    case Json::value_t::boolean:
      return mustache::data(value.get<bool>());
    case Json::value_t::null:
      return mustache::data(false);
    default:
      return mustache::data(number_text(value));
  }
}

}  // namespace

std::string Templates::source(const std::string& name) const {
  if (name.find("..") != std::string::npos || name.find('/') == 0)
    throw std::invalid_argument("bad template name " + name);
  auto path = directory_ / name;
  std::lock_guard lock(cache_mutex);
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("template not found: " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return cache.emplace(path, text.str()).first->second;
}

std::vector<std::string> Templates::partials() const {
  std::lock_guard lock(cache_mutex);
  if (!partials_scanned_) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
      std::string file = entry.path().filename().string();
      if (file.size() > 6 && file.front() == '_' && file.ends_with(".html"))
        partials_.push_back(file.substr(0, file.size() - 5));
    }
    partials_scanned_ = true;
  }
  return partials_;
}

bool Templates::exists(const std::string& name) const {
  return std::filesystem::exists(directory_ / name);
}

std::string Templates::render(const std::string& name, const Json& data) const {
  mustache::mustache tmpl{source(name)};
  if (!tmpl.is_valid()) throw std::runtime_error("template " + name + ": " + tmpl.error_message());
  mustache::data root = to_data(data.is_object() ? data : Json::object());
  // Partials are the files whose names start with "_"; {{> _name}} includes "_name.html".
  for (const auto& partial_name : partials()) {
    std::string file = partial_name + ".html";
    root.set(partial_name, mustache::partial([this, file] { return source(file); }));
  }
  std::string out = tmpl.render(root);
  if (!tmpl.is_valid()) throw std::runtime_error("template " + name + ": " + tmpl.error_message());
  return out;
}

}  // namespace velorin::http
