#include "access/sanitizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <vector>

#include "access/html_entities.h"
#include "common/log/log.h"
#include "common/text/strings.h"

namespace velorin::access {

namespace {

static_assert(std::is_sorted(kAllowedElements.begin(), kAllowedElements.end()));
static_assert(std::is_sorted(kVoidElements.begin(), kVoidElements.end()));
static_assert(std::is_sorted(kAllowedAttributes.begin(), kAllowedAttributes.end()));
static_assert(std::is_sorted(kBlockedElements.begin(), kBlockedElements.end()));

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::binary_search(set.begin(), set.end(), name);
}

// Elements that never have content: their tags are dropped without touching the blocked depth.
bool is_contentless_blocked(std::string_view name) { return name == "input" || name == "embed"; }

// ---------------------------------------------------------------------------------------------
// Characters

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// White space of the style and URL rules: what a Unicode-aware regular expression's \s and a
// Unicode trim take as white space. Gives the length in bytes of the UTF-8 white-space character
// at `at`, or 0.
std::size_t rule_space_at(std::string_view s, std::size_t at) {
  static constexpr std::string_view kWide[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  const unsigned char c = static_cast<unsigned char>(s[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  std::string_view rest = s.substr(at);
  // U+2000..U+200A
  if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' &&
      static_cast<unsigned char>(rest[2]) >= 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8A)
    return 3;
  for (std::string_view wide : kWide)
    if (rest.starts_with(wide)) return wide.size();
  return 0;
}

std::size_t skip_rule_space(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    std::size_t width = rule_space_at(s, at);
    if (width == 0) break;
    at += width;
  }
  return at;
}
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// ---------------------------------------------------------------------------------------------
// Character references

enum class ReferenceSite { kText, kAttribute };

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr std::uint32_t kBeyondUnicode = 0x110000;

// Numeric references to 0x80-0x9F mean the Windows-1252 characters, as in browsers.
constexpr std::array<std::uint16_t, 32> kWindows1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Control characters other than white space, and the Unicode non-characters.
bool is_dropped_code_point(std::uint32_t cp) {
  return (cp >= 0x01 && cp <= 0x08) || cp == 0x0B || (cp >= 0x0E && cp <= 0x1F) || cp == 0x7F ||
         (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

void append_numeric_reference(std::string& out, std::uint32_t number) {
  if (number == 0 || (number >= 0xD800 && number <= 0xDFFF) || number >= kBeyondUnicode) {
    append_utf8(out, kReplacementCharacter);
  } else if (number >= 0x80 && number <= 0x9F) {
    append_utf8(out, kWindows1252[number - 0x80]);
  } else if (!is_dropped_code_point(number)) {
    append_utf8(out, number);
  }
}

// "&#38;", "&#x26" ...: appends the character; returns the bytes read from the ampersand on,
// or 0 when no digits follow.
std::size_t decode_numeric_reference(std::string_view s, std::size_t amp, std::string& out) {
  std::size_t p = amp + 2;
  const bool hex = p < s.size() && (s[p] == 'x' || s[p] == 'X');
  if (hex) ++p;
  const std::size_t digits = p;
  std::uint32_t number = 0;
  while (p < s.size() && (hex ? is_hex_digit(s[p]) : is_digit(s[p]))) {
    // Saturates: anything beyond Unicode reads as the replacement character anyway.
    number = std::min(number * (hex ? 16 : 10) + hex_value(s[p]), kBeyondUnicode);
    ++p;
  }
  if (p == digits) return 0;
  if (p < s.size() && s[p] == ';') ++p;
  append_numeric_reference(out, number);
  return p - amp;
}

// "&amp;", "&nbsp" ...: the longest known name wins; a few legacy names need no semicolon.
std::size_t decode_named_reference(std::string_view s, std::size_t amp, ReferenceSite site,
                                   std::string& out) {
  const std::size_t start = amp + 1;
  std::size_t end = start;
  while (end < s.size() && end - start < kLongestReferenceName && is_alnum(s[end])) ++end;
  const std::string_view run = s.substr(start, end - start);
  if (run.empty()) return 0;
  if (end < s.size() && s[end] == ';') {
    if (auto value = find_named_reference(s.substr(start, run.size() + 1))) {
      out += *value;
      return run.size() + 2;
    }
  }
  for (std::size_t length = run.size(); length > 0; --length) {
    auto value = find_named_reference(run.substr(0, length));
    if (!value) continue;
    // In an attribute, "&copy=2" or "&region" is text (typically a URL parameter), not "©".
    const std::size_t next = start + length;
    if (site == ReferenceSite::kAttribute && next < s.size() &&
        (s[next] == '=' || is_alnum(s[next])))
      return 0;
    out += *value;
    return length + 1;
  }
  return 0;
}

std::string decode_references(std::string_view s, ReferenceSite site) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (true) {
    const std::size_t amp = s.find('&', i);
    out.append(s.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) break;
    std::size_t used = amp + 1 < s.size() && s[amp + 1] == '#'
                           ? decode_numeric_reference(s, amp, out)
                           : decode_named_reference(s, amp, site, out);
    if (used == 0) {
      out += '&';
      used = 1;
    }
    i = amp + used;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

struct Attribute {
  std::string name;   // lower case
  std::string value;  // references decoded; a missing value is empty
};

struct Token {
  enum class Kind { kStartTag, kEndTag, kText };
  Kind kind = Kind::kText;
  std::string name;  // lower case, for tags
  std::vector<Attribute> attributes;
  bool self_closing = false;
  std::string text;  // references decoded, except in the raw text of script and style
};

Token text_token(std::string text) {
  Token token;
  token.text = std::move(text);
  return token;
}

// Splits HTML into start tags, end tags and text in one forward pass. Comments, declarations,
// processing instructions and CDATA sections yield nothing; a construct that the input ends
// inside is returned as text, together with the rest of the input.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view input) : input_(input) {}

  // The next token; nullopt at the end of the input.
  std::optional<Token> next() {
    while (pos_ < input_.size()) {
      std::optional<Token> token;
      if (!raw_text_element_.empty()) {
        token = raw_text();
      } else if (input_[pos_] != '<') {
        token = text();
      } else {
        token = markup();
      }
      if (token) return token;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  std::optional<Token> text() {
    const std::size_t end = std::min(input_.find('<', pos_), input_.size());
    Token token =
        text_token(decode_references(input_.substr(pos_, end - pos_), ReferenceSite::kText));
    pos_ = end;
    return token;
  }

  // At a '<'.
  std::optional<Token> markup() {
    const std::string_view rest = input_.substr(pos_);
    if (rest.size() >= 2 && is_alpha(rest[1])) return start_tag();
    if (rest.starts_with("</")) return end_tag();
    if (rest.starts_with("<!--")) return comment();
    if (rest.starts_with("<![")) return marked_section();
    // Declarations such as <!DOCTYPE html>, bogus comments and processing instructions.
    if (rest.starts_with("<!") || rest.starts_with("<?"))
      return skip_to(input_.find('>', pos_ + 2), 1);
    ++pos_;
    return text_token("<");
  }

  // Moves past a construct that yields nothing and ends at `close` (a position, npos when the
  // input ends first) plus `close_length`.
  std::optional<Token> skip_to(std::size_t close, std::size_t close_length) {
    if (close == npos) return unfinished();
    pos_ = close + close_length;
    return std::nullopt;
  }

  std::optional<Token> unfinished() {
    Token token = text_token(decode_references(input_.substr(pos_), ReferenceSite::kText));
    pos_ = input_.size();
    return token;
  }

  std::optional<Token> comment() {
    const std::size_t body = pos_ + 4;
    // "<!-->" and "<!--->" are complete (empty) comments.
    if (input_.substr(body).starts_with(">")) return skip_to(body, 1);
    if (input_.substr(body).starts_with("->")) return skip_to(body, 2);
    for (std::size_t dashes = input_.find("--", body); dashes != npos;
         dashes = input_.find("--", dashes + 1)) {
      const std::string_view tail = input_.substr(dashes + 2);
      if (tail.starts_with(">")) return skip_to(dashes, 3);
      if (tail.starts_with("!>")) return skip_to(dashes, 4);
    }
    return unfinished();
  }

  // <![CDATA[...]]>, and the <![if ...]> / <![endif]> markers of Office mail.
  std::optional<Token> marked_section() {
    std::size_t p = pos_ + 3;
    const std::size_t name_start = p;
    if (p < input_.size() && is_alpha(input_[p])) {
      while (p < input_.size() &&
             (is_alnum(input_[p]) || input_[p] == '-' || input_[p] == '_' || input_[p] == '.'))
        ++p;
    }
    const std::string keyword = text::to_lower(input_.substr(name_start, p - name_start));
    if (keyword == "cdata" || keyword == "temp" || keyword == "ignore" || keyword == "include" ||
        keyword == "rcdata")
      return skip_to(input_.find("]]>", p), 3);
    if (keyword == "if" || keyword == "else" || keyword == "endif")
      return skip_to(input_.find("]>", p), 2);
    return skip_to(input_.find('>', p), 1);
  }

  std::size_t skip_spaces(std::size_t p) const {
    while (p < input_.size() && is_html_space(input_[p])) ++p;
    return p;
  }

  // The end of a tag or attribute name starting at p.
  std::size_t name_end(std::size_t p, bool stop_at_equals) const {
    while (p < input_.size()) {
      const char c = input_[p];
      if (is_html_space(c) || c == '/' || c == '>' || (stop_at_equals && c == '=')) break;
      ++p;
    }
    return p;
  }

  std::optional<Token> start_tag() {
    Token tag;
    tag.kind = Token::Kind::kStartTag;
    std::size_t p = name_end(pos_ + 1, false);
    tag.name = text::to_lower(input_.substr(pos_ + 1, p - pos_ - 1));
    while (true) {
      while (p < input_.size() && (is_html_space(input_[p]) ||
                                   (input_[p] == '/' && !input_.substr(p).starts_with("/>"))))
        ++p;
      if (p >= input_.size()) return unfinished();
      if (input_[p] == '>') {
        ++p;
        break;
      }
      if (input_[p] == '/') {
        tag.self_closing = true;
        p += 2;
        break;
      }
      // The first character belongs to the name whatever it is (even "=" or a quote).
      const std::size_t name_start = p;
      p = name_end(p + 1, true);
      Attribute attribute{text::to_lower(input_.substr(name_start, p - name_start)), ""};
      p = skip_spaces(p);
      if (p < input_.size() && input_[p] == '=') {
        p = skip_spaces(p + 1);
        if (p >= input_.size()) return unfinished();
        std::string_view raw;
        const char quote = input_[p];
        if (quote == '"' || quote == '\'') {
          const std::size_t close = input_.find(quote, p + 1);
          if (close == npos) return unfinished();
          raw = input_.substr(p + 1, close - p - 1);
          p = close + 1;
        } else {
          const std::size_t start = p;
          while (p < input_.size() && !is_html_space(input_[p]) && input_[p] != '>') ++p;
          raw = input_.substr(start, p - start);
        }
        attribute.value = decode_references(raw, ReferenceSite::kAttribute);
      }
      tag.attributes.push_back(std::move(attribute));
    }
    pos_ = p;
    if (!tag.self_closing && (tag.name == "script" || tag.name == "style"))
      raw_text_element_ = tag.name;
    return tag;
  }

  std::optional<Token> end_tag() {
    std::size_t p = pos_ + 2;
    if (p >= input_.size()) return unfinished();
    if (input_[p] == '>') return skip_to(p, 1);                        // "</>"
    if (!is_alpha(input_[p])) return skip_to(input_.find('>', p), 1);  // a bogus comment
    const std::size_t name_start = p;
    p = name_end(p, false);
    // Whatever follows the name up to the bracket is ignored.
    const std::size_t close = input_.find('>', p);
    if (close == npos) return unfinished();
    Token tag;
    tag.kind = Token::Kind::kEndTag;
    tag.name = text::to_lower(input_.substr(name_start, p - name_start));
    pos_ = close + 1;
    return tag;
  }

  // The content of script or style, as written, up to "</name" followed by white space, "/" or
  // ">"; the end tag itself is read as markup afterwards.
  std::optional<Token> raw_text() {
    const std::string_view name = raw_text_element_;
    std::size_t end = input_.size();
    for (std::size_t p = input_.find("</", pos_); p != npos; p = input_.find("</", p + 2)) {
      const std::size_t after = p + 2 + name.size();
      if (after < input_.size() && text::equals_ci(input_.substr(p + 2, name.size()), name) &&
          (is_html_space(input_[after]) || input_[after] == '/' || input_[after] == '>')) {
        end = p;
        break;
      }
    }
    raw_text_element_.clear();
    if (end == pos_) return std::nullopt;
    Token token = text_token(std::string(input_.substr(pos_, end - pos_)));
    pos_ = end;
    return token;
  }

  std::string_view input_;
  std::size_t pos_ = 0;
  std::string raw_text_element_;  // "script" or "style" while inside one
};

// ---------------------------------------------------------------------------------------------
// The allow-list

bool is_allowed_url(std::string_view value, bool image_source) {
  const std::string_view url = value.substr(skip_rule_space(value, 0));
  for (std::string_view prefix : {"https://", "http://", "mailto:", "#", "/"})
    if (text::starts_with_ci(url, prefix)) return true;
  return image_source && text::starts_with_ci(url, "data:image/");
}

// "javascript:", or "expression" or "url" followed by optional white space and "(", in any
// letter case.
bool is_unsafe_style(std::string_view style) {
  for (std::size_t i = 0; i < style.size(); ++i) {
    const std::string_view rest = style.substr(i);
    if (text::starts_with_ci(rest, "javascript:")) return true;
    for (std::string_view call : {"expression", "url"}) {
      if (!text::starts_with_ci(rest, call)) continue;
      std::size_t p = skip_rule_space(style, i + call.size());
      if (p < style.size() && style[p] == '(') return true;
    }
  }
  return false;
}

bool keep_attribute(const Attribute& attribute) {
  const std::string& name = attribute.name;
  if (!contains(kAllowedAttributes, name) || name.starts_with("on")) return false;
  if (name == "href" || name == "src") return is_allowed_url(attribute.value, name == "src");
  if (name == "style") return !is_unsafe_style(attribute.value);
  return true;
}

// Applies the allow-list to the token stream. Blocked elements share one depth counter: a
// blocked region ends at the end tag that brings it back to 0, whichever element that is.
class EmailHtmlFilter {
 public:
  void feed(const Token& token) {
    switch (token.kind) {
      case Token::Kind::kStartTag:
        start_tag(token);
        if (token.self_closing) end_tag(token.name);
        break;
      case Token::Kind::kEndTag:
        end_tag(token.name);
        break;
      case Token::Kind::kText:
        if (blocked_depth_ == 0 && !token.text.empty()) add(text::escape_markup(token.text));
        break;
    }
  }

  std::string result() const {
    std::size_t size = 0;
    for (const std::string& piece : pieces_) size += piece.size();
    std::string out;
    out.reserve(size);
    for (const std::string& piece : pieces_) out += piece;
    return out;
  }

 private:
  void start_tag(const Token& tag) {
    if (is_contentless_blocked(tag.name)) return;
    if (contains(kBlockedElements, tag.name)) {
      ++blocked_depth_;
      return;
    }
    if (blocked_depth_ > 0 || !contains(kAllowedElements, tag.name)) return;
    std::string piece = "<" + tag.name;
    for (const Attribute& attribute : tag.attributes) {
      if (!keep_attribute(attribute)) continue;
      piece += ' ';
      piece += attribute.name;
      piece += "=\"";
      piece += text::html_escape(attribute.value);
      piece += '"';
    }
    piece += contains(kVoidElements, tag.name) ? " />" : ">";
    add(std::move(piece));
  }

  void end_tag(const std::string& name) {
    if (is_contentless_blocked(name)) return;
    if (contains(kBlockedElements, name)) {
      if (blocked_depth_ > 0) --blocked_depth_;
      return;
    }
    if (blocked_depth_ == 0 && contains(kAllowedElements, name) && !contains(kVoidElements, name))
      add("</" + name + ">");
  }

  void add(std::string piece) { pieces_.push_back(std::move(piece)); }

  std::vector<std::string> pieces_;
  std::size_t blocked_depth_ = 0;
};

std::string sanitize(std::string_view html) {
  Tokenizer tokenizer(html);
  EmailHtmlFilter filter;
  while (std::optional<Token> token = tokenizer.next()) filter.feed(*token);
  return filter.result();
}

}  // namespace

std::string sanitize_email_html(std::string_view value) noexcept {
  try {
    return sanitize(value);
  } catch (...) {
    try {
      log::error("Email HTML sanitization failed", std::current_exception());
    } catch (...) {
      // Logging must not turn a handled failure into a crash.
    }
    try {
      return text::html_escape(value);
    } catch (...) {
      return {};  // out of memory even for the escaped copy
    }
  }
}

std::string sanitize_email_html(const std::optional<std::string>& value) noexcept {
  return value ? sanitize_email_html(std::string_view(*value)) : std::string();
}

}  // namespace velorin::access
