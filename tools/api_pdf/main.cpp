// api_pdf: typesets the Markdown of docs/api.md into the A4 PDF that the server ships as
// static/docs/ZERITH_API_Documentation_v0_4_0.pdf.  Usage: api_pdf INPUT.md OUTPUT.pdf
//
// Markdown subset understood:
//   - an optional front matter block ("---", "key: value" lines, "---") with the keys product,
//     title, subtitle, version, date, abstract (title page), numbering and toc (true/false);
//   - headings "#" to "###" (deeper ones count as "###"); "#" starts a new page;
//   - paragraphs (a line ending in two spaces or "\" breaks the line); a paragraph ending in a
//     colon is kept on the page of the block it introduces;
//   - bullet ("-", "*", "+") and numbered ("1." or "1)") lists, nested by indentation;
//   - fenced code blocks (``` or ~~~); the info string "endpoint" turns a block of
//     "METHOD /path" lines into an endpoint banner;
//   - block quotes, drawn as note boxes; horizontal rules ("---");
//   - pipe tables with an alignment row; cells wrap;
//   - inline `code`, **bold** and *italic*, with backslash escapes.
//
// Single-threaded command-line program: every Pango and cairo object lives on the main thread.

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace api_pdf {

// ----------------------------------------------------------------------------------------------
// Text helpers

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Trim(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  return std::string(s.substr(begin, end - begin));
}

bool IsBlank(std::string_view s) { return Trim(s).empty(); }

int Indent(std::string_view s) {
  int n = 0;
  while (n < static_cast<int>(s.size()) && s[n] == ' ') ++n;
  return n;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string EscapeMarkup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Tabs become spaces up to the next multiple of four columns, so indentation is measurable.
std::string ExpandTabs(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == '\t') {
      out.append(4 - out.size() % 4, ' ');
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\n') {
      if (!current.empty() && current.back() == '\r') current.pop_back();
      lines.push_back(ExpandTabs(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(ExpandTabs(current));
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot open " + path);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw InputError("cannot read " + path);
  std::string text = buffer.str();
  const char* end = nullptr;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) {
    throw InputError(path + " is not valid UTF-8 (byte offset " +
                     std::to_string(end - text.data()) + ")");
  }
  return text;
}

// ----------------------------------------------------------------------------------------------
// Document model and Markdown parser

enum class Align { kLeft, kCenter, kRight };
enum class BlockKind { kHeading, kParagraph, kList, kCode, kTable, kQuote, kRule };

struct ListItem {
  int depth = 0;
  bool ordered = false;
  int number = 0;
  std::string text;
};

struct Block {
  BlockKind kind = BlockKind::kParagraph;
  int level = 0;     // heading level
  std::string text;  // heading, paragraph or quote text; code content
  std::string info;  // code fence info string
  std::vector<ListItem> items;
  std::vector<std::string> header;
  std::vector<Align> aligns;
  std::vector<std::vector<std::string>> rows;
};

Block NewBlock(BlockKind kind) {
  Block b;
  b.kind = kind;
  return b;
}

struct Meta {
  std::string product;
  std::string title = "Documentation";
  std::string subtitle;
  std::string version;
  std::string date;
  std::string abstract;
  bool numbering = true;
  bool toc = true;

  std::string FullTitle() const { return product.empty() ? title : product + " " + title; }
};

struct Document {
  Meta meta;
  std::vector<Block> blocks;
};

struct ListMarker {
  int indent = 0;
  bool ordered = false;
  int number = 0;
  size_t content = 0;  // offset of the item text in the line
};

struct FenceMarker {
  char symbol = '`';
  size_t length = 0;
  int indent = 0;
  std::string info;
};

std::optional<ListMarker> ListMarkerOf(const std::string& line) {
  ListMarker m;
  m.indent = Indent(line);
  size_t i = static_cast<size_t>(m.indent);
  if (i >= line.size()) return std::nullopt;
  if (line[i] == '-' || line[i] == '*' || line[i] == '+') {
    if (i + 1 >= line.size() || line[i + 1] != ' ') return std::nullopt;
    m.content = i + 2;
  } else {
    size_t j = i;
    while (j < line.size() && j - i < 9 && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
    if (j == i || j + 1 >= line.size() || (line[j] != '.' && line[j] != ')') || line[j + 1] != ' ')
      return std::nullopt;
    m.ordered = true;
    m.number = std::stoi(line.substr(i, j - i));
    m.content = j + 2;
  }
  while (m.content < line.size() && line[m.content] == ' ') ++m.content;
  return m;
}

std::optional<FenceMarker> FenceOf(const std::string& line) {
  FenceMarker f;
  f.indent = Indent(line);
  size_t i = static_cast<size_t>(f.indent);
  if (f.indent > 3 || i >= line.size() || (line[i] != '`' && line[i] != '~')) return std::nullopt;
  f.symbol = line[i];
  while (i < line.size() && line[i] == f.symbol) ++i;
  f.length = i - static_cast<size_t>(f.indent);
  if (f.length < 3) return std::nullopt;
  f.info = Trim(line.substr(i));
  if (f.symbol == '`' && f.info.find('`') != std::string::npos) return std::nullopt;
  return f;
}

std::optional<int> HeadingLevelOf(const std::string& line) {
  if (Indent(line) > 3) return std::nullopt;
  std::string t = Trim(line);
  size_t n = 0;
  while (n < t.size() && t[n] == '#') ++n;
  if (n == 0 || n > 6 || (n < t.size() && t[n] != ' ')) return std::nullopt;
  return static_cast<int>(n);
}

bool IsRule(const std::string& line) {
  std::string t = Trim(line);
  if (t.size() < 3 || (t[0] != '-' && t[0] != '*' && t[0] != '_')) return false;
  int count = 0;
  for (char c : t) {
    if (c == t[0]) {
      ++count;
    } else if (c != ' ') {
      return false;
    }
  }
  return count >= 3;
}

bool IsQuote(const std::string& line) { return Indent(line) <= 3 && Trim(line).rfind('>', 0) == 0; }

// Splits a table row at unescaped pipes outside code spans; escapes stay for the inline pass.
std::vector<std::string> SplitRow(const std::string& line) {
  std::string s = Trim(line);
  if (!s.empty() && s.front() == '|') s.erase(0, 1);
  if (!s.empty() && s.back() == '|' && (s.size() < 2 || s[s.size() - 2] != '\\')) s.pop_back();
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      cell += s.substr(i, 2);
      ++i;
    } else if (s[i] == '`') {
      size_t run = std::min(s.find_first_not_of('`', i), s.size()) - i;
      size_t close = s.find(std::string(run, '`'), i + run);
      size_t end = close == std::string::npos ? i + run : close + run;
      cell += s.substr(i, end - i);
      i = end - 1;
    } else if (s[i] == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += s[i];
    }
  }
  cells.push_back(Trim(cell));
  return cells;
}

std::optional<std::vector<Align>> TableSeparatorOf(const std::string& line) {
  if (line.find('|') == std::string::npos && line.find('-') == std::string::npos)
    return std::nullopt;
  std::vector<Align> aligns;
  for (const std::string& cell : SplitRow(line)) {
    if (cell.empty() || cell.find('-') == std::string::npos) return std::nullopt;
    if (cell.find_first_not_of(":-") != std::string::npos) return std::nullopt;
    bool left = cell.front() == ':';
    bool right = cell.back() == ':';
    aligns.push_back(left && right ? Align::kCenter : right ? Align::kRight : Align::kLeft);
  }
  return aligns;
}

class MarkdownParser {
 public:
  explicit MarkdownParser(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  Document Parse() {
    Document doc;
    ParseFrontMatter(&doc.meta);
    while (pos_ < lines_.size()) {
      if (IsBlank(lines_[pos_])) {
        ++pos_;
      } else {
        doc.blocks.push_back(ParseBlock());
      }
    }
    return doc;
  }

 private:
  std::string Where(size_t index) const { return "line " + std::to_string(index + 1) + ": "; }

  bool IsTableStart(size_t index) const {
    return lines_[index].find('|') != std::string::npos && index + 1 < lines_.size() &&
           lines_[index + 1].find('|') != std::string::npos &&
           TableSeparatorOf(lines_[index + 1]).has_value();
  }

  // Whether the line opens a block other than a paragraph (and so ends a paragraph).
  bool StartsBlock(size_t index) const {
    const std::string& line = lines_[index];
    return HeadingLevelOf(line) || FenceOf(line) || IsRule(line) || IsQuote(line) ||
           (ListMarkerOf(line) && Indent(line) <= 3) || IsTableStart(index);
  }

  Block ParseBlock() {
    const std::string& line = lines_[pos_];
    if (HeadingLevelOf(line)) return ParseHeading();
    if (FenceOf(line)) return ParseFence();
    if (IsRule(line)) {
      ++pos_;
      return NewBlock(BlockKind::kRule);
    }
    if (IsQuote(line)) return ParseQuote();
    if (ListMarkerOf(line) && Indent(line) <= 3) return ParseList();
    if (IsTableStart(pos_)) return ParseTable();
    return ParseParagraph();
  }

  void ParseFrontMatter(Meta* meta) {
    if (lines_.empty() || Trim(lines_[0]) != "---") return;
    size_t i = 1;
    for (; i < lines_.size() && Trim(lines_[i]) != "---"; ++i) {
      if (IsBlank(lines_[i])) continue;
      size_t colon = lines_[i].find(':');
      if (colon == std::string::npos)
        throw InputError(Where(i) + "front matter expects key: value");
      SetMeta(meta, Lower(Trim(lines_[i].substr(0, colon))), Trim(lines_[i].substr(colon + 1)), i);
    }
    if (i >= lines_.size()) throw InputError(Where(0) + "front matter is never closed by ---");
    pos_ = i + 1;
  }

  void SetMeta(Meta* meta, const std::string& key, const std::string& value, size_t index) {
    auto flag = [&]() {
      std::string v = Lower(value);
      if (v != "true" && v != "false")
        throw InputError(Where(index) + key + " must be true or false");
      return v == "true";
    };
    if (key == "product")
      meta->product = value;
    else if (key == "title")
      meta->title = value;
    else if (key == "subtitle")
      meta->subtitle = value;
    else if (key == "version")
      meta->version = value;
    else if (key == "date")
      meta->date = value;
    else if (key == "abstract")
      meta->abstract = value;
    else if (key == "numbering")
      meta->numbering = flag();
    else if (key == "toc")
      meta->toc = flag();
    else
      throw InputError(Where(index) + "unknown front matter key '" + key +
                       "' (known: product, title, subtitle, version, date, abstract, numbering, "
                       "toc)");
  }

  Block ParseHeading() {
    std::string t = Trim(lines_[pos_++]);
    Block b = NewBlock(BlockKind::kHeading);
    size_t n = t.find_first_not_of('#');
    b.level = std::min<int>(3, static_cast<int>(n == std::string::npos ? t.size() : n));
    std::string text = n == std::string::npos ? "" : Trim(t.substr(n));
    size_t closing = text.find_last_not_of('#');
    if (closing != std::string::npos && closing + 1 < text.size() && text[closing] == ' ')
      text = Trim(text.substr(0, closing));
    b.text = text;
    return b;
  }

  Block ParseFence() {
    size_t open = pos_;
    FenceMarker fence = *FenceOf(lines_[pos_++]);
    Block b = NewBlock(BlockKind::kCode);
    b.info = Lower(fence.info);
    for (; pos_ < lines_.size(); ++pos_) {
      std::string t = Trim(lines_[pos_]);
      if (t.size() >= fence.length && t.find_first_not_of(fence.symbol) == std::string::npos) {
        ++pos_;
        if (!b.text.empty()) b.text.pop_back();  // the last line's newline
        return b;
      }
      std::string line = lines_[pos_];
      line.erase(0, std::min<size_t>(static_cast<size_t>(fence.indent), Indent(line)));
      b.text += line + "\n";
    }
    throw InputError(Where(open) + "code fence is never closed");
  }

  Block ParseQuote() {
    Block b = NewBlock(BlockKind::kQuote);
    std::string text;
    for (; pos_ < lines_.size() && IsQuote(lines_[pos_]); ++pos_) {
      std::string t = Trim(lines_[pos_]).substr(1);
      if (!t.empty() && t[0] == ' ') t.erase(0, 1);
      AppendParagraphLine(&text, t);
    }
    b.text = Trim(text);
    return b;
  }

  // Joins source lines the way Markdown does: a soft break is a space, a line ending in two
  // spaces or a backslash is a hard break, and a blank line inside a note separates paragraphs.
  static void AppendParagraphLine(std::string* text, const std::string& raw) {
    if (IsBlank(raw)) {
      if (!text->empty()) *text += "\n\n";
      return;
    }
    if (!text->empty() && text->back() != '\n') *text += ' ';
    std::string line = raw;
    bool hard = line.size() >= 2 && line.ends_with("  ");
    std::string t = Trim(line);
    if (t.ends_with("\\") && !t.ends_with("\\\\")) {
      t.pop_back();
      hard = true;
      t = Trim(t);
    }
    *text += t;
    if (hard) *text += '\n';
  }

  Block ParseParagraph() {
    Block b = NewBlock(BlockKind::kParagraph);
    std::string text;
    AppendParagraphLine(&text, lines_[pos_++]);
    while (pos_ < lines_.size() && !IsBlank(lines_[pos_]) && !StartsBlock(pos_)) {
      AppendParagraphLine(&text, lines_[pos_++]);
    }
    b.text = Trim(text);
    return b;
  }

  Block ParseList() {
    Block b = NewBlock(BlockKind::kList);
    std::vector<int> indents;
    bool after_blank = false;
    while (pos_ < lines_.size()) {
      const std::string& line = lines_[pos_];
      if (IsBlank(line)) {
        size_t next = pos_;
        while (next < lines_.size() && IsBlank(lines_[next])) ++next;
        if (next >= lines_.size() || !ListMarkerOf(lines_[next])) break;
        pos_ = next;
        after_blank = true;
        continue;
      }
      if (std::optional<ListMarker> m = ListMarkerOf(line)) {
        b.items.push_back(NewItem(*m, line, &indents));
        after_blank = false;
        ++pos_;
        continue;
      }
      bool continues =
          Indent(line) >= 2 ? !FenceOf(Trim(line)) : !after_blank && !StartsBlock(pos_);
      if (!continues || b.items.empty()) break;
      b.items.back().text += " " + Trim(line);
      ++pos_;
    }
    return b;
  }

  static ListItem NewItem(const ListMarker& m, const std::string& line, std::vector<int>* indents) {
    if (indents->empty() || m.indent > indents->back()) {
      indents->push_back(m.indent);
    } else {
      while (indents->size() > 1 && m.indent < indents->back()) indents->pop_back();
    }
    ListItem item;
    item.depth = std::min<int>(3, static_cast<int>(indents->size()) - 1);
    item.ordered = m.ordered;
    item.number = m.number;
    item.text = Trim(line.substr(std::min(m.content, line.size())));
    return item;
  }

  Block ParseTable() {
    Block b = NewBlock(BlockKind::kTable);
    b.header = SplitRow(lines_[pos_]);
    b.aligns = *TableSeparatorOf(lines_[pos_ + 1]);
    b.aligns.resize(b.header.size(), Align::kLeft);
    pos_ += 2;
    while (pos_ < lines_.size() && !IsBlank(lines_[pos_]) &&
           lines_[pos_].find('|') != std::string::npos) {
      std::vector<std::string> row = SplitRow(lines_[pos_++]);
      row.resize(b.header.size());
      b.rows.push_back(std::move(row));
    }
    return b;
  }

  std::vector<std::string> lines_;
  size_t pos_ = 0;
};

// ----------------------------------------------------------------------------------------------
// Inline Markdown to Pango markup

class InlineConverter {
 public:
  // `size` is the point size of the surrounding text; code spans are set slightly smaller.
  explicit InlineConverter(double size) : code_size_(static_cast<int>(size * 0.9 * 1024)) {}

  std::string Markup(std::string_view text) const { return Convert(text, true); }
  std::string Plain(std::string_view text) const { return Convert(text, false); }

 private:
  // End (one past the closing run) of the code span opening at `start`, or npos when unclosed.
  static size_t CodeSpanEnd(std::string_view text, size_t start, size_t* run_length) {
    size_t run = 0;
    while (start + run < text.size() && text[start + run] == '`') ++run;
    *run_length = run;
    for (size_t k = start + run; k < text.size();) {
      if (text[k] != '`') {
        ++k;
        continue;
      }
      size_t close = 0;
      while (k + close < text.size() && text[k + close] == '`') ++close;
      if (close == run) return k + close;
      k += close;
    }
    return std::string_view::npos;
  }

  // Position of the closing delimiter, skipping escapes and code spans.
  static size_t FindClosing(std::string_view text, size_t from, std::string_view delim) {
    for (size_t k = from; k < text.size();) {
      if (text[k] == '\\') {
        k += 2;
      } else if (text[k] == '`') {
        size_t run = 0;
        size_t end = CodeSpanEnd(text, k, &run);
        k = end == std::string_view::npos ? k + run : end;
      } else if (text.substr(k, delim.size()) == delim) {
        bool single_star = delim == "*";
        if (!single_star || (k + 1 >= text.size() || text[k + 1] != '*')) return k;
        k += 2;
      } else {
        ++k;
      }
    }
    return std::string_view::npos;
  }

  std::string CodeSpan(std::string_view content, bool markup) const {
    std::string c(content);
    if (c.size() >= 2 && c.front() == ' ' && c.back() == ' ' && !IsBlank(c))
      c = c.substr(1, c.size() - 2);
    if (!markup) return c;
    return "<span font_family=\"DejaVu Sans Mono\" size=\"" + std::to_string(code_size_) +
           "\" foreground=\"#1B3A5C\" background=\"#EDF1F6\">" + EscapeMarkup(c) + "</span>";
  }

  std::string Convert(std::string_view text, bool markup) const {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '\\' && i + 1 < text.size() &&
          std::ispunct(static_cast<unsigned char>(text[i + 1]))) {
        out += markup ? EscapeMarkup(text.substr(i + 1, 1)) : std::string(1, text[i + 1]);
        i += 2;
      } else if (c == '`') {
        size_t run = 0;
        size_t end = CodeSpanEnd(text, i, &run);
        if (end == std::string_view::npos) {
          out += std::string(run, '`');
          i += run;
        } else {
          out += CodeSpan(text.substr(i + run, end - i - 2 * run), markup);
          i = end;
        }
      } else if (text.substr(i, 2) == "**") {
        i = Emphasis(text, i, "**", "b", markup, &out);
      } else if (c == '*' && i + 1 < text.size() && text[i + 1] != ' ') {
        i = Emphasis(text, i, "*", "i", markup, &out);
      } else {
        out += markup ? EscapeMarkup(text.substr(i, 1)) : std::string(1, c);
        ++i;
      }
    }
    return out;
  }

  // Converts an emphasis run starting at `i`; an unclosed delimiter stays literal.
  size_t Emphasis(std::string_view text, size_t i, std::string_view delim, const char* tag,
                  bool markup, std::string* out) const {
    size_t inner = i + delim.size();
    size_t close = FindClosing(text, inner, delim);
    if (close == std::string_view::npos || close == inner) {
      *out += delim;
      return inner;
    }
    std::string body = Convert(text.substr(inner, close - inner), markup);
    *out += markup ? "<" + std::string(tag) + ">" + body + "</" + tag + ">" : body;
    return close + delim.size();
  }

  int code_size_;
};

// ----------------------------------------------------------------------------------------------
// Page geometry, colours and type styles

struct Rgb {
  double r, g, b;
};

constexpr Rgb Hex(unsigned v) {
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

constexpr double kPageWidth = 595.276;  // A4 in points
constexpr double kPageHeight = 841.89;
constexpr double kLeft = 62;
constexpr double kRight = kPageWidth - 62;
constexpr double kBodyWidth = kRight - kLeft;
constexpr double kBodyTop = 80;
constexpr double kBodyBottom = kPageHeight - 70;
constexpr double kBodyHeight = kBodyBottom - kBodyTop;

constexpr Rgb kText = Hex(0x1F2328);
constexpr Rgb kMuted = Hex(0x5B6573);
constexpr Rgb kNavy = Hex(0x12355B);
constexpr Rgb kAccent = Hex(0x2F6DB5);
constexpr Rgb kRuleColor = Hex(0xD0D7DE);
constexpr Rgb kTableRule = Hex(0x8DA2B8);
constexpr Rgb kCodeBackground = Hex(0xF4F6F9);
constexpr Rgb kCodeBar = Hex(0xA9BCD2);
constexpr Rgb kTableHead = Hex(0xE7EDF4);
constexpr Rgb kZebra = Hex(0xF8FAFC);
constexpr Rgb kNoteBackground = Hex(0xEEF5FC);
constexpr Rgb kWhite = Hex(0xFFFFFF);

constexpr const char* kSans = "DejaVu Sans";
constexpr const char* kMono = "DejaVu Sans Mono";

struct TextStyle {
  const char* family;
  double size;
  bool bold;
  double line_spacing;
  Rgb color;
};

constexpr TextStyle kBodyStyle{kSans, 9.0, false, 1.42, kText};
constexpr TextStyle kH1Style{kSans, 19.0, true, 1.15, kNavy};
constexpr TextStyle kH2Style{kSans, 13.0, true, 1.2, kNavy};
constexpr TextStyle kH3Style{kSans, 10.5, true, 1.25, kText};
constexpr TextStyle kTableStyle{kSans, 8.1, false, 1.3, kText};
constexpr TextStyle kCodeStyle{kMono, 7.7, false, 1.3, kText};
constexpr TextStyle kSmallStyle{kSans, 7.4, false, 1.2, kMuted};

// ----------------------------------------------------------------------------------------------
// Pango layouts

using LayoutPtr = std::shared_ptr<PangoLayout>;

struct LineBox {
  int index;
  double top;  // relative to the layout's top
  double height;
  double baseline;  // relative to the line's top
  double x;         // the line's offset inside the layout (alignment)
  double width;
};

double ToPoints(int pango_units) { return static_cast<double>(pango_units) / PANGO_SCALE; }
int ToPango(double points) { return static_cast<int>(std::lround(points * PANGO_SCALE)); }

std::vector<LineBox> LineBoxes(PangoLayout* layout) {
  std::vector<LineBox> boxes;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  int index = 0;
  do {
    int y0 = 0;
    int y1 = 0;
    pango_layout_iter_get_line_yrange(it, &y0, &y1);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    int baseline = pango_layout_iter_get_baseline(it);
    boxes.push_back({index++, ToPoints(y0), ToPoints(y1 - y0), ToPoints(baseline - y0),
                     ToPoints(logical.x), ToPoints(logical.width)});
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return boxes;
}

double LayoutHeight(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return ToPoints(logical.height);
}

double LayoutWidth(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return ToPoints(logical.width);
}

// Creates the layouts of the document on one Pango context at 72 dpi, so that a point of type
// is a point of the PDF page.
class Typesetter {
 public:
  explicit Typesetter(cairo_t* cr) : context_(pango_cairo_create_context(cr), g_object_unref) {
    pango_cairo_context_set_resolution(context_.get(), 72.0);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context_.get(), options);
    cairo_font_options_destroy(options);
  }

  // Fails when a family the document is set in is not installed (fontconfig would substitute).
  void RequireFont(const char* family) const {
    PangoFontDescription* wanted = pango_font_description_from_string(family);
    PangoFont* font = pango_context_load_font(context_.get(), wanted);
    pango_font_description_free(wanted);
    std::string got;
    if (font != nullptr) {
      PangoFontDescription* described = pango_font_describe(font);
      const char* name = pango_font_description_get_family(described);
      got = name ? name : "";
      pango_font_description_free(described);
      g_object_unref(font);
    }
    if (Lower(got) != Lower(family)) {
      throw InputError(std::string("font family '") + family +
                       "' is not installed (Debian package fonts-dejavu-core)");
    }
  }

  LayoutPtr Markup(const std::string& markup, const TextStyle& style, double width,
                   PangoWrapMode wrap = PANGO_WRAP_WORD_CHAR,
                   PangoAlignment align = PANGO_ALIGN_LEFT) const {
    GError* error = nullptr;
    if (!pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, &error)) {
      std::string message = error ? error->message : "invalid markup";
      g_clear_error(&error);
      throw InputError("cannot typeset \"" + markup.substr(0, 120) + "\": " + message);
    }
    LayoutPtr layout = NewLayout(style, width, wrap, align);
    pango_layout_set_markup(layout.get(), markup.c_str(), -1);
    DisableHyphens(layout.get());
    return layout;
  }

  LayoutPtr Plain(const std::string& text, const TextStyle& style, double width,
                  PangoWrapMode wrap = PANGO_WRAP_CHAR) const {
    LayoutPtr layout = NewLayout(style, width, wrap, PANGO_ALIGN_LEFT);
    pango_layout_set_text(layout.get(), text.c_str(), -1);
    DisableHyphens(layout.get());
    return layout;
  }

 private:
  LayoutPtr NewLayout(const TextStyle& style, double width, PangoWrapMode wrap,
                      PangoAlignment align) const {
    LayoutPtr layout(pango_layout_new(context_.get()), g_object_unref);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, style.family);
    pango_font_description_set_size(font, ToPango(style.size));
    pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    if (width > 0) pango_layout_set_width(layout.get(), ToPango(width));
    pango_layout_set_wrap(layout.get(), wrap);
    pango_layout_set_alignment(layout.get(), align);
    pango_layout_set_line_spacing(layout.get(), static_cast<float>(style.line_spacing));
    return layout;
  }

  // A hyphen inserted into an identifier or error code would change what a reader copies.
  static void DisableHyphens(PangoLayout* layout) {
    PangoAttrList* current = pango_layout_get_attributes(layout);
    PangoAttrList* list = current ? pango_attr_list_copy(current) : pango_attr_list_new();
    pango_attr_list_insert(list, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout, list);
    pango_attr_list_unref(list);
  }

  std::unique_ptr<PangoContext, void (*)(void*)> context_;
};

