// Runs the e-mail HTML sanitizer on arbitrary bytes and aborts when the output could be active:
// the output is read back as a browser would and must consist only of escaped text and the
// allowed tags with quoted, allowed attributes. Cleaning the output again must not change it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "access/sanitizer.h"

namespace {

using velorin::access::kAllowedAttributes;
using velorin::access::kAllowedElements;


[[noreturn]] void finding(std::string_view what, std::string_view output) {
  std::fprintf(stderr, "sanitizer_fuzz: %.*s\noutput: %.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(output.size()), output.data());
  std::abort();
}

bool one_of(std::string_view name, const auto& set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool contains_ci(std::string_view haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [](char a, char b) { return lower(a) == lower(b); }) != haystack.end();
}

// Reads the output: "&" may only start one of our own escapes, and "<" only one of our tags.
class OutputChecker {
 public:
  explicit OutputChecker(std::string_view out) : out_(out) {}

  void run() {
    for (const char* active : {"<script", "<iframe", "<object", "<embed", "<svg", "<math", "<style",
                               "<form", "<input", "<button", "<textarea", "<select"})
      if (contains_ci(out_, active)) fail(std::string("active element ") + active);
    while (pos_ < out_.size()) {
      const char c = out_[pos_];
      if (c == '<') {
        tag();
      } else if (c == '&') {
        escape(false);
      } else if (c == '>') {
        fail("bare > in text");
      } else {
        ++pos_;
      }
    }
  }

 private:
  [[noreturn]] void fail(std::string_view what) const { finding(what, out_); }

  bool at(std::string_view s) const { return out_.substr(pos_).starts_with(s); }

  void expect(std::string_view s) {
    if (!at(s)) fail(std::string("expected ") + std::string(s));
    pos_ += s.size();
  }

  // One of the escapes the sanitizer writes; returns the character it stands for.
  char escape(bool in_attribute) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> kEscapes = {
        {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#x27;", '\''}}};
    for (size_t i = 0; i < (in_attribute ? 5u : 3u); ++i) {
      if (at(kEscapes[i].first)) {
        pos_ += kEscapes[i].first.size();
        return kEscapes[i].second;
      }
    }
    fail("live character reference");
  }

  std::string_view name() {
    const size_t start = pos_;
    while (pos_ < out_.size() &&
           ((out_[pos_] >= 'a' && out_[pos_] <= 'z') || (out_[pos_] >= '0' && out_[pos_] <= '9')))
      ++pos_;
    return out_.substr(start, pos_ - start);
  }

  void tag() {
    ++pos_;
    const bool end_tag = at("/");
    if (end_tag) ++pos_;
    const std::string_view element = name();
    if (!one_of(element, kAllowedElements)) fail("element not allowed: " + std::string(element));
    const bool is_void = element == "br" || element == "hr" || element == "img";
    if (end_tag) {
      if (is_void) fail("end tag of a void element");
      expect(">");
      return;
    }
    while (!at(">") && !at(" />")) attribute();
    if (at(" />") != is_void) fail("void elements, and only they, are self-closed");
    pos_ += is_void ? 3 : 1;
  }

  void attribute() {
    expect(" ");
    const std::string_view attribute = name();
    if (attribute.starts_with("on")) fail("event handler attribute");
    if (!one_of(attribute, kAllowedAttributes))
      fail("attribute not allowed: " + std::string(attribute));
    expect("=\"");
    std::string value;
    while (!at("\"")) {
      if (pos_ >= out_.size()) fail("unterminated attribute value");
      const char c = out_[pos_];
      if (c == '<' || c == '>' || c == '\'') fail("unescaped character in attribute value");
      if (c == '&') {
        value += escape(true);
      } else {
        value += c;
        ++pos_;
      }
    }
    ++pos_;
    if (attribute == "href" || attribute == "src") check_url(value, attribute == "src");
    if (attribute == "style") check_style(value);
  }

  // As a URL parser reads it: outer C0 controls and blanks go, tabs and line breaks vanish.
  void check_url(std::string_view value, bool image_source) const {
    std::string url;
    size_t start = 0;
    while (start < value.size() && static_cast<unsigned char>(value[start]) <= 0x20) ++start;
    for (char c : value.substr(start))
      if (c != '\t' && c != '\n' && c != '\r') url += lower(c);
    for (std::string_view scheme : {"javascript:", "vbscript:", "data:"}) {
      if (!url.starts_with(scheme)) continue;
      if (image_source && url.starts_with("data:image/")) continue;
      fail("dangerous URL " + std::string(value));
    }
  }

  // No script URL, and no url(...) or expression(...) call, blanks before the parenthesis allowed.
  void check_style(std::string_view value) const {
    std::string style;
    for (char c : value) style += lower(c);
    if (style.find("javascript:") != std::string::npos) fail("dangerous style " + style);
    for (std::string_view call : {"url", "expression"}) {
      for (size_t at = style.find(call); at != std::string::npos; at = style.find(call, at + 1)) {
        size_t p = at + call.size();
        while (p < style.size() &&
               std::string_view(" \t\n\r\f\v").find(style[p]) != std::string_view::npos)
          ++p;
        if (p < style.size() && style[p] == '(') fail("dangerous style " + style);
      }
    }
  }

  std::string_view out_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string out = velorin::access::sanitize_email_html(input);
  OutputChecker(out).run();
  if (velorin::access::sanitize_email_html(out) != out) finding("cleaning again changed it", out);
  return 0;
}
