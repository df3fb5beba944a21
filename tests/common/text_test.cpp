#include <gtest/gtest.h>

#include "common/text/json.h"
#include "common/text/strings.h"
#include "common/text/time.h"

namespace velorin::text {

TEST(SwitchRule, OnlyTheFourWordsAreOn) {
  for (const char* on : {"1", "true", " YES ", "On", "TRUE\n"}) EXPECT_TRUE(switch_on(on)) << on;
  for (const char* off : {"", "0", "no", "off", "2", "enabled", "y"}) EXPECT_FALSE(switch_on(off)) << off;
}

TEST(ParseInt, AcceptsOnlyWholeNumbers) {
  EXPECT_EQ(parse_int(" 42 "), 42);
  EXPECT_EQ(parse_int("-7"), -7);
  EXPECT_EQ(parse_int("+7"), 7);
  for (const char* bad : {"", "4.5", "12abc", "abc", "1e3", "99999999999999999999"})
    EXPECT_FALSE(parse_int(bad).has_value()) << bad;
}

TEST(Utf8, TruncatesOnCharacterBoundaries) {
  EXPECT_EQ(utf8_truncate("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(utf8_length("\xE2\x80\xA2\xE2\x80\xA2x"), 3u);
  EXPECT_TRUE(valid_utf8("plain \xC3\xA9"));
  EXPECT_FALSE(valid_utf8("\xC3"));
  EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));  // surrogate
}

TEST(SafeJson, IsLenient) {
  EXPECT_EQ(safe_json(""), Json::object());
  EXPECT_EQ(safe_json("not json"), Json::object());
  EXPECT_EQ(safe_json("[1,2]"), Json::array({1, 2}));
  EXPECT_EQ(safe_json("{\"a\":1}")["a"], 1);
}

TEST(Truthy, FollowsPythonRules) {
  for (const char* falsy : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
    EXPECT_FALSE(truthy(Json::parse(falsy))) << falsy;
  for (const char* truthy_text : {"true", "1", "-2", "0.5", "\"0\"", "\" \"", "[0]", "{\"a\":null}"})
    EXPECT_TRUE(truthy(OrderedJson::parse(truthy_text))) << truthy_text;
}

TEST(DbTime, RoundTrips) {
  auto t = parse_db_time("2026-03-01 12:34:56");
  ASSERT_TRUE(t);
  EXPECT_EQ(format_db_time(*t), "2026-03-01 12:34:56");
  EXPECT_EQ(format_iso_z(*t), "2026-03-01T12:34:56Z");
  EXPECT_FALSE(parse_db_time("2026-02-30 00:00:00"));
}

}  // namespace velorin::text
