// Small text helpers shared by every subsystem. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::text {

std::string trim(std::string_view s);
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
bool starts_with_ci(std::string_view s, std::string_view prefix);
bool contains_ci(std::string_view haystack, std::string_view needle);
bool equals_ci(std::string_view a, std::string_view b);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string s, std::string_view from, std::string_view to);

// The switch rule: on when the trimmed, lower-cased value is "1", "true", "yes" or "on".
bool switch_on(std::string_view value);

// A whole number, optionally signed and surrounded by blanks; nullopt for anything else.
std::optional<long long> parse_int(std::string_view s);

// Cuts a UTF-8 text to at most max_chars code points, never inside a character.
std::string utf8_truncate(std::string_view s, size_t max_chars);
size_t utf8_length(std::string_view s);
bool valid_utf8(std::string_view s);

std::string html_escape(std::string_view s);  // & < > " '
std::string escape_markup(std::string_view s);  // & < > only (text between tags)
// RFC 3986 unreserved characters and those in `safe` are kept; everything else is %XX.
std::string url_encode(std::string_view s, std::string_view safe = "");
std::string url_decode(std::string_view s, bool plus_as_space = true);

}  // namespace velorin::text