// ----------------------------------------------------------------------------------------------
// Slices: the vertical pieces that the paginator places. Coordinates of drawing operations are
// page x and y relative to the slice's top.

struct TextOp {
  LayoutPtr layout;
  int line;
  double x;         // left edge of the layout
  double baseline;  // relative to the slice top
  double line_x;    // alignment offset of the line inside the layout
  Rgb color;
};

struct RectOp {
  double x, y, w, h;
  Rgb color;
};

struct LineOp {
  double x1, y1, x2, y2, width;
  Rgb color;
};

struct DotsOp {
  double x1, x2, y;
};

struct LinkOp {
  double x, y, w, h;
  int page;  // 1-based target page
  double target_y;
};

using Op = std::variant<TextOp, RectOp, LineOp, DotsOp, LinkOp>;

struct Slice {
  double height = 0;
  double space_before = 0;         // dropped at the top of a page
  bool break_before = true;        // may a page break fall right before this slice?
  bool page_break_before = false;  // starts a new page
  std::vector<Op> ops;
  std::shared_ptr<const Slice> repeat_header;  // table header repeated after a page break
  int anchor = -1;                             // heading index
};

struct Heading {
  int level;
  std::string number;
  std::string title;  // plain text
  std::string markup;
};

void AddLine(Slice* slice, const LayoutPtr& layout, const LineBox& box, double x, double top,
             Rgb color) {
  slice->ops.push_back(TextOp{layout, box.index, x, top + box.baseline, box.x, color});
}

