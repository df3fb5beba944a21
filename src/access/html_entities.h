// The HTML5 named character references ("amp;" -> "&"), as the HTML tokenizer knows them. The
// table is generated (scripts/gen_html_entities.py) and read-only; any thread may call this.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velorin::access {

// Longest name in the table, trailing semicolon included.
inline constexpr std::size_t kLongestReferenceName = 32;

// The UTF-8 text a reference name stands for. `name` is written without the ampersand and with
// its semicolon if it has one; a few legacy names ("amp", "nbsp", ...) are also listed without it.
std::optional<std::string_view> find_named_reference(std::string_view name);

}  // namespace velorin::access
