/*
 * Checks how embedded web content is served over the custom scheme, and how each answer's
 * Content-Security-Policy and content type are derived. A shared fixture of in-memory files feeds
 * serve_embedded through the serve helper, and header picks single headers out of each response.
 * Table-driven cases trace how an address is resolved (exact file, .html suffix, folder index, or
 * fallback to the root index) and which headers each kind of answer carries. They also cover
 * per-response nonces, policy completion through complete_content_security_policy, and type
 * detection through content_type_for, where body signatures outrank file extensions.
 */
#include "shell/content_serving.h"

#include <gtest/gtest.h>

#include <regex>

#include "shell/content_security_policy.h"
#include "shell/content_type.h"
#include "support/embedded_fixture.h"

namespace tavrin::shell {
namespace {

using namespace std::string_literals;
using testing::FixtureContent;
using testing::text_file;

// Body that is expected as image/png both when served and in the signature tests. The s suffix
// keeps the embedded zero bytes, which a plain literal would cut off at the first one.
const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
// Starts like an XML document, so it shows that an .svg file keeps image/svg+xml instead of being
// typed as XML.
const std::string kSvg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>";
// Root index body, served for every address that no other file answers.
const std::string kIndex = "<!doctype html><script src=\"/assets/app.js\"></script>";

// Built once on first use as a function-local static and shared by every test. The second argument
// lists the script hashes that PagesCarryThePolicyWithTheScriptHashes expects inside script-src.
// The files cover nested folders, a folder index, font bodies with zero bytes, a name with no
// extension, and names with non-ASCII bytes or a bare percent sign.
FixtureContent& site() {
  static FixtureContent fixture(
      {text_file("/index.html", kIndex), text_file("/about.html", "<p>about</p>"),
       text_file("/docs/index.html", "<p>docs</p>"), text_file("/assets/app.js", "export {};"),
       text_file("/assets/pdf.worker.mjs", "self.onmessage = null;"), text_file("/assets/style.css", "a{}"),
       text_file("/favicon.svg", kSvg), text_file("/icons/pwa.png", kPng),
       text_file("/fonts/k.woff2", "wOF2\0\1\0\0"s), text_file("/fonts/k.woff", "wOFF\0\1\0\0"s),
       text_file("/fonts/k.ttf", "\0\1\0\0\0\x10\0\x80"s), text_file("/health", R"({"service":"Web"})"),
       text_file("/manifest.json", "{}"), text_file("/caf\xC3\xA9.txt", "accent"),
       text_file("/\xEF\xBF\xBD.txt", "replacement"), text_file("/100%.txt", "percent")},
      {"'sha256-one'", "'sha256-two'"}, {{"/index.html", {}}});
  return fixture;
}

desktop::ServeResponse serve(const std::string& uri, std::string_view csp = kContentSecurityPolicy) {
  auto response = serve_embedded(site().content(), csp, {uri, "tavrin://localhost"});
  if (!response.ok()) ADD_FAILURE() << uri << ": " << response.error().message;
  return response.ok() ? std::move(response).value() : desktop::ServeResponse{};
}

// Linear scan with an exact, case-sensitive name match; returns the first match, or nullopt when
// the header is absent.
std::optional<std::string> header(const desktop::ServeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return std::nullopt;
}

TEST(ContentServing, AnswersEachAddressWithItsFileOrTheIndex) {
  // The rows show the resolution rules: "/about" finds about.html, and "/docs" and "/docs/" find
  // docs/index.html. "/assets/" has no index.html, so it falls to the root index, and a query or
  // fragment is dropped. "%2F" and a backslash both act as a slash, "%C3%A9" decodes to the
  // accented name, a lone "%FF" lands on the file named with the replacement character, and "100%"
  // keeps its bare percent sign. Another scheme, another host or a relative address gets the root
  // index.
  struct Case {
    std::string uri;
    std::string body;
    std::string type;
    // True only for page answers: the root index, about.html or docs/index.html, including the
    // index given in place of a missing file.
    bool csp;
  } cases[] = {
      {"tavrin://localhost/", kIndex, "text/html", true},
      {"tavrin://localhost", kIndex, "text/html", true},
      {"tavrin://localhost/index.html", kIndex, "text/html", true},
      {"tavrin://localhost/index.html/", kIndex, "text/html", true},
      {"tavrin://localhost/index.html?lang=en#top", kIndex, "text/html", true},
      {"tavrin://localhost/capture?type=task", kIndex, "text/html", true},
      {"tavrin://localhost/settings", kIndex, "text/html", true},
      {"tavrin://localhost/assets/", kIndex, "text/html", true},
      {"tavrin://localhost/about", "<p>about</p>", "text/html", true},
      {"tavrin://localhost/docs", "<p>docs</p>", "text/html", true},
      {"tavrin://localhost/docs/", "<p>docs</p>", "text/html", true},
      {"tavrin://localhost/assets/app.js", "export {};", "text/javascript", false},
      {"tavrin://localhost/assets/app.js?v=2", "export {};", "text/javascript", false},
      {"tavrin://localhost/assets%2Fapp.js", "export {};", "text/javascript", false},
      {"tavrin://localhost/assets\\app.js", "export {};", "text/javascript", false},
      {"tavrin://localhost/assets/pdf.worker.mjs", "self.onmessage = null;", "text/javascript", false},
      {"tavrin://localhost/assets/style.css", "a{}", "text/css", false},
      {"tavrin://localhost/favicon.svg", kSvg, "image/svg+xml", false},
      {"tavrin://localhost/icons/pwa.png", kPng, "image/png", false},
      {"tavrin://localhost/fonts/k.woff2", "wOF2\0\1\0\0"s, "application/font-woff", false},
      {"tavrin://localhost/fonts/k.woff", "wOFF\0\1\0\0"s, "application/font-woff", false},
      {"tavrin://localhost/fonts/k.ttf", "\0\1\0\0\0\x10\0\x80"s, "application/font-sfnt", false},
      {"tavrin://localhost/health", R"({"service":"Web"})", "text/html", false},
      {"tavrin://localhost/manifest.json", "{}", "application/json", false},
      {"tavrin://localhost/caf%C3%A9.txt", "accent", "text/plain", false},
      {"tavrin://localhost/%FF.txt", "replacement", "text/plain", false},
      {"tavrin://localhost/100%.txt", "percent", "text/plain", false},
      // The type follows the address asked for, even when the index answers it.
      {"tavrin://localhost/missing.js", kIndex, "text/javascript", true},
      {"https://example.com/assets/app.js", kIndex, "text/html", true},
      {"assets/app.js", kIndex, "text/html", true},
  };
  for (const Case& c : cases) {
    desktop::ServeResponse response = serve(c.uri);
    // Every row answers 200, even unknown addresses, because the root index is the fallback.
    EXPECT_EQ(response.status, 200) << c.uri;
    EXPECT_EQ(response.body, c.body) << c.uri;
    // "/health" gets text/html despite its JSON body, because names with no known extension
    // default to that type.
    EXPECT_EQ(response.content_type, c.type) << c.uri;
    EXPECT_EQ(header(response, "Content-Security-Policy").has_value(), c.csp) << c.uri;
    // Only the allowed origin and the policy: no caching, no content encoding.
    EXPECT_EQ(response.headers.size(), c.csp ? 2u : 1u) << c.uri;
  }
}

// Access-Control-Allow-Origin echoes the second field of the request, the requesting window's
// origin, here on a script answer.
TEST(ContentServing, AllowsTheRequestingWindowsOrigin) {
  auto response = serve_embedded(site().content(), kContentSecurityPolicy,
                                 {"tavrin://localhost/assets/app.js", "tavrin://localhost"});
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(header(*response, "Access-Control-Allow-Origin"), "tavrin://localhost");
}

// The fixture's hashes follow 'self' in script-src, in the order they were given. style-src keeps
// its configured 'unsafe-inline'. An empty policy string yields no header at all rather than an
// empty one.
TEST(ContentServing, PagesCarryThePolicyWithTheScriptHashes) {
  std::string csp = *header(serve("tavrin://localhost/"), "Content-Security-Policy");
  EXPECT_NE(csp.find("; script-src 'self' 'sha256-one' 'sha256-two'; "), std::string::npos) << csp;
  EXPECT_NE(csp.find("; style-src 'self' 'unsafe-inline'; "), std::string::npos) << csp;
  // Without a configured policy a page gets no header at all.
  EXPECT_FALSE(header(serve("tavrin://localhost/", ""), "Content-Security-Policy").has_value());
}

// Each placeholder gets its own digits-only nonce, and the header lists them in page order after
// 'self'. The page's trailing invalid byte comes back as the UTF-8 replacement character, which
// the last three bytes of the regex expect. Two calls on the same content give different bodies,
// so nonces are not kept between responses.
TEST(ContentServing, FreshNoncesReplaceThePlaceholdersOfEachResponse) {
  std::string page = "<script nonce=\""s + std::string(kScriptNoncePlaceholder) + "\">a()</script><script nonce=\"" +
                     std::string(kScriptNoncePlaceholder) + "\">b()</script>\xFF";
  FixtureContent fixture({text_file("/index.html", page)});
  // This fixture has no script hashes, so the policy gains only the two nonces.
  auto first = serve_embedded(fixture.content(), "script-src 'self'", {"tavrin://localhost/", "o"});
  auto second = serve_embedded(fixture.content(), "script-src 'self'", {"tavrin://localhost/", "o"});
  ASSERT_TRUE(first.ok() && second.ok());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first->body, m,
                               std::regex("<script nonce=\"(\\d+)\">a\\(\\)</script><script nonce=\"(\\d+)\">b\\(\\)"
                                          "</script>\xEF\xBF\xBD")))
      << first->body;
  EXPECT_NE(m[1].str(), m[2].str());
  EXPECT_EQ(*header(*first, "Content-Security-Policy"),
            "script-src 'self' 'nonce-" + m[1].str() + "' 'nonce-" + m[2].str() + "'");
  EXPECT_NE(first->body, second->body);
}