// ----------------------------------------------------------------------------------------------
// Flow builder: turns blocks into slices.

class FlowBuilder {
 public:
  FlowBuilder(const Typesetter& ts, bool numbering, std::vector<Heading>* headings)
      : ts_(ts), numbering_(numbering), headings_(headings) {}

  void Add(const Block& b) {
    switch (b.kind) {
      case BlockKind::kHeading:
        AddHeading(b);
        break;
      case BlockKind::kParagraph:
        AddParagraph(b.text);
        break;
      case BlockKind::kList:
        AddList(b);
        break;
      case BlockKind::kCode:
        if (b.info == "endpoint") {
          AddEndpoint(b);
        } else {
          AddCode(b);
        }
        break;
      case BlockKind::kTable:
        AddTable(b);
        break;
      case BlockKind::kQuote:
        AddQuote(b);
        break;
      case BlockKind::kRule:
        AddRule();
        break;
    }
  }

  std::vector<Slice> Take() { return std::move(slices_); }

 private:
  using Decorate = std::function<void(Slice*, bool first, bool last)>;

  double BlockSpace(double normal) {
    double space = space_override_.value_or(normal);
    space_override_.reset();
    return space;
  }

  void Push(Slice slice) {
    if (glue_next_) slice.break_before = false;
    glue_next_ = false;
    slices_.push_back(std::move(slice));
  }

