/*
 * Fixes the on-disk form of native log entries. serialize_native_log_entry writes one JSON object
 * with its fields in a fixed order. parse_native_log_line reads such a line back; a line that is
 * not an exact record is kept whole as an info entry in area legacy, carrying the timestamp passed
 * in. Blank lines give nothing. count_native_log_lines and split_native_log_lines divide file text
 * into lines, with CRLF as one break.
 */
#include "diagnostics/native_log_format.h"

#include <gtest/gtest.h>

namespace tavrin::diagnostics {
namespace {

using Entry = DesktopNativeLogEntry;

TEST(SerializeNativeLogEntry, ByteExactLine) {
  struct Case {
    Entry entry;
    std::string line;
  };
  const Case cases[] = {
      {{1700000000123, "info", "lifecycle", "Desktop runtime initialized", std::nullopt},
       R"({"tsMs":1700000000123,"level":"info","area":"lifecycle","message":"Desktop runtime initialized","detail":null})"},
      {{0, "warn", "paths", "caf\u00e9 \u65e5\u672c \U0001F600", std::string("a\"b\\c/d")},
       "{\"tsMs\":0,\"level\":\"warn\",\"area\":\"paths\",\"message\":\"caf\u00e9 \u65e5\u672c \U0001F600\","
       "\"detail\":\"a\\\"b\\\\c/d\"}"},
      {{18446744073709551615ULL, "error", "panic", "line\none\ttab\r\b\f", std::string("\x01\x1f\x7f", 3)},
       "{\"tsMs\":18446744073709551615,\"level\":\"error\",\"area\":\"panic\","
       "\"message\":\"line\\none\\ttab\\r\\b\\f\",\"detail\":\"\\u0001\\u001f\x7f\"}"},
      {{5, "info", "a", std::string("x\0y", 3), std::string()},
       R"({"tsMs":5,"level":"info","area":"a","message":"x\u0000y","detail":""})"},
      {{5, "info", "a", "bad\xff", std::nullopt},
       "{\"tsMs\":5,\"level\":\"info\",\"area\":\"a\",\"message\":\"bad\uFFFD\",\"detail\":null}"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_native_log_entry(c.entry), c.line);
}

TEST(ParseNativeLogLine, AcceptedRecords) {
  const Entry full{42, "warn", "watcher", "m", std::string("d")};
  const Entry no_detail{42, "warn", "watcher", "m", std::nullopt};
  struct Case {
    const char* line;
    Entry expected;
  };
  // Accepted are any key order and white space around the object, including non-ASCII space and a
  // trailing CR. So are a missing or null detail, unknown keys with nested values, the
  // five-element array form, and escapes inside values.
  const Case cases[] = {
      {R"({"tsMs":42,"level":"warn","area":"watcher","message":"m","detail":"d"})", full},
      {R"({"detail":"d","message":"m","area":"watcher","level":"warn","tsMs":42})", full},
      {R"(  {"tsMs" : 42, "level":"warn","area":"watcher","message":"m","detail":"d"}  )", full},
      {"\u3000{\"tsMs\":42,\"level\":\"warn\",\"area\":\"watcher\",\"message\":\"m\",\"detail\":\"d\"}\r", full},
      {R"({"tsMs":42,"level":"warn","area":"watcher","message":"m"})", no_detail},
      {R"({"tsMs":42,"level":"warn","area":"watcher","message":"m","detail":null})", no_detail},
      {R"({"tsMs":42,"extra":{"tsMs":-1,"x":[1,{"y":2}]},"level":"warn","area":"watcher","message":"m","more":[]})",
       no_detail},
      {R"([42,"warn","watcher","m","d"])", full},
      {R"([42,"warn","watcher","m",null])", no_detail},
      {R"({"tsMs":42,"level":"w\u0061rn","area":"watcher","message":"m","detail":"\ud83d\ude00"})",
       Entry{42, "warn", "watcher", "m", std::string("\U0001F600")}},
      {R"({"tsMs":18446744073709551615,"level":"","area":"","message":""})",
       Entry{18446744073709551615ULL, "", "", "", std::nullopt}},
  };
  for (const auto& c : cases) {
    // 7 is the fallback timestamp for legacy lines; accepted records keep their own tsMs of 42.
    const auto parsed = parse_native_log_line(c.line, 7);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(*parsed, c.expected) << c.line;
  }
}

TEST(ParseNativeLogLine, LegacyLines) {
  // Each becomes a legacy entry. The causes are duplicate keys (even one spelled with an escape)
  // and a tsMs that is negative, -0, fractional, written with a point or exponent, past 64 bits,
  // or a string. So are wrong value types, a missing message, trailing text or comma, a wrong
  // array length, a bare scalar, a leading byte order mark, invalid UTF-8, a lone surrogate, or a
  // comment.
  const char* lines[] = {
      "plain text",
      R"({"tsMs":42,"tsMs":43,"level":"warn","area":"watcher","message":"m"})",
      R"({"tsMs":42,"level":"warn","area":"watcher","message":"m","message":"n"})",
      R"({"tsMs":42,"level":"warn","area":"watcher","message":"m","detail":null,"detail":"d"})",
      R"({"tsMs":42,"x":1,"x":2,"level":"warn","area":"watcher","message":"m"})",
      R"({"tsMs":42,"ts\u004Ds":43,"level":"warn","area":"watcher","message":"m"})",
      R"({"tsMs":-1,"level":"warn","area":"watcher","message":"m"})",
      R"({"tsMs":-0,"level":"warn","area":"watcher","message":"m"})",
      R"({"tsMs":4.5,"level":"warn","area":"watcher","message":"m"})",
      R"({"tsMs":42.0,"level":"warn","area":"watcher","message":"m"})",
      R"({"tsMs":1e3,"level":"warn","area":"watcher","message":"m"})",
      R"({"tsMs":18446744073709551616,"level":"warn","area":"watcher","message":"m"})",
      R"({"tsMs":"42","level":"warn","area":"watcher","message":"m"})",
      R"({"tsMs":42,"level":1,"area":"watcher","message":"m"})",
      R"({"tsMs":42,"level":"warn","area":"watcher","message":"m","detail":5})",
      R"({"tsMs":42,"level":"warn","area":"watcher","message":["m"]})",
      R"({"tsMs":42,"level":"warn","area":"watcher"})",
      R"({"tsMs":42,"level":"warn","area":"watcher","message":"m"} x)",
      R"({"tsMs":42,"level":"warn","area":"watcher","message":"m"}{})",
      R"({"tsMs":42,"level":"warn","area":"watcher","message":"m",})",
      R"([42,"warn","watcher","m"])",
      R"([42,"warn","watcher","m",null,null])",
      R"([42,"warn","watcher","m",7])",
      R"([-42,"warn","watcher","m",null])",
      R"("just a string")",
      "42",
      "null",
      "\xEF\xBB\xBF{\"tsMs\":42,\"level\":\"warn\",\"area\":\"watcher\",\"message\":\"m\"}",
      "{\"tsMs\":42,\"level\":\"warn\",\"area\":\"watcher\",\"message\":\"\xff\"}",
      R"({"tsMs":42,"level":"warn","area":"watcher","message":"\ud800"})",
      R"({"tsMs":42,"level":"warn","area":"watcher","message":"m"} // comment)",
  };
  for (const char* line : lines) {
    const auto parsed = parse_native_log_line(line, 7);
    ASSERT_TRUE(parsed) << line;
    // A legacy entry has level info, area legacy, the given timestamp and the line as its message,
    // with surrounding white space trimmed.
    EXPECT_EQ(*parsed, (Entry{7, "info", "legacy", line, std::nullopt})) << line;
  }
  // The message is the line without its surrounding white space.
  EXPECT_EQ(parse_native_log_line("  \tnot json \u00A0", 7)->message, "not json");
}

TEST(ParseNativeLogLine, BlankLinesGiveNothing) {
  // Lines of only white space, including non-ASCII separators, give no entry rather than an empty
  // legacy one.
  for (const char* line : {"", " ", "\t\r", "\u2028\u3000"}) EXPECT_FALSE(parse_native_log_line(line, 7)) << line;
}

TEST(ParseNativeLogLine, SerialisedEntryReadsBackEqual) {
  const Entry entries[] = {
      {1, "info", "menu", "line\nfeed \"quoted\" \\ \u00e9", std::nullopt},
      {2, "error", "panic", std::string("\0\x1f", 2), std::string("src/x.cpp:10:5")},
  };
  // Serialising and then parsing gives back the same entry; 9 goes unused because the line is a
  // proper record.
  for (const auto& e : entries) EXPECT_EQ(parse_native_log_line(serialize_native_log_entry(e), 9), e);
}

TEST(NativeLogLines, CountAndSplit) {
  struct Case {
    std::string text;
    std::size_t count;
    std::vector<std::string_view> lines;
  };
  // A final newline ends the last line without adding an empty one, so "a\n" counts 1 and "\n\n"
  // counts 2. CRLF is a single break, but a CR before it stays in the line, as in "a\r\r\n".
  const Case cases[] = {
      {"", 0, {}},
      {"a\n", 1, {"a"}},
      {"a", 1, {"a"}},
      {"a\nb", 2, {"a", "b"}},
      {"\n\n", 2, {"", ""}},
      {"a\r\n\r\nb\r\n", 3, {"a", "", "b"}},
      {"a\r\r\n", 1, {"a\r"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_native_log_lines(c.text), c.count) << c.text;
    EXPECT_EQ(split_native_log_lines(c.text), c.lines) << c.text;
  }
}

}  // namespace
}  // namespace tavrin::diagnostics