TEST(ContentServing, FailsWhenNotEvenTheIndexExists) {
  // No file matches "/other", and the index entry, given in the raw three-field form, holds bytes
  // that do not decode, so no candidate answers and serve_embedded returns an error instead of a
  // response.
  FixtureContent fixture({text_file("/app.js", "x"), {"/index.html", "\xFF\xFF\xFF", 3}});
  auto response = serve_embedded(fixture.content(), kContentSecurityPolicy, {"tavrin://localhost/other", "o"});
  EXPECT_FALSE(response.ok());
  // A file whose stream does not decode falls through to the next candidate.
  FixtureContent broken({{"/page", "\xFF\xFF", 2}, text_file("/page.html", "fallback"), text_file("/index.html", "")});
  auto fell_through = serve_embedded(broken.content(), "", {"tavrin://localhost/page", "o"});
  ASSERT_TRUE(fell_through.ok());
  EXPECT_EQ(fell_through->body, "fallback");
}

TEST(ContentSecurityPolicy, IsTheConfiguredText) {
  // The length and both ends pin the configured policy, so any edit to it must also update this
  // test.
  EXPECT_EQ(kContentSecurityPolicy.size(), 507u);
  EXPECT_TRUE(kContentSecurityPolicy.starts_with("default-src 'self' asset: data: blob:; img-src"));
  EXPECT_TRUE(kContentSecurityPolicy.ends_with("; form-action 'self'; frame-ancestors 'none'"));
}