  // One slice per line, so that a block can continue on the next page; no page break leaves a
  // single line of a block alone at the bottom or the top of a page, and a block of at most
  // `keep_whole` lines is not broken at all.
  void PushLines(const LayoutPtr& layout, double x, Rgb color, double space, double pad_top,
                 double pad_bottom, const Decorate& decorate, size_t keep_whole = 3) {
    std::vector<LineBox> boxes = LineBoxes(layout.get());
    size_t n = boxes.size();
    for (size_t i = 0; i < n; ++i) {
      bool first = i == 0;
      bool last = i + 1 == n;
      Slice s;
      s.space_before = first ? space : 0;
      s.break_before = first || (n > keep_whole && i >= 2 && i + 1 < n);
      double top = first ? pad_top : 0;
      s.height = top + boxes[i].height + (last ? pad_bottom : 0);
      if (decorate) decorate(&s, first, last);
      AddLine(&s, layout, boxes[i], x, top, color);
      Push(std::move(s));
    }
  }

  std::string NextNumber(int level) {
    if (level == 1) {
      ++chapter_;
      section_ = 0;
      return std::to_string(chapter_);
    }
    if (level == 2) return std::to_string(chapter_) + "." + std::to_string(++section_);
    return "";
  }

  void AddHeading(const Block& b) {
    static constexpr TextStyle kStyles[] = {kH1Style, kH2Style, kH3Style};
    const TextStyle& style = kStyles[b.level - 1];
    InlineConverter inline_text(style.size);
    std::string number = numbering_ ? NextNumber(b.level) : "";
    std::string markup = inline_text.Markup(b.text);
    std::string shown = markup;
    if (!number.empty()) {
      const char* tint = b.level == 1 ? "#2F6DB5" : "#5B7DA6";
      shown = "<span foreground=\"" + std::string(tint) + "\">" + number + "</span>   " + markup;
    }
    LayoutPtr layout = ts_.Markup(shown, style, kBodyWidth, PANGO_WRAP_WORD);
    Slice s;
    s.page_break_before = b.level == 1;
    s.space_before = b.level == 1 ? 0 : b.level == 2 ? 17 : 12;
    for (const LineBox& box : LineBoxes(layout.get()))
      AddLine(&s, layout, box, kLeft, box.top, style.color);
    s.height = LayoutHeight(layout.get());
    if (b.level == 1) {
      s.height += 9;
      s.ops.push_back(LineOp{kLeft, s.height - 3, kRight, s.height - 3, 1.4, kAccent});
    }
    s.anchor = static_cast<int>(headings_->size());
    headings_->push_back({b.level, number, inline_text.Plain(b.text), markup});
    Push(std::move(s));
    glue_next_ = true;
    space_override_ = b.level == 1 ? 14 : b.level == 2 ? 6 : 4;
  }

  void AddParagraph(const std::string& text) {
    InlineConverter inline_text(kBodyStyle.size);
    LayoutPtr layout = ts_.Markup(inline_text.Markup(text), kBodyStyle, kBodyWidth);
    PushLines(layout, kLeft, kBodyStyle.color, BlockSpace(7), 0, 0, nullptr);
    // "Errors:" and the like introduce the next block; keep them on its page.
    if (text.ends_with(':')) glue_next_ = true;
  }

