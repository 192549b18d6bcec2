/*
 * Checks how a path string is split into components and into a folder and a final name; components
 * are printed in brackets after any leading slash, so empty and dotted parts compare as text.
 */
#include "platform/fs/path_components.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::fs {
namespace {

std::string joined(const PathComponents& c) {
  std::string out = c.absolute ? "/" : "";
  for (const auto part : c.parts) out += "[" + std::string(part) + "]";
  return out;
}

TEST(PathComponents, SplitsAsTheSystemReads) {
  // Repeated slashes and single dots drop out, except a dot that begins a relative path; double
  // dots stay, and names that merely start with dots stay whole.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"/", "/"},
      {"//a///b/", "/[a][b]"},
      {"/a/./b/.", "/[a][b]"},
      {"./a/.", "[.][a]"},
      {"/./a", "/[a]"},
      {"a/../b", "[a][..][b]"},
      {".hidden/..x", "[.hidden][..x]"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(joined(split_components(text)), expected) << text;
}

TEST(PathComponents, FolderAndName) {
  struct Case {
    const char* text;
    const char* folder;  // null: no entry named
    const char* name;
  };
  // A trailing slash is ignored, a bare name's folder is the dot, and a last part of dot or double
  // dot names nothing; in a//b one slash stays in the folder.
  const Case cases[] = {
      {"/w/notes.md", "/w", "notes.md"}, {"/w/sub//", "/w", "sub"}, {"notes.md", ".", "notes.md"},
      {"/notes.md", "/", "notes.md"},    {"a//b", "a/", "b"},       {"", nullptr, nullptr},
      {"/", nullptr, nullptr},           {"//", nullptr, nullptr},  {".", nullptr, nullptr},
      {"a/..", nullptr, nullptr},        {"a/./", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto split = split_folder_and_name(c.text);
    if (c.folder == nullptr) {
      EXPECT_FALSE(split.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(split.has_value()) << c.text;
    EXPECT_EQ(split->folder, c.folder) << c.text;
    EXPECT_EQ(split->name, c.name) << c.text;
  }
}

}  // namespace
}  // namespace tavrin::fs