TEST(ContentSecurityPolicy, CompletionAddsHashesAndNoncesToTheirDirectives) {
  // counter hands out 7, 8, 9 and so on through its reference to next. In the second row, the two
  // script placeholders become 7 and 8 and the style placeholder becomes 9.
  std::uint64_t next = 7;
  auto counter = [&] { return next++; };
  const std::string_view hashes[] = {"'sha256-A'", "'sha256-B'"};
  struct Case {
    std::string policy;
    std::string page;
    std::span<const std::string_view> script_hashes;
    std::string expected_policy;
    std::string expected_page;
  } cases[] = {
      {std::string(kContentSecurityPolicy), "<p>", hashes,
       std::regex_replace(std::string(kContentSecurityPolicy), std::regex("script-src 'self'"),
                          "script-src 'self' 'sha256-A' 'sha256-B'"),
       "<p>"},
      // 'self' is added when missing, nonces come before hashes, and style-src
      // gets its own nonce.
      {"script-src https://cdn.example; style-src 'unsafe-inline'",
       "S:__TAVRIN_SCRIPT_NONCE__ S:__TAVRIN_SCRIPT_NONCE__ T:__TAVRIN_STYLE_NONCE__", hashes,
       "script-src https://cdn.example 'self' 'nonce-7' 'nonce-8' 'sha256-A' 'sha256-B'; "
       "style-src 'unsafe-inline' 'self' 'nonce-9'",
       "S:7 S:8 T:9"},
      // Nothing to add: 'self' stays out; the text is only normalised.
      {"  default-src  'none' ;; script-src   https://x  ;", "<p>", {},
       "default-src 'none'; script-src https://x", "<p>"},
      // No script-src: hashes are not forced into the policy.
      {"default-src 'self'", "__TAVRIN_SCRIPT_NONCE__", hashes, "default-src 'self'",
       "__TAVRIN_SCRIPT_NONCE__"},
      {"upgrade-insecure-requests; script-src 'self'", "", hashes,
       "upgrade-insecure-requests; script-src 'self' 'sha256-A' 'sha256-B'", ""},
  };
  for (Case& c : cases) {
    // Resetting the counter makes each row's expected nonces start again at 7.
    next = 7;
    // complete_content_security_policy rewrites the page in place, so each row works on a copy and
    // then compares it with expected_page.
    std::string page = c.page;
    EXPECT_EQ(complete_content_security_policy(c.policy, page, c.script_hashes, {}, counter), c.expected_policy)
        << c.policy;
    EXPECT_EQ(page, c.expected_page) << c.policy;
  }
}