  void AddQuote(const Block& b) {
    constexpr double kPad = 7;
    constexpr double kBar = 3;
    InlineConverter inline_text(kBodyStyle.size);
    double width = kBodyWidth - kBar - 2 * kPad - 2;
    LayoutPtr layout = ts_.Markup(inline_text.Markup(b.text), kBodyStyle, width);
    Decorate box = [](Slice* s, bool, bool) {
      s->ops.push_back(RectOp{kLeft, 0, kBodyWidth, s->height, kNoteBackground});
      s->ops.push_back(RectOp{kLeft, 0, kBar, s->height, kAccent});
    };
    PushLines(layout, kLeft + kBar + kPad + 2, kText, BlockSpace(9), kPad, kPad, box);
    space_override_ = 9;
  }

  void AddList(const Block& b) {
    constexpr double kLevelIndent = 15;
    constexpr double kGutter = 13;
    static const char* kBullets[] = {"\u2022", "\u25E6", "\u25AA", "\u2013"};
    InlineConverter inline_text(kBodyStyle.size);
    double space = BlockSpace(6);
    for (const ListItem& item : b.items) {
      double text_x = kLeft + item.depth * kLevelIndent + kGutter + (item.ordered ? 4 : 0);
      LayoutPtr text = ts_.Markup(inline_text.Markup(item.text), kBodyStyle, kRight - text_x);
      std::string marker = item.ordered ? std::to_string(item.number) + "." : kBullets[item.depth];
      LayoutPtr mark = ts_.Markup(EscapeMarkup(marker), kBodyStyle, text_x - kLeft - 4,
                                  PANGO_WRAP_WORD, PANGO_ALIGN_RIGHT);
      LineBox mark_box = LineBoxes(mark.get()).front();
      Rgb mark_color = item.ordered ? kText : kAccent;
      Decorate add_marker = [&](Slice* s, bool first, bool) {
        if (first)
          s->ops.push_back(TextOp{mark, 0, kLeft, mark_box.baseline, mark_box.x, mark_color});
      };
      PushLines(text, text_x, kText, space, 0, 0, add_marker);
      space = 2.5;
    }
    space_override_.reset();
  }

  void AddCode(const Block& b) {
    constexpr double kPad = 7;
    constexpr double kBar = 2.5;
    double x = kLeft + kBar + kPad + 1;
    LayoutPtr layout = ts_.Plain(b.text, kCodeStyle, kRight - kPad - x, PANGO_WRAP_WORD_CHAR);
    // A line too long for the page continues indented, so that the wrap is visible.
    pango_layout_set_indent(layout.get(), -ToPango(2 * kCodeStyle.size * 0.6));
    Decorate box = [](Slice* s, bool, bool) {
      s->ops.insert(s->ops.begin(), RectOp{kLeft, 0, kBar, s->height, kCodeBar});
      s->ops.insert(s->ops.begin(), RectOp{kLeft, 0, kBodyWidth, s->height, kCodeBackground});
    };
    // Short examples read best in one piece.
    PushLines(layout, x, kText, BlockSpace(8), kPad, kPad, box, 16);
    space_override_ = 9;
  }

  static Rgb MethodColor(const std::string& method) {
    if (method == "GET") return Hex(0x1F7A4D);
    if (method == "POST") return Hex(0x2F6DB5);
    if (method == "PUT" || method == "PATCH") return Hex(0xB26A00);
    if (method == "DELETE") return Hex(0xB3261E);
    return kMuted;
  }

  void AddEndpoint(const Block& b) {
    std::istringstream lines(b.text);
    std::string line;
    double space = BlockSpace(8);
    bool first = true;
    while (std::getline(lines, line)) {
      if (IsBlank(line)) continue;
      std::string t = Trim(line);
      size_t gap = t.find(' ');
      std::string method = gap == std::string::npos ? t : t.substr(0, gap);
      std::string path = gap == std::string::npos ? "" : Trim(t.substr(gap));
      Slice s = EndpointSlice(method, path);
      s.space_before = first ? space : 0;
      s.break_before = first;
      Push(std::move(s));
      first = false;
    }
    glue_next_ = true;  // the description belongs with its endpoint
    space_override_ = 8;
  }

  Slice EndpointSlice(const std::string& method, const std::string& path) {
    constexpr TextStyle kBadge{kMono, 7.6, true, 1.0, kWhite};
    constexpr TextStyle kPath{kMono, 9.2, true, 1.2, kNavy};
    constexpr double kPadY = 6;
    constexpr double kBadgeHeight = 13;
    LayoutPtr badge = ts_.Plain(method, kBadge, -1, PANGO_WRAP_CHAR);
    double badge_w = std::max(44.0, LayoutWidth(badge.get()) + 10);
    double path_x = kLeft + 8 + badge_w + 8;
    LayoutPtr path_layout = ts_.Plain(path, kPath, kRight - 8 - path_x, PANGO_WRAP_CHAR);
    std::vector<LineBox> boxes = LineBoxes(path_layout.get());
    LineBox badge_box = LineBoxes(badge.get()).front();
    // Both texts are centred on the badge; a wrapped path grows downwards.
    double badge_top = kPadY + (kBadgeHeight - badge_box.height) / 2;
    double path_top = kPadY + (kBadgeHeight - boxes.front().height) / 2;
    Slice s;
    s.height =
        std::max(kPadY + kBadgeHeight, path_top + LayoutHeight(path_layout.get())) + kPadY + 2;
    s.ops.push_back(RectOp{kLeft, 0, kBodyWidth, s.height - 2, Hex(0xEEF3F9)});
    s.ops.push_back(RectOp{kLeft + 8, kPadY, badge_w, kBadgeHeight, MethodColor(method)});
    double badge_x = kLeft + 8 + (badge_w - LayoutWidth(badge.get())) / 2;
    s.ops.push_back(TextOp{badge, 0, badge_x, badge_top + badge_box.baseline, badge_box.x, kWhite});
    for (const LineBox& box : boxes)
      AddLine(&s, path_layout, box, path_x, path_top + box.top, kNavy);
    return s;
  }

  void AddRule() {
    Slice s;
    s.space_before = BlockSpace(6);
    s.height = 12;
    s.ops.push_back(LineOp{kLeft, 6, kRight, 6, 0.6, kRuleColor});
    Push(std::move(s));
  }

  // Table ------------------------------------------------------------------------------------

  struct ColumnWidths {
    std::vector<double> min;
    std::vector<double> natural;
  };

  static constexpr double kCellPadX = 5;
  static constexpr double kCellPadY = 3.6;

  std::string CellMarkup(const std::string& text, bool header) const {
    std::string markup = InlineConverter(kTableStyle.size).Markup(text);
    return header ? "<b>" + markup + "</b>" : markup;
  }

  ColumnWidths MeasureColumns(const Block& b) const {
    size_t n = b.header.size();
    ColumnWidths w{std::vector<double>(n, 0), std::vector<double>(n, 0)};
    auto measure = [&](const std::string& text, size_t col, bool header) {
      std::string markup = CellMarkup(text, header);
      LayoutPtr natural = ts_.Markup(markup, kTableStyle, -1);
      LayoutPtr narrow = ts_.Markup(markup, kTableStyle, 1, PANGO_WRAP_WORD);
      w.natural[col] = std::max(w.natural[col], LayoutWidth(natural.get()));
      w.min[col] = std::max(w.min[col], LayoutWidth(narrow.get()));
    };
    for (size_t c = 0; c < n; ++c) measure(b.header[c], c, true);
    for (const auto& row : b.rows)
      for (size_t c = 0; c < n; ++c) measure(row[c], c, false);
    // A column of long prose would otherwise claim nearly all the spare width.
    for (double& natural : w.natural) natural = std::min(natural, kBodyWidth);
    return w;
  }

