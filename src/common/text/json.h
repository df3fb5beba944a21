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

}  // namespace text
}  // namespace velorin