TEST(ContentType, SignaturesComeBeforeTheExtension) {
  // 300 zero bytes with "ustar" written at offset 257, where the tar archive marker is found.
  std::string tar(300, '\0');
  tar.replace(257, 5, "ustar");
  // The body decides first: a.js with JPEG bytes is image/jpeg. A RIFF body with an unknown form
  // type falls back to the .css extension, and a.mp4 whose body is no box still gets video/mp4
  // from its extension.
  struct Case {
    std::string path;
    std::string body;
    std::string type;
  } cases[] = {
      {"a.png", kPng, "image/png"},
      {"picture", kPng, "image/png"},
      {"a.js", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"a", "GIF89a...", "image/gif"},
      {"a", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"a", "RIFF\x10\0\0\0WAVEfmt "s, "audio/x-wav"},
      {"a.css", "RIFF\x10\0\0\0XXXXfmt "s, "text/css"},
      {"a", "\0\0\0\x18" "ftypisom"s, "video/mp4"},
      {"a.mp4", "not a box", "video/mp4"},
      {"a", "\0\0\0\x1C" "ftypavif"s, "image/avif"},
      {"k.woff2", "wOF2", "application/font-woff"},
      {"k.ttf", "\0\1\0\0\0"s, "application/font-sfnt"},
      {"k.otf", "OTTO", "application/font-sfnt"},
      {"a.ico", "\0\0\1\0"s, "image/vnd.microsoft.icon"},
      {"a.bin", "PK\3\4", "application/zip"},
      {"a.bin", "\x1F\x8B\x08\0", "application/gzip"},
      {"a.bin", tar, "application/x-tar"},
      {"a.bin", "ID3\3", "audio/mpeg"},
      {"a.bin", "OggS", "audio/ogg"},
      {"a.bin", "\x1A\x45\xDF\xA3", "video/webm"},
      {"doc", "%PDF-1.7", "application/pdf"},
      {"feed", "<?xml version=\"1.0\"?>", "text/xml"},
      {"run", "#!/bin/sh\n", "text/x-shellscript"},
      // An SVG keeps its own type even though it starts like XML.
      {"favicon.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      {"a.bin", "", "application/octet-stream"},
      {"a.bin", "\0", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path, c.body), c.type) << c.path << " " << c.body;
}

// "plain text" matches no signature, so the extension alone decides. Style-language extensions
// share text/css. Names with no known extension, including ones with no dot, fall to text/html,
// and a dot in a folder name is not taken as the extension.
TEST(ContentType, ExtensionsWithoutASignature) {
  const std::pair<const char*, const char*> cases[] = {
      {"s.css", "text/css"},        {"s.less", "text/css"},
      {"s.sass", "text/css"},       {"s.styl", "text/css"},
      {"t.csv", "text/csv"},        {"p.html", "text/html"},
      {"f.ico", "image/vnd.microsoft.icon"},
      {"a.js", "text/javascript"},  {"w.mjs", "text/javascript"},
      {"m.json", "application/json"}, {"l.jsonld", "application/ld+json"},
      {"v.mp4", "video/mp4"},       {"b.bin", "application/octet-stream"},
      {"d.rtf", "application/rtf"}, {"i.svg", "image/svg+xml"},
      {"r.txt", "text/plain"},      {"health", "text/html"},
      {"_redirects", "text/html"},  {"a.unknown", "text/html"},
      {"dir.v2/file", "text/html"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path, "plain text"), type) << path;
}

}  // namespace
}  // namespace tavrin::shell