  // Column widths in the manner of automatic HTML table layout: every column gets at least its
  // longest word, the rest of the width goes to the columns that want more, and a table always
  // spans the text width.
  static std::vector<double> ColumnLayout(const ColumnWidths& m) {
    size_t n = m.min.size();
    double pad = 2 * kCellPadX;
    double sum_min = 0;
    double sum_natural = 0;
    for (size_t c = 0; c < n; ++c) {
      sum_min += m.min[c] + pad;
      sum_natural += m.natural[c] + pad;
    }
    std::vector<double> widths(n);
    for (size_t c = 0; c < n; ++c) {
      double min = m.min[c] + pad;
      double natural = m.natural[c] + pad;
      if (sum_min >= kBodyWidth) {
        widths[c] = kBodyWidth * min / sum_min;
      } else if (sum_natural <= kBodyWidth) {
        widths[c] = natural + (kBodyWidth - sum_natural) * natural / sum_natural;
      } else {
        double want = sum_natural - sum_min;
        widths[c] = min + (kBodyWidth - sum_min) * (natural - min) / want;
      }
    }
    return widths;
  }

  struct Cell {
    LayoutPtr layout;
    std::vector<LineBox> boxes;
    double x;
  };

  std::vector<Cell> RowCells(const std::vector<std::string>& texts,
                             const std::vector<double>& widths, const std::vector<Align>& aligns,
                             bool header) const {
    std::vector<Cell> cells;
    double x = kLeft;
    for (size_t c = 0; c < texts.size(); ++c) {
      PangoAlignment align = aligns[c] == Align::kRight    ? PANGO_ALIGN_RIGHT
                             : aligns[c] == Align::kCenter ? PANGO_ALIGN_CENTER
                                                           : PANGO_ALIGN_LEFT;
      LayoutPtr layout = ts_.Markup(CellMarkup(texts[c], header), kTableStyle,
                                    widths[c] - 2 * kCellPadX, PANGO_WRAP_WORD_CHAR, align);
      cells.push_back({layout, LineBoxes(layout.get()), x + kCellPadX});
      x += widths[c];
    }
    return cells;
  }

  static double CellsHeight(const std::vector<Cell>& cells) {
    double h = 0;
    for (const Cell& cell : cells)
      h = std::max(h, cell.boxes.back().top + cell.boxes.back().height);
    return h;
  }

  // Cuts a row's content height into pieces of at most `limit` points, at positions where no
  // line of any cell is cut through.
  static std::vector<std::pair<double, double>> RowPieces(const std::vector<Cell>& cells,
                                                          double height, double limit) {
    std::vector<std::pair<double, double>> pieces;
    double start = 0;
    while (start < height) {
      double end = height;
      if (end - start > limit) {
        end = start + limit;
        double best = 0;
        for (const Cell& cell : cells)
          for (const LineBox& box : cell.boxes) {
            double cut = box.top + box.height;
            bool clean = cut > start && cut <= end;
            for (const Cell& other : cells)
              for (const LineBox& o : other.boxes)
                if (o.top < cut - 0.01 && o.top + o.height > cut + 0.01) clean = false;
            if (clean) best = std::max(best, cut);
          }
        if (best > start) end = best;
      }
      pieces.emplace_back(start, end);
      start = end;
    }
    return pieces;
  }

  std::vector<Slice> RowSlices(const std::vector<Cell>& cells, bool header, bool zebra,
                               double header_height) {
    double content = CellsHeight(cells);
    double limit = kBodyHeight - header_height - 2 * kCellPadY - 4;
    std::vector<Slice> slices;
    for (auto [start, end] : RowPieces(cells, content, limit)) {
      bool first = start == 0;
      bool last = end >= content;
      double top = first ? kCellPadY : 0;
      Slice s;
      s.height = top + (end - start) + (last ? kCellPadY : 0);
      if (header || zebra)
        s.ops.push_back(RectOp{kLeft, 0, kBodyWidth, s.height, header ? kTableHead : kZebra});
      for (const Cell& cell : cells)
        for (const LineBox& box : cell.boxes)
          if (box.top >= start - 0.01 && box.top < end - 0.01)
            AddLine(&s, cell.layout, box, cell.x, top + box.top - start, kText);
      if (header) s.ops.push_back(LineOp{kLeft, 0.4, kRight, 0.4, 0.8, kTableRule});
      if (last) {
        s.ops.push_back(LineOp{kLeft, s.height, kRight, s.height, header ? 0.8 : 0.45,
                               header ? kTableRule : kRuleColor});
      }
      slices.push_back(std::move(s));
    }
    return slices;
  }

  void AddTable(const Block& b) {
    std::vector<double> widths = ColumnLayout(MeasureColumns(b));
    std::vector<Slice> head = RowSlices(RowCells(b.header, widths, b.aligns, true), true, false, 0);
    double header_height = 0;
    for (const Slice& s : head) header_height += s.height;
    std::shared_ptr<const Slice> repeat;
    if (head.size() == 1) repeat = std::make_shared<const Slice>(head.front());
    double space = BlockSpace(8);
    for (Slice& s : head) {
      s.space_before = std::exchange(space, 0);
      Push(std::move(s));
      glue_next_ = true;
    }
    for (size_t r = 0; r < b.rows.size(); ++r) {
      std::vector<Slice> row =
          RowSlices(RowCells(b.rows[r], widths, b.aligns, false), false, r % 2 == 1, header_height);
      for (size_t i = 0; i < row.size(); ++i) {
        row[i].repeat_header = repeat;
        if (i > 0) row[i].break_before = true;
        // At least two rows on either side of a page break.
        bool second = r == 1;
        bool last = r + 1 == b.rows.size() && r > 0;
        if (i == 0 && row.size() == 1 && (second || last)) row[i].break_before = false;
        Push(std::move(row[i]));
      }
    }
    glue_next_ = false;
    space_override_ = 10;
  }

  const Typesetter& ts_;
  bool numbering_;
  std::vector<Heading>* headings_;
  std::vector<Slice> slices_;
  bool glue_next_ = false;
  std::optional<double> space_override_;
  int chapter_ = 0;
  int section_ = 0;
};

// ----------------------------------------------------------------------------------------------
// Pagination

struct Placed {
  const Slice* slice;
  double y;    // top, relative to the body top
  long index;  // position in the slice list; -1 for a repeated table header
};

using PageFlow = std::vector<Placed>;

// Greedy filling that backs up to the last permitted break point when a slice does not fit.
std::vector<PageFlow> Paginate(const std::vector<Slice>& slices) {
  std::vector<PageFlow> pages(1);
  double y = 0;
  long page_start = 0;
  auto new_page = [&](long first) {
    pages.emplace_back();
    y = 0;
    page_start = first;
    if (first < static_cast<long>(slices.size()) && slices[first].repeat_header) {
      pages.back().push_back({slices[first].repeat_header.get(), 0, -1});
      y = slices[first].repeat_header->height;
    }
  };
  for (long i = 0; i < static_cast<long>(slices.size());) {
    const Slice& s = slices[i];
    bool empty = i == page_start;
    if (s.page_break_before && !pages.back().empty() && !empty) {
      new_page(i);
      continue;
    }
    double gap = empty ? 0 : s.space_before;
    if (empty || y + gap + s.height <= kBodyHeight + 0.01) {
      pages.back().push_back({&s, y + gap, i});
      y += gap + s.height;
      ++i;
      continue;
    }
    long k = i;
    while (k > page_start && !slices[k].break_before) --k;
    if (k == page_start) k = i;  // a glued run longer than a page: break where it overflows
    while (!pages.back().empty() && pages.back().back().index >= k) pages.back().pop_back();
    new_page(k);
    i = k;
  }
  if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
  return pages;
}

struct AnchorPosition {
  int page = 0;  // 1-based physical page
  double y = 0;  // page coordinate of the heading's top
};

// ----------------------------------------------------------------------------------------------
// Table of contents

class TocBuilder {
 public:
  explicit TocBuilder(const Typesetter& ts) : ts_(ts) {}

  std::vector<Slice> Build(const std::vector<Heading>& headings,
                           const std::vector<AnchorPosition>& anchors) const {
    std::vector<Slice> slices;
    slices.push_back(TitleSlice());
    bool glue = false;
    for (size_t i = 0; i < headings.size(); ++i) {
      if (headings[i].level > 2) continue;
      Slice s = Entry(headings[i], anchors[i]);
      if (glue) s.break_before = false;
      glue = headings[i].level == 1;
      slices.push_back(std::move(s));
    }
    return slices;
  }

