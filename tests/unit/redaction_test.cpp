/*
 * Tests the diagnostics redaction helpers by exact examples. redact_text hides secret-bearing
 * tokens, URL queries and long JWT-shaped tokens, and collapses every kind of white space to
 * single spaces. redact_token is applied to single tokens, and is_jwt_char is checked on its own.
 * sanitize_log_text turns control characters into spaces and cuts the text to a limit counted in
 * Unicode scalars. The cases fix boundaries such as 79 against 80 bytes of token and 240 against
 * 241 scalars.
 */
#include "diagnostics/redaction.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "platform/core/utf8.h"

namespace tavrin::diagnostics {
namespace {

// A token of `bytes` bytes shaped like a JSON Web Token: three parts of
// letters, digits, "-" and "_" joined by two dots.
std::string jwt(std::size_t bytes) {
  // head and tail hold only JWT characters, and body fills the rest. For 80 bytes that is 80 - 12
  // - 6 - 2 = 60 'Q's, so bytes must be at least 20.
  std::string head = "eyJhbGciOi-_";
  std::string tail = "sig-_9";
  std::string body(bytes - head.size() - tail.size() - 2, 'Q');
  return head + "." + body + "." + tail;
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(RedactText, TokensAndWhiteSpace) {
  const std::string jwt80 = jwt(80);
  const std::string jwt79 = jwt(79);
  ASSERT_EQ(jwt80.size(), 80u);
  std::string with_plus = jwt(100);
  // Index 20 falls inside the body, since head and its dot take 13 bytes. Each variant therefore
  // puts one non-JWT character, or a third dot, into an otherwise valid 100-byte token, and none
  // of them is redacted.
  with_plus[20] = '+';
  std::string with_slash = jwt(100);
  with_slash[20] = '/';
  std::string three_dots = jwt(100);
  three_dots[20] = '.';

  // A secret prefix counts only at the very start of a token and in any letter case. An http or
  // https URL at a token's start keeps everything up to its first ? and replaces the rest, which
  // takes precedence over any prefix found inside the query.
  const Case cases[] = {
      {"authorization header", "Authorization: Bearer " + jwt80, "[redacted] Bearer [jwt-redacted]"},
      {"79-byte token stays", "Authorization: Bearer " + jwt79, "[redacted] Bearer " + jwt79},
      {"prefix upper case", "TOKEN=abc", "[redacted]"},
      {"prefix mixed case", "Refresh_Token=abc rest", "[redacted] rest"},
      {"api key", "Api-Key=s3cr3t", "[redacted]"},
      {"empty value", "password=", "[redacted]"},
      {"prefix not at start: ?", "?code=abc", "?code=abc"},
      {"prefix not at start: &", "&state=abc", "&state=abc"},
      {"prefix glued to a word", "mytoken=abc", "mytoken=abc"},
      {"x-amz without =", "X-Amz-Credential", "[redacted]"},
      {"x-amz with =", "x-amz-signature=abc", "[redacted]"},
      {"https url with query", "open https://example.com/cb?code=1&state=2 now",
       "open https://example.com/cb?[redacted] now"},
      {"url scheme upper case keeps case", "HTTPS://Example.com/A?x=1", "HTTPS://Example.com/A?[redacted]"},
      {"http url, everything after the first ?", "http://h/p?a?b", "http://h/p?[redacted]"},
      {"url without query", "https://example.com/path", "https://example.com/path"},
      {"url after other characters", "see:https://e.com/?code=1", "see:https://e.com/?code=1"},
      {"url query holding a prefix is a URL first", "https://e.com?token=1", "https://e.com?[redacted]"},
      {"two dots, 100 bytes, with +", with_plus, with_plus},
      {"two dots, 100 bytes, with /", with_slash, with_slash},
      {"three dots", three_dots, three_dots},
      {"white space runs", "  a\t\tb \n\r c  ", "a b c"},
      {"unicode white space", "a\u00A0b\u3000\u2028c", "a b c"},
      {"empty", "", ""},
      {"only white space", " \t\n", ""},
      {"non-ascii kept", "caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"},
      {"invalid utf-8 becomes U+FFFD", "a\xff" "b", "a\uFFFDb"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.input), c.expected) << c.name;
}

TEST(RedactText, EverySecretPrefixIsRedacted) {
  // Each prefix ends in its delimiter, "=" or ":", except x-amz-. Each one is tried in lower case
  // and upper case with a value attached.
  const char* prefixes[] = {
      "authorization:", "authorization=", "code=", "state=", "desktopverifier=", "desktop_verifier=",
      "desktop-verifier=", "verifier=", "token=", "refreshtoken=", "refresh_token=", "refresh-token=",
      "accesstoken=", "access_token=", "access-token=", "idtoken=", "id_token=", "id-token=",
      "providertoken=", "provider_token=", "provider-token=", "sessionsecret=", "session_secret=",
      "session-secret=", "tavrinsession=", "tavrin_session=", "tavrin-session=", "password=", "secret=",
      "sse_ticket=", "sse-ticket=", "apikey=", "api_key=", "api-key=", "signature=", "x-amz-"};
  for (const char* p : prefixes) {
    std::string upper = p;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(redact_token(std::string(p) + "value"), "[redacted]") << p;
    EXPECT_EQ(redact_token(upper + "Value"), "[redacted]") << upper;
    // Without its final character the prefix is only a word.
    const std::string cut(p, std::strlen(p) - 1);
    EXPECT_EQ(redact_token(cut), cut) << cut;
  }
}

TEST(RedactText, IsIdempotent) {
  // The input mixes a JWT, a URL query, a secret prefix and a tab, so a second pass must find
  // nothing left to change in any of the first pass's output.
  const std::string input = "Authorization: Bearer " + jwt(120) + " https://e.com/?code=1 token=x\tkeep";
  const std::string once = redact_text(input);
  EXPECT_EQ(redact_text(once), once);
}

TEST(IsJwtChar, AsciiAlphanumericDashUnderscoreDot) {
  for (char32_t c : {U'a', U'Z', U'0', U'9', U'-', U'_', U'.'}) EXPECT_TRUE(is_jwt_char(c));
  // "+", "/" and "=" are excluded, as are non-ASCII letters such as a fullwidth A, so these never
  // extend a JWT-shaped token.
  for (char32_t c : {U'+', U'/', U'=', U' ', U'\u00e9', U'\uFF21'}) EXPECT_FALSE(is_jwt_char(c));
}

TEST(SanitizeLogText, ControlsWhiteSpaceAndLength) {
  const std::string a240(240, 'a');
  const std::string a241(241, 'a');
  std::string e240;
  for (int i = 0; i < 240; ++i) e240 += "\u00e9";
  std::string e241 = e240 + "\u00e9";
  std::string e237;
  for (int i = 0; i < 237; ++i) e237 += "\u00e9";

  // A 241-scalar input keeps 237 scalars and adds "...", ending at exactly 240. é counts as one
  // scalar though it takes two bytes. ESC, DEL, NUL and the C1 controls U+0085 and U+009F become
  // spaces, while the "[0m" after ESC stays as text.
  const Case cases[] = {
      {"240 unchanged", a240, a240},
      {"241 cut", a241, std::string(237, 'a') + "..."},
      {"non-ascii counts one each, 240", e240, e240},
      {"non-ascii counts one each, 241", e241, e237 + "..."},
      {"controls become spaces", "a\x01" "b\x1b[0m\x7f" "c\u0085d\u009f", "a b [0m c d"},
      {"nul byte", std::string("a\0b", 3), "a b"},
      {"only controls", std::string("\x01\x02\n\t", 4), ""},
      {"white space collapsed", "  x \u2003 y  ", "x y"},
  };
  for (const auto& c : cases) {
    // Every output, cut or not, is also checked to stay within 240 scalars.
    const std::string out = sanitize_log_text(c.input, 240);
    EXPECT_EQ(out, c.expected) << c.name;
    EXPECT_LE(utf8::count_scalars(out), 240u) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::diagnostics
