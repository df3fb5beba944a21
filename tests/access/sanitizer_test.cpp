#include "access/sanitizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velorin::access {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(sanitize_email_html(c.input), c.expected) << c.input;
}

TEST(SanitizeEmailHtml, MainRules) {
  expect_cases({
      // Text and character references.
      {"<p>&lt;b&gt;x&lt;/b&gt;</p>", "<p>&lt;b&gt;x&lt;/b&gt;</p>"},
      {"Tom &amp; Jerry &amp;amp;", "Tom &amp; Jerry &amp;amp;"},
      {"a&nbsp;b&nbspc", "a\u00a0b\u00a0c"},
      {"&bogus; &am;", "&amp;bogus; &amp;am;"},
      {"&copy 2024 &notit; &#65;&#x42;&#67", "\u00a9 2024 \u00acit; ABC"},
      {"a < b > c \"q\" 'r' &", "a &lt; b &gt; c \"q\" 'r' &amp;"},
      // Links and images.
      {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"<a href=\"&#106;ava&#x73;cript&colon;alert(1)\">x</a>", "<a>x</a>"},
      {"<img src=\"data:image/png;base64,AA\">", "<img src=\"data:image/png;base64,AA\" />"},
      {"<a href=\"data:text/html,x\">d</a><a href=\"data:image/png,x\">i</a>", "<a>d</a><a>i</a>"},
      {"<a href=\"  https://x.example/?a=1&amp;b=2\" target=_blank rel=noopener>l</a>",
       "<a href=\"  https://x.example/?a=1&amp;b=2\" target=\"_blank\" rel=\"noopener\">l</a>"},
      {"<a href=HTTP://x>1</a><a href=mailto:a@b>2</a><a href=#top>3</a><a href=/p>4</a>",
       "<a href=\"HTTP://x\">1</a><a href=\"mailto:a@b\">2</a><a href=\"#top\">3</a>"
       "<a href=\"/p\">4</a>"},
      // Trimmed as Unicode text: a no-break space before the scheme does not hide a good link.
      {"<a href=\"&nbsp;https://x\">n</a>", "<a href=\"\xC2\xA0https://x\">n</a>"},
      {"<a href=\"ftp://x\">1</a><a href=\"x.html\">2</a><a href>3</a>",
       "<a>1</a><a>2</a><a>3</a>"},
      // Styles.
      {"<p style=\"color: red\">a</p>", "<p style=\"color: red\">a</p>"},
      {"<p style=\"background: URL ('x')\">b</p><p style=\"width: expression(1)\">c</p>",
       "<p>b</p><p>c</p>"},
      // Attributes.
      {"<div onclick=\"x()\" id=\"y\" ONMOUSEOVER=z class=\"c\">t</div>",
       "<div class=\"c\">t</div>"},
      {"<p title='say \"hi\"'>q</p>", "<p title=\"say &quot;hi&quot;\">q</p>"},
      {"<FONT Face=Arial SIZE=2 color=red>f</FONT>",
       "<font face=\"Arial\" size=\"2\" color=\"red\">f</font>"},
      // Blocked and unknown elements.
      {"<SCRIPT>alert(1)</SCRIPT>ok", "ok"},
      {"<head><title>T</title><style>p{}</style></head><body>b</body>", "<body>b</body>"},
      // Script and style content is raw text: no tags inside it count.
      {"<script>document.write('<select>')</script>ok", "ok"},
      {"<style>p::after { content: '<object>' }</style>ok", "ok"},
      {"<h5>five</h5><tfoot>f</tfoot><meta charset=utf-8><title>t</title>", "fiveft"},
      {"<p>text<br><input type=\"text\" value=\"x\">and <b>bold</b></p>",
       "<p>text<br />and <b>bold</b></p>"},
      {"</div><b>unclosed", "</div><b>unclosed"},
      {"<select><option>A</select>rest<p>more</p>", ""},
      // Markup that yields nothing.
      {"<!DOCTYPE html><!-- c --><?xml v?><![CDATA[ d ]]>x<!--[if mso]><p>m</p><![endif]-->", "x"},
      {"<![if !mso]><p>downlevel</p><![endif]>", "<p>downlevel</p>"},
      {"<p/>x", "<p></p>x"},
      {"", ""},
  });
}

TEST(SanitizeEmailHtml, BlockedElementsShareOneDepth) {
  expect_cases({
      // The region ends when the count is back at 0, whichever element closes it.
      {"<div><iframe><svg></iframe>hidden</svg>shown</div>", "<div>shown</div>"},
      {"<form><textarea>a</form>b</textarea>c", "c"},
      // An end tag without a start never takes the depth below 0.
      {"</script></select>a<video>b</video>c", "ac"},
      // A self-closed blocked element opens and closes at once.
      {"<script/>x<style/>y", "xy"},
      // A blocked element that never ends hides the rest.
      {"<p>a</p><object><p>b</p>", "<p>a</p>"},
  });
}

TEST(SanitizeEmailHtml, InputAndEmbedNeverChangeTheDepth) {
  expect_cases({
      {"<object><embed src=x></object>after", "after"},
      {"<input>x</input>y<embed>z</embed>", "xyz"},
      {"<button><input></button>after", "after"},
  });
}

TEST(SanitizeEmailHtml, VoidElementsAreSelfClosedAndTheirEndTagsDropped) {
  expect_cases({
      {"<br><br/><BR />", "<br /><br /><br />"},
      {"<hr></hr><img src=\"/a.png\" alt=a></img></br>", "<hr /><img src=\"/a.png\" alt=\"a\" />"},
  });
}