 private:
  Slice TitleSlice() const {
    LayoutPtr layout = ts_.Markup("Contents", kH1Style, kBodyWidth);
    Slice s;
    LineBox box = LineBoxes(layout.get()).front();
    AddLine(&s, layout, box, kLeft, 0, kNavy);
    s.height = LayoutHeight(layout.get()) + 9;
    s.ops.push_back(LineOp{kLeft, s.height - 3, kRight, s.height - 3, 1.4, kAccent});
    return s;
  }

  Slice Entry(const Heading& h, const AnchorPosition& target) const {
    bool chapter = h.level == 1;
    TextStyle style{kSans, chapter ? 9.6 : 8.8, chapter, 1.25, chapter ? kNavy : kText};
    double indent = chapter ? 0 : 24;
    double number_width = chapter ? 24 : 36;
    constexpr double kPageColumn = 36;
    double title_x = kLeft + indent + number_width;
    LayoutPtr number = ts_.Markup(EscapeMarkup(h.number), style, number_width);
    LayoutPtr title =
        ts_.Markup(h.markup, style, kRight - kPageColumn - 12 - title_x, PANGO_WRAP_WORD);
    LayoutPtr page = ts_.Markup(std::to_string(target.page), style, kPageColumn, PANGO_WRAP_WORD,
                                PANGO_ALIGN_RIGHT);
    std::vector<LineBox> lines = LineBoxes(title.get());
    Slice s;
    s.space_before = chapter ? 9 : 2.5;
    s.height = LayoutHeight(title.get());
    AddLine(&s, number, LineBoxes(number.get()).front(), kLeft + indent, 0, style.color);
    for (const LineBox& box : lines) AddLine(&s, title, box, title_x, box.top, style.color);
    const LineBox& last = lines.back();
    LineBox page_box = LineBoxes(page.get()).front();
    double baseline = last.top + last.baseline;
    s.ops.push_back(TextOp{page, 0, kRight - kPageColumn, baseline, page_box.x, style.color});
    double dots_end = kRight - kPageColumn + page_box.x - 5;
    s.ops.push_back(DotsOp{title_x + last.x + last.width + 6, dots_end, baseline});
    s.ops.push_back(LinkOp{kLeft, 0, kBodyWidth, s.height, target.page, target.y});
    return s;
  }

  const Typesetter& ts_;
};

// ----------------------------------------------------------------------------------------------
// Rendering

class Renderer {
 public:
  Renderer(cairo_t* cr, const Typesetter& ts, const Meta& meta, int total_pages)
      : cr_(cr), ts_(ts), meta_(meta), total_pages_(total_pages) {}

  void TitlePage() {
    constexpr double kBand = 318;
    Fill(RectOp{0, 0, kPageWidth, kBand, kNavy});
    Fill(RectOp{0, kBand, kPageWidth, 5, kAccent});
    double y = 118;
    if (!meta_.product.empty()) {
      std::unique_ptr<char, void (*)(void*)> upper(g_utf8_strup(meta_.product.c_str(), -1), g_free);
      std::string label = "<span letter_spacing=\"3072\">" + EscapeMarkup(upper.get()) + "</span>";
      y = DrawBlock(label, {kSans, 12, true, 1.2, Hex(0x9CC3EE)}, y) + 14;
    }
    y = DrawBlock(EscapeMarkup(meta_.title), {kSans, 32, true, 1.1, kWhite}, y) + 12;
    if (!meta_.subtitle.empty())
      DrawBlock(EscapeMarkup(meta_.subtitle), {kSans, 13, false, 1.3, Hex(0xD6E4F3)}, y);
    y = kBand + 46;
    if (!meta_.version.empty()) {
      y = DrawBlock("Version " + EscapeMarkup(meta_.version), {kSans, 13, true, 1.2, kNavy}, y) + 4;
    }
    if (!meta_.date.empty())
      y = DrawBlock(EscapeMarkup(meta_.date), {kSans, 9.5, false, 1.2, kMuted}, y);
    if (!meta_.abstract.empty()) {
      y += 18;
      DrawBlock(InlineConverter(10).Markup(meta_.abstract), {kSans, 10, false, 1.45, kText}, y);
    }
    Stroke(LineOp{kLeft, kPageHeight - 84, kRight, kPageHeight - 84, 0.6, kRuleColor});
    std::string foot = EscapeMarkup(meta_.FullTitle());
    if (!meta_.version.empty()) foot += "  \u00B7  Version " + EscapeMarkup(meta_.version);
    DrawBlock(foot, kSmallStyle, kPageHeight - 76);
    cairo_show_page(cr_);
  }

  void FlowPage(const PageFlow& page, int number, const std::string& chapter) {
    HeaderAndFooter(number, chapter);
    for (const Placed& p : page) {
      for (const Op& op : p.slice->ops) Draw(op, kBodyTop + p.y);
    }
    cairo_show_page(cr_);
  }

 private:
  // Draws a free-standing text block at `top` and returns its bottom.
  double DrawBlock(const std::string& markup, const TextStyle& style, double top) {
    LayoutPtr layout = ts_.Markup(markup, style, kBodyWidth, PANGO_WRAP_WORD);
    for (const LineBox& box : LineBoxes(layout.get())) {
      Draw(TextOp{layout, box.index, kLeft, box.top + box.baseline, box.x, style.color}, top);
    }
    return top + LayoutHeight(layout.get());
  }

  void HeaderAndFooter(int number, const std::string& chapter) {
    TextStyle small = kSmallStyle;
    Line(meta_.FullTitle(), small, kLeft, 44, PANGO_ALIGN_LEFT);
    Line(chapter, small, kLeft, 44, PANGO_ALIGN_RIGHT);
    Stroke(LineOp{kLeft, 50, kRight, 50, 0.5, kRuleColor});
    Stroke(LineOp{kLeft, kPageHeight - 50, kRight, kPageHeight - 50, 0.5, kRuleColor});
    if (!meta_.version.empty())
      Line("Version " + meta_.version, small, kLeft, kPageHeight - 38, PANGO_ALIGN_LEFT);
    std::string page = "Page " + std::to_string(number) + " of " + std::to_string(total_pages_);
    Line(page, small, kLeft, kPageHeight - 38, PANGO_ALIGN_RIGHT);
  }

  // One line of plain text across the body width, with its baseline at `baseline`.
  void Line(const std::string& text, const TextStyle& style, double x, double baseline,
            PangoAlignment align) {
    if (text.empty()) return;
    LayoutPtr layout = ts_.Markup(EscapeMarkup(text), style, kBodyWidth, PANGO_WRAP_WORD, align);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    LineBox box = LineBoxes(layout.get()).front();
    Draw(TextOp{layout, 0, x, baseline, box.x, style.color}, 0);
  }

  void Draw(const Op& op, double top) {
    if (const auto* t = std::get_if<TextOp>(&op)) {
      SetColor(t->color);
      cairo_move_to(cr_, t->x + t->line_x, top + t->baseline);
      pango_cairo_show_layout_line(cr_, pango_layout_get_line_readonly(t->layout.get(), t->line));
    } else if (const auto* r = std::get_if<RectOp>(&op)) {
      Fill(RectOp{r->x, top + r->y, r->w, r->h, r->color});
    } else if (const auto* l = std::get_if<LineOp>(&op)) {
      Stroke(LineOp{l->x1, top + l->y1, l->x2, top + l->y2, l->width, l->color});
    } else if (const auto* d = std::get_if<DotsOp>(&op)) {
      Dots(d->x1, d->x2, top + d->y);
    } else if (const auto* k = std::get_if<LinkOp>(&op)) {
      Link(*k, top);
    }
  }

  void SetColor(Rgb c) { cairo_set_source_rgb(cr_, c.r, c.g, c.b); }

  void Fill(const RectOp& r) {
    SetColor(r.color);
    cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
    cairo_fill(cr_);
  }

  void Stroke(const LineOp& l) {
    SetColor(l.color);
    cairo_set_line_width(cr_, l.width);
    cairo_move_to(cr_, l.x1, l.y1);
    cairo_line_to(cr_, l.x2, l.y2);
    cairo_stroke(cr_);
  }

