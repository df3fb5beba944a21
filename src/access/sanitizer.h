// The allow-list cleaner for HTML that users and API clients supply as e-mail bodies. It keeps the
// formatting markup e-mail needs (tables, fonts, images, links) and drops everything active
// together with its content. One streaming pass: tags are neither balanced nor built into a tree.
// Pure functions; any thread may call them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velorin::access {

// The sets, sorted for binary search.
inline constexpr std::array<std::string_view, 36> kAllowedElements = {
    "a",   "abbr",  "b",     "blockquote", "body", "br",    "caption", "center", "code",
    "div", "em",    "font",  "h1",         "h2",   "h3",    "h4",      "hr",     "html",
    "i",   "img",   "li",    "ol",         "p",    "pre",   "span",    "strong", "sub",
    "sup", "table", "tbody", "td",         "th",   "thead", "tr",      "u",      "ul"};
inline constexpr std::array<std::string_view, 3> kVoidElements = {"br", "hr", "img"};
inline constexpr std::array<std::string_view, 20> kAllowedAttributes = {
    "align",   "alt",   "border", "cellpadding", "cellspacing", "class",   "color",
    "colspan", "face",  "height", "href",        "rel",         "rowspan", "size",
    "src",     "style", "target", "title",       "valign",      "width"};
inline constexpr std::array<std::string_view, 16> kBlockedElements = {
    "audio",  "button", "embed",  "form",   "head",  "iframe", "input",    "math",
    "object", "option", "script", "select", "style", "svg",    "textarea", "video"};

// The cleaned HTML. Never throws: on an internal failure the whole input comes back as escaped
// text (and the failure is logged).
std::string sanitize_email_html(std::string_view value) noexcept;

// A missing value counts as empty text.
std::string sanitize_email_html(const std::optional<std::string>& value) noexcept;

// Without these, a std::string or a literal would fit the two overloads above equally well.
inline std::string sanitize_email_html(const std::string& value) noexcept {
  return sanitize_email_html(std::string_view(value));
}
inline std::string sanitize_email_html(const char* value) noexcept {
  return sanitize_email_html(std::string_view(value ? value : ""));
}

}  // namespace velorin::access