TEST(SanitizeEmailHtml, UnfinishedMarkupAtTheEndIsText) {
  expect_cases({
      {"<p>x <b", "<p>x &lt;b"},
      {"<p>x <a href=\"https://a.example/>y", "<p>x &lt;a href=\"https://a.example/&gt;y"},
      {"<b>x</b><!-- open", "<b>x</b>&lt;!-- open"},
      {"x<", "x&lt;"},
      {"x</", "x&lt;/"},
      {"x</b", "x&lt;/b"},
      {"a &amp b <", "a &amp; b &lt;"},
  });
}

TEST(SanitizeEmailHtml, ReferencesCannotSmuggleASchemeIn) {
  for (const char* href :
       {"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)",
        "&#x6A&#x61&#x76&#x61&#x73&#x63&#x72&#x69&#x70&#x74&#x3A;alert(1)",
        "javascript&colon;alert(1)", "java&Tab;script:alert(1)", "&#32;javascript:alert(1)",
        "JaVaScRiPt:alert(1)", "vbscript:x", "data&colon;text/html,x", "&#x64;ata:image/png,x"}) {
    const std::string html = std::string("<a href=\"") + href + "\">x</a>";
    EXPECT_EQ(sanitize_email_html(html), "<a>x</a>") << href;
  }
  // The same references are fine where they spell an allowed scheme.
  EXPECT_EQ(sanitize_email_html("<a href=\"&#104;ttps&colon;//x\">x</a>"),
            "<a href=\"https://x\">x</a>");
}

TEST(SanitizeEmailHtml, DataImagesOnlyInSrc) {
  expect_cases({
      {"<img src=\" DATA:image/gif;base64,R0\">", "<img src=\" DATA:image/gif;base64,R0\" />"},
      {"<img src=\"data:text/html;base64,PA\">", "<img />"},
      {"<a href=\"data:image/png;base64,AA\">x</a>", "<a>x</a>"},
      {"<img src=\"javascript:x\" alt=\"a\">", "<img alt=\"a\" />"},
  });
}

TEST(SanitizeEmailHtml, StyleRule) {
  for (const char* bad :
       {"background:url(x)", "background: URL (x)", "background:url\t\n(x)", "width:expression(1)",
        "width: eXpReSsIoN  (1)", "x:JavaScript:y", "background:&#117;rl(x)",
        "background:url&nbsp;(x)", "background:url\xE3\x80\x80(x)"}) {
    const std::string html = std::string("<p style=\"") + bad + "\">t</p>";
    EXPECT_EQ(sanitize_email_html(html), "<p>t</p>") << bad;
  }
  for (const char* good : {"color: #333", "font-family: Urbanist, Arial",
                           "margin:0 auto; text-align:center", "expressionless: 1"}) {
    const std::string html = std::string("<p style=\"") + good + "\">t</p>";
    EXPECT_EQ(sanitize_email_html(html), html) << good;
  }
}

TEST(SanitizeEmailHtml, AttributeValuesAreEscapedAndDecodedOnce) {
  expect_cases({
      {"<p title='a \"b\" <c> & d &#39;e&#39;'>x</p>",
       "<p title=\"a &quot;b&quot; &lt;c&gt; &amp; d &#x27;e&#x27;\">x</p>"},
      {"<p title=\"&amp;lt;\">x</p>", "<p title=\"&amp;lt;\">x</p>"},
      // A legacy name followed by "=" or a letter is no reference inside an attribute, so query
      // strings survive; in text it is one.
      {"<a href=\"/x?a=1&copy=2&region=3\">&copy=</a>",
       "<a href=\"/x?a=1&amp;copy=2&amp;region=3\">\u00a9=</a>"},
      // Missing and empty values are written empty.
      {"<td nowrap valign align=\"\">x</td>", "<td valign=\"\" align=\"\">x</td>"},
      {"<p class=a class=b>x</p>", "<p class=\"a\" class=\"b\">x</p>"},
  });
}

TEST(SanitizeEmailHtml, NumericReferencesFollowTheHtmlRules) {
  expect_cases({
      {"&#x80;&#150;&#x9F;", "\u20ac\u2013\u0178"},  // Windows-1252 meanings
      {"&#0;&#xD800;&#x110000;&#99999999999;", "\ufffd\ufffd\ufffd\ufffd"},
      {"[&#1;&#x7F;&#xFFFF;&#x1FFFE;]", "[]"},  // dropped code points
      {"&#13;&#x1F600;&#;&#x;", "\r\U0001F600&amp;#;&amp;#x;"},
  });
}

TEST(SanitizeEmailHtml, NullIsEmptyText) {
  EXPECT_EQ(sanitize_email_html(std::optional<std::string>()), "");
  EXPECT_EQ(sanitize_email_html(std::optional<std::string>("<b>x</b><script>")), "<b>x</b>");
  EXPECT_EQ(sanitize_email_html(static_cast<const char*>(nullptr)), "");
}

TEST(SanitizeEmailHtml, OutputIsStable) {
  // Cleaning the output again changes nothing: what it writes reads back as the same markup.
  const std::string once = sanitize_email_html(
      "<table border=0><tr><td style='color:red' title=\"a&quot;b\">x &lt; y&nbsp;&amp;</td></tr>"
      "</table><img src=/i.png><a href='#a'>'q'</a>");
  EXPECT_EQ(sanitize_email_html(once), once);
}

}  // namespace
}  // namespace velorin::access