  // Leader dots, aligned from the right so that the columns of dots line up between entries.
  void Dots(double x1, double x2, double y) {
    SetColor(Hex(0x9AA5B1));
    for (double x = x2; x >= x1; x -= 4) {
      cairo_new_sub_path(cr_);
      cairo_arc(cr_, x, y - 0.6, 0.55, 0, 2 * std::numbers::pi);
    }
    cairo_fill(cr_);
  }

  void Link(const LinkOp& k, double top) {
    char attributes[160];
    std::snprintf(attributes, sizeof attributes,
                  "rect=[%.2f %.2f %.2f %.2f] page=%d pos=[%.2f %.2f]", k.x, top + k.y, k.w, k.h,
                  k.page, kLeft, std::max(0.0, k.target_y - 12));
    cairo_tag_begin(cr_, CAIRO_TAG_LINK, attributes);
    cairo_tag_end(cr_, CAIRO_TAG_LINK);
  }

  cairo_t* cr_;
  const Typesetter& ts_;
  const Meta& meta_;
  int total_pages_;
};

// ----------------------------------------------------------------------------------------------
// Document assembly

struct Surface {
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> pdf{nullptr, cairo_surface_destroy};
  std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr{nullptr, cairo_destroy};
};

Surface OpenPdf(const std::string& path, const Meta& meta) {
  Surface s;
  s.pdf.reset(cairo_pdf_surface_create(path.c_str(), kPageWidth, kPageHeight));
  if (cairo_surface_status(s.pdf.get()) != CAIRO_STATUS_SUCCESS)
    throw InputError("cannot write " + path + ": " +
                     cairo_status_to_string(cairo_surface_status(s.pdf.get())));
  cairo_pdf_surface_set_metadata(s.pdf.get(), CAIRO_PDF_METADATA_TITLE, meta.FullTitle().c_str());
  if (!meta.product.empty())
    cairo_pdf_surface_set_metadata(s.pdf.get(), CAIRO_PDF_METADATA_AUTHOR, meta.product.c_str());
  if (!meta.subtitle.empty())
    cairo_pdf_surface_set_metadata(s.pdf.get(), CAIRO_PDF_METADATA_SUBJECT, meta.subtitle.c_str());
  cairo_pdf_surface_set_metadata(s.pdf.get(), CAIRO_PDF_METADATA_CREATOR, "api_pdf");
  // A fixed date keeps the committed file byte-identical when nothing else changed.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    char* end = nullptr;
    long long seconds = std::strtoll(epoch, &end, 10);
    if (*end != '\0' || seconds < 0)
      throw InputError("SOURCE_DATE_EPOCH must be a number of seconds");
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    cairo_pdf_surface_set_metadata(s.pdf.get(), CAIRO_PDF_METADATA_CREATE_DATE, stamp);
    cairo_pdf_surface_set_metadata(s.pdf.get(), CAIRO_PDF_METADATA_MOD_DATE, stamp);
  }
  s.cr.reset(cairo_create(s.pdf.get()));
  return s;
}

// Running-header chapter of each page: the last chapter heading at or before the page's top.
std::vector<std::string> Chapters(const std::vector<PageFlow>& pages,
                                  const std::vector<Heading>& headings) {
  std::vector<std::string> chapters;
  std::string current;
  for (const PageFlow& page : pages) {
    std::string shown = current;
    for (size_t i = 0; i < page.size(); ++i) {
      int a = page[i].slice->anchor;
      if (a < 0 || headings[a].level != 1) continue;
      current = headings[a].number.empty() ? headings[a].title
                                           : headings[a].number + "  " + headings[a].title;
      if (i == 0) shown = current;
    }
    chapters.push_back(shown);
  }
  return chapters;
}

std::vector<AnchorPosition> Anchors(const std::vector<PageFlow>& pages, size_t count,
                                    int first_page) {
  std::vector<AnchorPosition> anchors(count);
  for (size_t p = 0; p < pages.size(); ++p)
    for (const Placed& placed : pages[p])
      if (placed.slice->anchor >= 0)
        anchors[placed.slice->anchor] = {first_page + static_cast<int>(p), kBodyTop + placed.y};
  return anchors;
}

// PDF bookmarks mirroring the headings, nested by level.
void AddOutline(cairo_surface_t* pdf, const std::vector<Heading>& headings,
                const std::vector<AnchorPosition>& anchors, int toc_page) {
  if (toc_page > 0) {
    std::string link = "page=" + std::to_string(toc_page) + " pos=[0 0]";
    cairo_pdf_surface_add_outline(pdf, CAIRO_PDF_OUTLINE_ROOT, "Contents", link.c_str(),
                                  static_cast<cairo_pdf_outline_flags_t>(0));
  }
  int parents[4] = {CAIRO_PDF_OUTLINE_ROOT, CAIRO_PDF_OUTLINE_ROOT, CAIRO_PDF_OUTLINE_ROOT,
                    CAIRO_PDF_OUTLINE_ROOT};
  for (size_t i = 0; i < headings.size(); ++i) {
    const Heading& h = headings[i];
    char link[96];
    std::snprintf(link, sizeof link, "page=%d pos=[%.2f %.2f]", anchors[i].page, kLeft,
                  std::max(0.0, anchors[i].y - 12));
    std::string name = h.number.empty() ? h.title : h.number + " " + h.title;
    int id = cairo_pdf_surface_add_outline(pdf, parents[h.level - 1], name.c_str(), link,
                                           static_cast<cairo_pdf_outline_flags_t>(0));
    for (int level = h.level; level < 4; ++level) parents[level] = id;
  }
}

void Run(const std::string& input, const std::string& output) {
  Document doc = MarkdownParser(SplitLines(ReadFile(input))).Parse();
  Surface surface = OpenPdf(output, doc.meta);
  Typesetter ts(surface.cr.get());
  ts.RequireFont(kSans);
  ts.RequireFont(kMono);

  std::vector<Heading> headings;
  FlowBuilder flow(ts, doc.meta.numbering, &headings);
  for (const Block& b : doc.blocks) flow.Add(b);
  std::vector<Slice> content = flow.Take();
  std::vector<PageFlow> content_pages = Paginate(content);

  // The contents pages list page numbers that depend on how many contents pages there are.
  bool has_toc = doc.meta.toc && !headings.empty();
  TocBuilder toc_builder(ts);
  std::vector<Slice> toc;
  std::vector<PageFlow> toc_pages;
  size_t toc_count = has_toc ? 1 : 0;
  for (int attempt = 0; has_toc && attempt < 4; ++attempt) {
    toc = toc_builder.Build(
        headings, Anchors(content_pages, headings.size(), 2 + static_cast<int>(toc_count)));
    toc_pages = Paginate(toc);
    if (toc_pages.size() == toc_count) break;
    toc_count = toc_pages.size();
  }
  int first_content = 2 + static_cast<int>(toc_count);
  std::vector<AnchorPosition> anchors = Anchors(content_pages, headings.size(), first_content);
  int total = first_content - 1 + static_cast<int>(content_pages.size());

  Renderer renderer(surface.cr.get(), ts, doc.meta, total);
  renderer.TitlePage();
  for (size_t p = 0; p < toc_pages.size(); ++p)
    renderer.FlowPage(toc_pages[p], 2 + static_cast<int>(p), "Contents");
  std::vector<std::string> chapters = Chapters(content_pages, headings);
  for (size_t p = 0; p < content_pages.size(); ++p)
    renderer.FlowPage(content_pages[p], first_content + static_cast<int>(p), chapters[p]);
  AddOutline(surface.pdf.get(), headings, anchors, has_toc ? 2 : 0);

  cairo_surface_finish(surface.pdf.get());
  cairo_status_t status = cairo_surface_status(surface.pdf.get());
  if (status != CAIRO_STATUS_SUCCESS)
    throw InputError("cannot write " + output + ": " + cairo_status_to_string(status));
}

}  // namespace api_pdf

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: api_pdf INPUT.md OUTPUT.pdf\n");
    return 2;
  }
  try {
    api_pdf::Run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "api_pdf: %s\n", e.what());
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
