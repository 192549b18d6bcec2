/*
 * Tests the runtime side of embedded content: brotli::decode on its own, EmbeddedContent lookups
 * built by FixtureContent from compressed fixtures, and the compiled-in table against the web
 * build folder on disk. decode must return the text for any size hint and must reject truncated,
 * corrupt or over-long input with distinct message prefixes. get answers only exact paths and
 * treats undecodable streams as absent, while stream still reports them. script_hashes puts the
 * global list ahead of a page's own.
 */
#include "shell/embedded_content.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/brotli/brotli.h"
#include "support/embedded_fixture.h"
#include "support/temp_dir.h"

namespace tavrin::shell {
namespace {

using testing::brotli_compress;
using testing::FixtureContent;
using testing::text_file;

// Views the string's bytes without copying; the view is valid only while the string lives, which
// every call here ensures.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(BrotliDecode, DecodesWhateverTheSizeHint) {
  std::string text(100000, 'x');
  // Every seventh character becomes a letter cycling through the alphabet, so the text is not a
  // single repeated byte yet still compresses well.
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  std::string stream = brotli_compress(text);
  // Hints below, at and above the real size, including 0, must all give the same text, so the hint
  // can affect only buffer sizing, never the result.
  for (std::size_t hint : {std::size_t{0}, std::size_t{10}, text.size() - 1, text.size(), text.size() * 3}) {
    auto decoded = brotli::decode(bytes_of(stream), hint);
    ASSERT_TRUE(decoded.ok()) << "hint " << hint << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, text) << "hint " << hint;
  }
  // An empty input still compresses to a non-empty stream, and that stream must decode to an empty
  // string, unlike an empty byte sequence, which is refused as truncated below.
  auto empty = brotli::decode(bytes_of(brotli_compress("")));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

TEST(BrotliDecode, RefusesBrokenStreams) {
  std::string stream = brotli_compress("some text that compresses into a few bytes, some text, some text");
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"truncated", stream.substr(0, stream.size() - 2), "brotli stream is truncated"},
      {"empty", "", "brotli stream is truncated"},
      {"trailing bytes", stream + "junk", "brotli stream is followed by extra bytes"},
      {"two streams", stream + stream, "brotli stream is followed by extra bytes"},
      {"garbage", "\xFF\xFF\xFF\xFF\xFF\xFF", "brotli stream is corrupt"},
  };
  // Messages are compared by prefix only, so decode may append detail after these texts; two whole
  // streams back to back count as trailing bytes.
  for (const Case& c : cases) {
    auto decoded = brotli::decode(bytes_of(c.bytes));
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_TRUE(decoded.error().message.starts_with(c.message)) << c.name << ": " << decoded.error().message;
  }
}

TEST(EmbeddedContent, GetAnswersExactPathsOnly) {
  FixtureContent fixture({text_file("/index.html", "<p>home</p>"), text_file("/assets/app.js", "let a;"),
                          text_file("/Readme.txt", "read me"), text_file("/empty.txt", "")});
  const EmbeddedContent& content = fixture.content();
  EXPECT_EQ(content.get("/index.html"), "<p>home</p>");
  EXPECT_EQ(content.get("/assets/app.js"), "let a;");
  EXPECT_EQ(content.get("/Readme.txt"), "read me");
  EXPECT_EQ(content.get("/empty.txt"), "");
  // Lookups are exact and case-sensitive. There is no leading slash added and no trailing slash
  // trimmed, and a folder prefix is not itself an entry.
  for (const char* absent : {"index.html", "/readme.txt", "/index.html/", "/assets", "/assets/", "", "/zzz"})
    EXPECT_EQ(content.get(absent), std::nullopt) << absent;
}

TEST(EmbeddedContent, StreamsThatDoNotDecodeCountAsAbsent) {
  std::string good = brotli_compress("fine");
  // These entries hold raw bytes instead of compressed text, each breaking a valid stream in a
  // different way: corrupt bytes, a stream missing its last byte, and a stream with one byte
  // appended.
  FixtureContent fixture({{"/corrupt", "\xFF\xFF\xFF\xFF", 4},
                          {"/truncated", good.substr(0, good.size() - 1), 4},
                          {"/trailing", good + "x", 4},
                          text_file("/fine", "fine")});
  for (const char* path : {"/corrupt", "/truncated", "/trailing"}) {
    EXPECT_EQ(fixture.content().get(path), std::nullopt) << path;
    // stream still returns the stored bytes, so a bad stream is present in the table while get
    // reports it as absent.
    EXPECT_TRUE(fixture.content().stream(path).has_value()) << path;
  }
  EXPECT_EQ(fixture.content().get("/fine"), "fine");
}

TEST(EmbeddedContent, ScriptHashesAreFollowedByThePagesOwn) {
  FixtureContent fixture({text_file("/a.html", ""), text_file("/b.html", "")}, {"'h1'", "'h2'"},
                         {{"/b.html", {"'p1'", "'p2'"}}, {"/a.html", {}}});
  using List = std::vector<std::string_view>;
  // The global list comes first, then the page's own hashes in the order given; the order of the
  // pages in the fixture does not matter.
  EXPECT_EQ(fixture.content().script_hashes("/b.html"), (List{"'h1'", "'h2'", "'p1'", "'p2'"}));
  EXPECT_EQ(fixture.content().script_hashes("/a.html"), (List{"'h1'", "'h2'"}));
  // A page with no entry of its own gets the global list alone rather than an error.
  EXPECT_EQ(fixture.content().script_hashes("/none.html"), (List{"'h1'", "'h2'"}));
}

// The compiled-in table must be exactly the client's build folder: this checks
// the generated offsets against the blob the assembler pulled in.
TEST(EmbeddedContent, CompiledTableHoldsTheWebBuildFolder) {
  namespace fs = std::filesystem;
  const fs::path dist = TAVRIN_WEB_DIST;
  const EmbeddedContent& content = embedded_web_content();
  std::size_t on_disk = 0, scripts = 0;
  // If the build folder does not exist, both counts stay zero and the compiled table must then be
  // empty.
  if (fs::is_directory(dist)) {
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
      if (!entry.is_regular_file()) continue;
      ++on_disk;
      // Table paths are rebuilt as '/' plus the forward-slash relative path, the same form the
      // table uses.
      std::string path = "/" + entry.path().lexically_relative(dist).generic_string();
      if (path.ends_with(".js") || path.ends_with(".mjs")) ++scripts;
      EXPECT_EQ(content.get(path), testing::read_file(entry.path())) << path;
    }
  }
  EXPECT_EQ(content.files().size(), on_disk);
  // The global hash list must hold one entry per .js or .mjs file, and an unknown page adds
  // nothing to it.
  EXPECT_EQ(content.script_hashes("/none").size(), scripts);
}

}  // namespace
}  // namespace tavrin::shell
