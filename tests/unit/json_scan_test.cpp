// The scanner finds where values end, and where and why a text is refused.

#include <gtest/gtest.h>

#include "platform/json_wire/json_scan.h"

namespace tavrin::json_wire {
namespace {

TEST(SkipJsonValue, FindsTheEndOfNestedValues) {
  // The escaped quote and the bracket inside the string must not end the string or close the list.
  // The expected end is the offset of the space before tail, so the scan stops right after the
  // closing brace and leaves trailing text alone.
  const std::string_view t = R"({"a":[1,{"b":"x\"]"}],"c":null} tail)";
  EXPECT_EQ(skip_json_value(t, 0).value(), t.find(" tail"));
  EXPECT_FALSE(skip_json_value("[1,2", 0).has_value());
  // Unterminated nesting 100000 levels deep yields no value; only failure is required here, not a
  // particular fault.
  EXPECT_FALSE(skip_json_value(std::string(100000, '['), 0).has_value());
}

TEST(ScanJsonValue, NamesTheFaultAndWhereItIs) {
  struct Case {
    std::string_view text;
    JsonFault fault;
    // at is the byte offset reported with the fault, e.g. 3 for the unterminated "ab (just past
    // its last byte), 1 for a bad surrogate (the backslash that starts it), and 5 for the G among
    // the hex digits.
    std::size_t at;
  } cases[] = {
      {"  ", JsonFault::eof_value, 2},
      {"[1,", JsonFault::eof_value, 3},
      {"tru", JsonFault::expected_value, 0},
      {"[1,x]", JsonFault::expected_value, 3},
      {"[-]", JsonFault::invalid_number, 1},
      {"[1.]", JsonFault::invalid_number, 1},
      {"1e999", JsonFault::number_out_of_range, 0},
      {"\"ab", JsonFault::eof_string, 3},
      {"\"a\\", JsonFault::eof_string, 3},
      {"\"a\\u12", JsonFault::eof_string, 6},
      {"\"a\tb\"", JsonFault::control_character, 2},
      {"\"a\\x\"", JsonFault::invalid_escape, 2},
      {"\"\\u12G4\"", JsonFault::invalid_escape, 5},
      {"\"\\ud800\"", JsonFault::lone_leading_surrogate, 1},
      {"\"\\ud800\\u0041\"", JsonFault::lone_leading_surrogate, 1},
      {"\"\\udc00\"", JsonFault::lone_trailing_surrogate, 1},
      {"\"\xC3\"", JsonFault::invalid_utf8, 1},
      {"{\"a\":1", JsonFault::eof_object, 6},
      {"{ ", JsonFault::eof_object, 2},
      {"[1 ", JsonFault::eof_list, 3},
      {"{1:2}", JsonFault::key_must_be_string, 1},
      {"{\"a\" 1}", JsonFault::expected_colon, 5},
      {"{\"a\":1 2}", JsonFault::expected_comma_or_brace, 7},
      {"[1 2]", JsonFault::expected_comma_or_bracket, 3},
      {"[1, ]", JsonFault::trailing_comma, 4},
      {"{\"a\":1,}", JsonFault::trailing_comma, 7},
  };
  for (const auto& c : cases) {
    const JsonScan scan = scan_json_value(c.text, 0);
    EXPECT_EQ(scan.fault, c.fault) << c.text;
    EXPECT_EQ(scan.pos, c.at) << c.text;
    // Any text that scan_json_value faults on must also make skip_json_value return no value.
    EXPECT_FALSE(skip_json_value(c.text, 0).has_value()) << c.text;
  }
}

TEST(ScanJsonValue, RulesLimitDepthAndNumbers) {
  const std::string three = "[{\"a\":[]}]";
  // The text nests list, object, list. A max_depth of 3 accepts it; 2 refuses it at offset 6,
  // where the third container opens.
  EXPECT_TRUE(scan_json_value(three, 0, {.max_depth = 3}).ok());
  const JsonScan deep = scan_json_value(three, 0, {.max_depth = 2});
  EXPECT_EQ(deep.fault, JsonFault::too_deep);
  EXPECT_EQ(deep.pos, 6u);
  // The compact byte form is a container too.
  EXPECT_EQ(scan_json_value("[[1,2]]", 0, {.max_depth = 1}).fault, JsonFault::too_deep);
  // With finite_numbers off, 1e999 is accepted; under the default rules it is number_out_of_range.
  EXPECT_TRUE(scan_json_value("[1e999]", 0, {.finite_numbers = false}).ok());
}

TEST(DecodeJsonString, DecodesEveryEscape) {
  EXPECT_EQ(decode_json_string(R"("plain")"), "plain");
  EXPECT_EQ(decode_json_string(R"("\"\\\/\b\f\n\r\t")"), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(decode_json_string(R"("\u0041\u00e9\u20AC\ud83d\ude00")"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_json_string("\"\xC3\xA9\""), "\xC3\xA9");
}

}  // namespace
}  // namespace tavrin::json_wire
