// JSON helpers over nlohmann/json.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velorin {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace text {

// Lenient read of a stored JSON column: empty text reads as {}, invalid text as {}, valid text as
// its value (object, array or scalar). Never throws.
Json safe_json(std::string_view text);
OrderedJson safe_ordered_json(std::string_view text);

// Serialises without throwing on invalid UTF-8 (bad bytes become U+FFFD).
std::string dump(const Json& value, bool ensure_ascii = false);
std::string dump(const OrderedJson& value, bool ensure_ascii = false);

// Parses a request body; nullopt when it is not JSON.
std::optional<Json> parse_json(std::string_view text);

// Python-like truthiness: null, false, zero, an empty text, array or object are false; any other
// value is true.
template <class JsonValue>
bool truthy(const JsonValue& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.template get<bool>();
  if (value.is_number()) return value.template get<double>() != 0.0;
  if (value.is_string()) return !value.template get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

}  // namespace text
}  // namespace velorin
