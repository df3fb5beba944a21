#include "common/text/json.h"

#include "common/text/strings.h"

namespace velorin::text {

namespace {
template <typename J>
J lenient(std::string_view text) {
  if (trim(text).empty()) return J::object();
  J value = J::parse(text, nullptr, false);
  if (value.is_discarded()) return J::object();
  return value;
}
}  // namespace

Json safe_json(std::string_view text) { return lenient<Json>(text); }
OrderedJson safe_ordered_json(std::string_view text) { return lenient<OrderedJson>(text); }

std::string dump(const Json& value, bool ensure_ascii) {
  return value.dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
}

std::string dump(const OrderedJson& value, bool ensure_ascii) {
  return value.dump(-1, ' ', ensure_ascii, OrderedJson::error_handler_t::replace);
}

std::optional<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace velorin::text
