#include "common/http/templates.h"

#include <kainjow/mustache.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace velorin::http {

namespace mustache = kainjow::mustache;

namespace {

constexpr int kMaxPartialDepth = 8;

std::mutex cache_mutex;
std::map<std::filesystem::path, std::string> cache;

// Parsed templates ready for use. A parsed template is only read while rendering but records
// errors in itself, so a thread takes one out while it renders and puts it back afterwards: there
// are as many copies of a template as pages rendered with it at the same moment.
std::mutex parsed_mutex;
std::map<std::filesystem::path, std::vector<std::unique_ptr<mustache::mustache>>> parsed_idle;

std::unique_ptr<mustache::mustache> take_parsed(const std::filesystem::path& key) {
  std::lock_guard lock(parsed_mutex);
  auto& idle = parsed_idle[key];
  if (idle.empty()) return nullptr;
  auto tmpl = std::move(idle.back());
  idle.pop_back();
  return tmpl;
}

void give_back(const std::filesystem::path& key, std::unique_ptr<mustache::mustache> tmpl) {
  std::lock_guard lock(parsed_mutex);
  parsed_idle[key].push_back(std::move(tmpl));
}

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

// Partials are included as text once, when a template is first read, instead of being parsed
// again at every use (a form's anti-forgery field inside a table row, the icon sprite).
std::string Templates::expanded(const std::string& name, int depth) const {
  if (depth > kMaxPartialDepth) throw std::runtime_error("partials nest too deep in " + name);
  static const std::regex kPartialTag(R"(\{\{>\s*([A-Za-z0-9_]+)\s*\}\})");
  std::string text = source(name), out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), kPartialTag), end; it != end; ++it) {
    out.append(last, text.cbegin() + it->position());
    out += expanded((*it)[1].str() + ".html", depth + 1);
    last = text.cbegin() + it->position() + it->length();
  }
  out.append(last, text.cend());
  return out;
}

bool Templates::exists(const std::string& name) const {
  return std::filesystem::exists(directory_ / name);
}

std::string Templates::render(const std::string& name, const Json& data) const {
  const auto key = directory_ / name;
  auto tmpl = take_parsed(key);
  if (!tmpl) {
    tmpl = std::make_unique<mustache::mustache>(expanded(name));
    if (!tmpl->is_valid()) throw std::runtime_error("template " + name + ": " + tmpl->error_message());
  }
  std::string out = tmpl->render(to_data(data.is_object() ? data : Json::object()));
  // One that failed carries its error: it is dropped and parsed afresh next time.
  if (!tmpl->is_valid()) throw std::runtime_error("template " + name + ": " + tmpl->error_message());
  give_back(key, std::move(tmpl));
  return out;
}

}  // namespace velorin::http
