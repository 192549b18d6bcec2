/*
 * Exercises the embedding tool end to end. read_folder collects a folder's files, and build_bundle
 * compresses them into one blob with a path-sorted file table and quoted sha256 digests of script
 * code. generate_source then emits the C++ table that pulls the blob in. Each StoredFile is
 * checked by slicing its offset and length out of the blob and decoding it against its
 * decoded_size, which verifies offsets, stream sharing and hash order against the files on disk. A
 * separate case drives inline_scripts over hand-written HTML.
 */
#include "embed_content.h"

#include <gtest/gtest.h>

#include "platform/brotli/brotli.h"
#include "support/temp_dir.h"

namespace tavrin::embed {
namespace {

using testing::TempDir;
using testing::write_file;

// Slices the file's stream out of the shared blob by offset and length and decodes it. A failed
// decode returns the error message in angle brackets, so the comparison with the on-disk text
// fails with a readable value instead of aborting the test.
std::string decode(const Bundle& bundle, const StoredFile& file) {
  auto stream = std::span(reinterpret_cast<const std::uint8_t*>(bundle.blob.data()) + file.offset, file.length);
  auto decoded = brotli::decode(stream, file.decoded_size);
  return decoded.ok() ? *decoded : "<" + decoded.error().message + ">";
}

// Linear search over the file table by exact path; the result is nullptr when the path is absent,
// which callers assert against before dereferencing.
const StoredFile* find(const Bundle& bundle, std::string_view path) {
  for (const StoredFile& file : bundle.files)
    if (file.path == path) return &file;
  return nullptr;
}

TEST(EmbedContentTool, BuildsTheTableFromAFolder) {
  TempDir dir;
  // The folder mixes pages with external and inline scripts, a CR LF script, an empty stylesheet,
  // two byte-identical SVGs and a name starting with an underscore, so sorting, sharing and
  // hashing each get a case.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><circle r=\"4\"/></svg>";
  write_file(dir / "index.html", "<!doctype html>\n<script src=\"/theme-init.js\"></script>\n"
                                 "<script type=\"module\" src=\"/assets/a.js\"></script>\n");
  write_file(dir / "inline.html", "<script>console.log(1)</script><p>x</p>");
  write_file(dir / "theme-init.js", "a\r\nb\r\n");
  write_file(dir / "assets/a.js", "x<y");
  write_file(dir / "assets/B.mjs", "console.log(1)");
  write_file(dir / "favicon.svg", svg);
  write_file(dir / "icons/copper.svg", svg);
  write_file(dir / "assets/style.css", "");
  write_file(dir / "_redirects", "/* /index.html 200\n");

  auto files = read_folder(dir.path());
  ASSERT_TRUE(files.ok()) << files.error().message;
  auto bundle = build_bundle(*files, {.quality = 5});
  ASSERT_TRUE(bundle.ok()) << bundle.error().message;

  std::vector<std::string> paths;
  // Every table path starts with '/', so substr(1) turns it back into a path relative to the
  // temporary folder for the on-disk comparison.
  for (const StoredFile& file : bundle->files) {
    paths.push_back(file.path);
    EXPECT_EQ(decode(*bundle, file), testing::read_file(dir.path() / file.path.substr(1))) << file.path;
  }
  // The expected order is byte order: '_' and uppercase 'B' sort before lowercase letters, so
  // /_redirects comes first and /assets/B.mjs precedes /assets/a.js.
  EXPECT_EQ(paths, (std::vector<std::string>{"/_redirects", "/assets/B.mjs", "/assets/a.js", "/assets/style.css",
                                             "/favicon.svg", "/icons/copper.svg", "/index.html", "/inline.html",
                                             "/theme-init.js"}));

  // Identical files share one stream, and the blob holds nothing else.
  const StoredFile* favicon = find(*bundle, "/favicon.svg");
  const StoredFile* copper = find(*bundle, "/icons/copper.svg");
  ASSERT_TRUE(favicon && copper);
  EXPECT_EQ(favicon->offset, copper->offset);
  EXPECT_EQ(favicon->length, copper->length);
  // Summing every entry's length counts the shared SVG stream twice, so the blob size must equal
  // that sum minus one copy; any padding or extra stream would break the equality.
  std::size_t distinct = 0;
  for (const StoredFile& file : bundle->files) distinct += file.length;
  EXPECT_EQ(bundle->blob.size(), distinct - favicon->length);

  // Scripts in the order of their paths ignoring case; the CR LF file hashed
  // as "a\nb\n", the digests taken from sha256sum.
  EXPECT_EQ(bundle->script_hashes, (std::vector<std::string>{
                                       "'sha256-UmSyur8d19omwaVLHcSSY0O63C4KQNh4XRUrPB8cDuo='",  // /assets/a.js
                                       "'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='",  // /assets/B.mjs
                                       "'sha256-kRFp3arxRq/1OfWMJsSJrzuJLf8P4oPBwmTGWuWqWaI='",  // /theme-init.js
                                   }));
  using Pages = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // Only pages with inline code get digests: index.html loads its scripts by src and gets an empty
  // list, while inline.html's digest equals the one for B.mjs because both hold the same code,
  // console.log(1).
  EXPECT_EQ(bundle->page_hashes,
            (Pages{{"/index.html", {}}, {"/inline.html", {"'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='"}}}));
}

TEST(EmbedContentTool, MissingOrEmptyFolderGivesAnEmptyTable) {
  TempDir dir;
  // Both an existing empty folder and a folder that does not exist must read as no files, and the
  // generated source must still declare a zero-length kFiles array.
  for (const auto& folder : {dir.path(), dir / "missing"}) {
    auto files = read_folder(folder);
    ASSERT_TRUE(files.ok());
    EXPECT_TRUE(files->empty());
    auto bundle = build_bundle(*files);
    ASSERT_TRUE(bundle.ok());
    EXPECT_TRUE(bundle->blob.empty() && bundle->files.empty() && bundle->script_hashes.empty());
    std::string source = generate_source(*bundle, dir / "web_content.bin");
    EXPECT_NE(source.find("std::array<EmbeddedFile, 0> kFiles"), std::string::npos);
  }
}

TEST(EmbedContentTool, FindsTheCodeOfInlineScriptsOnly) {
  using List = std::vector<std::string>;
  struct Case {
    const char* html;
    List scripts;
  } cases[] = {
      {"<script>a()</script>", {"a()"}},
      {"<SCRIPT type=\"module\">b()</Script >", {"b()"}},
      {"<script data-x=\"1>2\" defer>c()</script>", {"c()"}},
      {"<script src=\"/x.js\">ignored()</script>", {}},
      {"<script SRC='/x.js'></script><script>\n  d()\n</script>", {"\n  d()\n"}},
      {"<script async src=/x.js></script>", {}},
      {"<script></script>", {}},
      {"<!-- <script>e()</script> --><script>f()</script>", {"f()"}},
      {"<scripts>g()</scripts><noscript>h()</noscript>", {}},
      {"<script srcdoc=\"\">i()</script>", {"i()"}},
      {"<script>j()", {"j()"}},
      {"<script", {}},
  };
  // Only script elements with no src attribute count, matched without regard to case. Script text
  // inside comments is skipped, a '>' inside a quoted attribute does not end the tag, and an
  // unclosed script keeps its text up to the end.
  for (const Case& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

TEST(EmbedContentTool, GeneratedSourceEscapesPaths) {
  Bundle bundle;
  bundle.files.push_back({"/a\"b\\c?\n\xC3\xA9", 0, 0, 0});
  std::string source = generate_source(bundle, "/tmp/x\"y/web_content.bin");
  EXPECT_NE(source.find(R"("/a\"b\\c\077\012\303\251"sv)"), std::string::npos) << source;
  // The blob path is escaped twice, once for the assembler string and again for the C++ string
  // literal that holds the .incbin directive.
  EXPECT_NE(source.find(R"(.incbin \"/tmp/x\\\"y/web_content.bin\")"), std::string::npos) << source;
}

}  // namespace
}  // namespace tavrin::embed
