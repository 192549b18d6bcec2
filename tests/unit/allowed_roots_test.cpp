/*
 * Tests the allowed-roots rules: whether a path lies inside a root once links and '..' are
 * resolved, the canonical form with fallback, checking a picked folder, registering folders in
 * migrated and legacy modes, the exact JSON of the roots file, and the picker and register
 * commands through FakeApp's dispatcher. Fixtures build real folders and symlinks in a TempDir,
 * and ScopedHome controls HOME because the too-broad check depends on it.
 */
#include "services/files/allowed_roots.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace tavrin::services {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeApp;
using testing::TempDir;

// Sets or clears HOME for one test and puts the old value back.
class ScopedHome {
 public:
  // An unset HOME is remembered as an empty optional, so the destructor unsets it again instead of
  // setting it to an empty string.
  explicit ScopedHome(const char* value) {
    if (const char* old = getenv("HOME")) old_ = old;
    if (value) {
      setenv("HOME", value, 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~ScopedHome() {
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// T/work (the root) with notes/a.md, T/work2 beside it, and links in every
// direction across the root's edge.
class PathRules : public ::testing::Test {
 protected:
  // The links cover each direction: link_in leads into the root from outside, link_out leads out
  // of it, outside_link is a second name for work, dangling points at nothing, and the relative
  // link in makes work/in the same as work/notes.
  void SetUp() override {
    testing::write_file(t / "work/notes/a.md", "a");
    stdfs::create_directories(t / "work2");
    stdfs::create_directory_symlink(t / "work/notes", t / "link_in");
    stdfs::create_directory_symlink(t / "work2", t / "work/link_out");
    stdfs::create_directory_symlink(t / "work", t / "outside_link");
    stdfs::create_symlink(t / "nowhere", t / "work/dangling");
    stdfs::create_directory_symlink("notes", t / "work/in");
  }
  // Built as a string so cases can hold forms such as '//' and '/./' as written.
  std::string p(const std::string& rel) const { return (t.path() / rel).string(); }
  TempDir t;
};

TEST_F(PathRules, InsideAndOutsideTheRoot) {
  const std::vector<stdfs::path> roots{t / "work"};
  struct Case {
    std::string path;
    bool inside;
  };
  const Case cases[] = {
      {p("work"), true},
      {p("work/notes/a.md"), true},
      {p("work/new/sub/file.md"), true},  // components that do not exist yet
      {p("work/./notes//a.md"), true},
      {p("work/notes/../notes/a.md"), true},
      {p("link_in/a.md"), true},          // a link outside whose target is inside
      {p("outside_link/notes"), true},
      {p("work/dangling"), true},         // judged by where the link lies
      {p("work2"), false},                // a prefix that is not a whole component
      {p("work2/a.md"), false},
      {p("workspace/a.md"), false},
      {p("work/../work2/a.md"), false},
      {p("work/link_out"), false},        // a link inside whose target is outside
      {p("work/link_out/x.md"), false},
      {p("work/missing/../../work2/x"), false},  // ".." behind a missing folder
      {p("work/missing/.."), false},
      // One link more than the system follows in a path: the part before the
      // last link resolves, and the link out must not be put back unresolved.
      {p("work") + repeated("/in/..", 40) + "/link_out/x.md", false},
      {p("work") + repeated("/in/..", 39) + "/link_out/x.md", false},
      {p("work") + repeated("/in/..", 40) + "/notes/a.md", true},
      {p("work") + std::string("/a\0/../../work2", 16), false},
      {"work/notes", false},              // relative
      {"", false},
      {"/", false},
  };
  // Both functions are held to the same answer for every case, so the check and the authorization
  // cannot disagree.
  for (const auto& c : cases) {
    EXPECT_EQ(is_inside_allowed_root(c.path, roots), c.inside) << c.path;
    EXPECT_EQ(authorize_path(c.path, roots).ok(), c.inside) << c.path;
  }
  // An empty root list allows nothing, even a path that exists.
  EXPECT_FALSE(is_inside_allowed_root(p("work/notes/a.md"), {}));
  EXPECT_EQ(authorize_path(p("work2/a.md"), roots).error().message, kOutsideRootsText);
}

TEST_F(PathRules, CanonicalFormWithFallback) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // The existing part of a path is resolved and the missing tail appended as written, so
  // link_in/new/b.md becomes work/notes/new/b.md; when '..' follows a missing component, or
  // nothing resolves, the path comes back unchanged.
  const Case cases[] = {
      {p("work/notes/../notes/a.md"), p("work/notes/a.md")},
      {p("link_in/a.md"), p("work/notes/a.md")},
      {p("link_in/new/b.md"), p("work/notes/new/b.md")},
      {p("work//new/./b.md"), p("work/new/b.md")},
      {"/tavrin-no-such-folder/a/b", "/tavrin-no-such-folder/a/b"},
      {"tavrin-no-such-relative/x", "tavrin-no-such-relative/x"},  // nothing resolves: unchanged
      {p("work/missing/.."), p("work/missing/..")},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalize_or_fallback(c.path).string(), c.expected) << c.path;
}

TEST_F(PathRules, DeletedRootStillHoldsItsPaths) {
  // A root that no longer exists still contains paths below it, compared by whole components,
  // while gone/rootx is only a longer name and is refused.
  const std::vector<stdfs::path> roots{t / "gone/root"};
  EXPECT_TRUE(is_inside_allowed_root(p("gone/root/a/b.md"), roots));
  EXPECT_FALSE(is_inside_allowed_root(p("gone/rootx"), roots));
}

// Roots are resolved at each check rather than when stored: once the moving link is retargeted,
// the same list admits work2 and refuses work/notes.
TEST_F(PathRules, RootsAreJudgedByWhatTheFileSystemHoldsNow) {
  stdfs::create_directory_symlink(t / "work", t / "moving");
  const std::vector<stdfs::path> roots{t / "moving"};
  EXPECT_TRUE(is_inside_allowed_root(p("work/notes"), roots));
  stdfs::remove(t / "moving");
  stdfs::create_directory_symlink(t / "work2", t / "moving");
  EXPECT_FALSE(is_inside_allowed_root(p("work/notes"), roots));
  EXPECT_TRUE(is_inside_allowed_root(p("work2"), roots));
}

TEST_F(PathRules, ValidateSelectedFolder) {
  EXPECT_EQ(validate_selected_folder(p("work/missing")).error().message, kSelectedFolderMissingText);
  EXPECT_EQ(validate_selected_folder(p("work/notes/a.md")).error().message, kSelectedNotFolderText);
  // A dangling link counts as a missing folder, and a link to a folder validates to its target.
  EXPECT_EQ(validate_selected_folder(p("work/dangling")).error().message, kSelectedFolderMissingText);
  EXPECT_EQ(validate_selected_folder(p("link_in")).value(), t / "work/notes");
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(t / "work/sub/.ssh");
    stdfs::create_directories(t / "other/.ssh");
    stdfs::create_directories(t / "home/.ssh/keys");
    roots = {t / "work"};
  }
  // The fixture's roots are passed by reference and may grow, and file may be written.
  Result<void> reg(const std::string& rel, bool migrated) {
    return authorize_or_register_folder(roots, migrated, file, t / rel);
  }
  TempDir t;
  std::vector<stdfs::path> roots;
  stdfs::path file = t / "data/allowed-folder-roots.json";
};

TEST_F(Registration, MigratedRefusesFoldersOutsideTheRoots) {
  ScopedHome home(nullptr);
  EXPECT_EQ(reg("other", true).error().message, kNotFromPickerText);
  EXPECT_TRUE(reg("work/sub", true).ok());
  EXPECT_TRUE(reg("work/sub/.ssh", true).ok());  // inside a root: no sensitivity check
  // Migrated mode never adds a root or writes the file, even for folders it accepts.
  EXPECT_EQ(roots, std::vector<stdfs::path>{t / "work"});
  EXPECT_FALSE(stdfs::exists(file));
}

TEST_F(Registration, LegacyModeAddsAndSavesOnce) {
  ScopedHome home(nullptr);
  ASSERT_TRUE(reg("other", false).ok());
  EXPECT_EQ(roots, (std::vector<stdfs::path>{t / "work", t / "other"}));
  // The first registration outside the roots appends the folder and writes the whole list, with
  // migrated false, in the writer's exact two-space indented form.
  EXPECT_EQ(testing::read_file(file), "{\n  \"migrated\": false,\n  \"roots\": [\n    \"" + (t / "work").string() +
                                          "\",\n    \"" + (t / "other").string() + "\"\n  ]\n}");
  stdfs::remove(file);
  ASSERT_TRUE(reg("other", false).ok());  // now inside a root: nothing written
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_EQ(roots.size(), 2u);
}

TEST_F(Registration, SensitiveFoldersAreRefusedInBothModes) {
  for (bool migrated : {false, true}) {
    roots = {t / "work"};
    {
      ScopedHome home((t / "home").c_str());
      // With HOME at t/home, HOME itself, anything under its .ssh, and a .ssh folder elsewhere are
      // all refused as too broad; in migrated mode this answer comes before the outside-the-roots
      // refusal.
      for (const char* rel : {"other/.ssh", "home", "home/.ssh", "home/.ssh/keys"}) {
        EXPECT_EQ(reg(rel, migrated).error().message, kTooBroadText) << rel << " migrated=" << migrated;
      }
      EXPECT_EQ(authorize_or_register_folder(roots, migrated, file, "/").error().message, kTooBroadText);
    }
    {
      // Without HOME only the folder's own shape counts.
      ScopedHome home(nullptr);
      EXPECT_EQ(reg("other/.ssh", migrated).error().message, kTooBroadText);
      // Without HOME, home is an ordinary folder: migrated mode refuses it only because it lies
      // outside the roots, legacy mode adds it.
      auto home_folder = reg("home", migrated);
      if (migrated) {
        EXPECT_EQ(home_folder.error().message, kNotFromPickerText);
      } else {
        EXPECT_TRUE(home_folder.ok());
      }
    }
  }
}

TEST(PersistedRecord, WriterFormIsExactAndReplacesAtomically) {
  TempDir t;
  const auto file = t / "new/folder/allowed-folder-roots.json";
  // The writer creates the missing parent folders itself.
  ASSERT_TRUE(write_persisted_allowed_roots(file, {true, {}}).ok());
  EXPECT_EQ(testing::read_file(file), "{\n  \"migrated\": true,\n  \"roots\": []\n}");
  // Backslash and double quote are escaped, while multi-byte UTF-8 is written as the same bytes.
  ASSERT_TRUE(write_persisted_allowed_roots(file, {false, {"/a b", "/x\\y\"z", "/caf\xc3\xa9"}}).ok());
  EXPECT_EQ(testing::read_file(file),
            "{\n  \"migrated\": false,\n  \"roots\": [\n    \"/a b\",\n    \"/x\\\\y\\\"z\",\n    \"/caf\xc3\xa9\"\n  ]\n}");
  // A root that is not valid UTF-8 is written with the replacement character.
  persist_allowed_roots(file, {stdfs::path("/bad\xff")}, true);
  EXPECT_EQ(testing::read_file(file), "{\n  \"migrated\": true,\n  \"roots\": [\n    \"/bad\xef\xbf\xbd\"\n  ]\n}");
  // After three replacements only the target remains in the folder, so no temporary is left beside
  // it.
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(file.parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"allowed-folder-roots.json"});
}

TEST(PersistedRecord, ReaderForms) {
  struct Case {
    std::string text;
    bool ok;
    bool migrated = false;
    std::vector<std::string> roots = {};
  };
  // Two forms are accepted: an object whose migrated and roots keys are optional and whose unknown
  // keys are ignored even when repeated, and an array of at most two items, migrated then roots. A
  // repeated known key, null, a wrong type, trailing text and a leading byte order mark are
  // refused.
  const Case cases[] = {
      {R"({"migrated": true, "roots": ["/a", "/b"]})", true, true, {"/a", "/b"}},
      {R"({"roots": ["/a"], "migrated": false})", true, false, {"/a"}},
      {R"({})", true},
      {R"({"roots": [], "theme": "dark"})", true},
      {R"({"other": 1, "other": 2, "migrated": true})", true, true},
      {"  {\"migrated\": true}\n", true, true},
      {R"([true])", true, true},
      {R"([false, ["/a"]])", true, false, {"/a"}},
      {R"([])", true},
      {R"({"roots": [], "roots": []})", false},
      {R"({"migrated": true, "migrated": true})", false},
      {R"([true, [], 3])", false},
      {R"({"migrated": null})", false},
      {R"({"roots": null})", false},
      {R"([null])", false},
      {R"({"migrated": 1})", false},
      {R"({"roots": ["/a", 1]})", false},
      {R"(["/a", "/b"])", false},  // a bare list of paths
      {R"({"migrated": true} x)", false},
      {R"({"migrated": true}{})", false},
      {R"("text")", false},
      {"not json", false},
      {"", false},
      {"\xEF\xBB\xBF{\"migrated\": true}", false},  // a byte order mark is not JSON
  };
  for (const auto& c : cases) {
    auto parsed = parse_persisted_allowed_roots(c.text);
    // ASSERT stops on a mismatch, so a parse that failed is never dereferenced below.
    ASSERT_EQ(parsed.ok(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(parsed->migrated, c.migrated) << c.text;
    EXPECT_EQ(parsed->roots, c.roots) << c.text;
  }
}

// The picker and the register command through the dispatcher.
class FolderRootCommands : public ::testing::Test {
 protected:
  // The state is shared, so roots_file set after manage is still seen by the commands.
  void SetUp() override {
    app.data_dir = t / "data";
    app.states().manage(state);
    state->roots_file = t / "data/allowed-folder-roots.json";
    stdfs::create_directories(t / "chosen");
    window = app.add_window("main");
  }
  // The commands take and return JSON text, so expected paths are quoted the same way.
  std::string q(const stdfs::path& p) { return json_quote(p.string()); }
  testing::JsonAnswer pick() { return app.invoke("tauri_pick_folder", "{}", window); }
  testing::JsonAnswer register_root(const stdfs::path& p) {
    return app.invoke("tauri_register_allowed_folder_root", "{\"path\":" + q(p) + "}", window);
  }
  std::vector<stdfs::path> roots() {
    std::lock_guard lock(state->roots_mutex);
    return state->roots;
  }

  TempDir t;
  FakeApp app;
  std::shared_ptr<AllowedFolderRootsState> state = std::make_shared<AllowedFolderRootsState>();
  std::shared_ptr<testing::FakeWindow> window;
};

TEST_F(FolderRootCommands, PickerApprovesAChosenFolder) {
  state->migrated = true;
  // The answer is the text as the dialog gave it; the root is canonical.
  const stdfs::path chosen = t / "chosen/../chosen";
  app.picker_answers.push_back(chosen);
  EXPECT_EQ(pick().value(), q(chosen));
  EXPECT_EQ(app.picker_titles, std::vector<std::string>{"Select Tavrin workspace folder"});
  EXPECT_EQ(roots(), std::vector<stdfs::path>{t / "chosen"});
  EXPECT_EQ(testing::read_file(*state->roots_file),
            "{\n  \"migrated\": true,\n  \"roots\": [\n    \"" + (t / "chosen").string() + "\"\n  ]\n}");
  // Registering the picked folder afterwards succeeds even in migrated mode, because it is now
  // inside a root.
  EXPECT_EQ(register_root(chosen).value(), "null");

  // Choosing it again keeps the list and writes the file again.
  stdfs::remove(*state->roots_file);
  app.picker_answers.push_back(t / "chosen");
  EXPECT_EQ(pick().value(), q(t / "chosen"));
  EXPECT_EQ(roots().size(), 1u);
  EXPECT_TRUE(stdfs::exists(*state->roots_file));
}

TEST_F(FolderRootCommands, PickerCancelled) {
  app.picker_answers.push_back(std::nullopt);
  EXPECT_EQ(pick().value(), "null");
  EXPECT_TRUE(roots().empty());
  EXPECT_FALSE(stdfs::exists(*state->roots_file));
}

// A picked path that no longer exists is still returned, but nothing is added or written, and
// registering it later fails as missing.
TEST_F(FolderRootCommands, PickerChoiceDeletedBeforeTheAnswer) {
  state->migrated = true;
  app.picker_answers.push_back(t / "deleted");
  EXPECT_EQ(pick().value(), q(t / "deleted"));
  EXPECT_TRUE(roots().empty());
  EXPECT_FALSE(stdfs::exists(*state->roots_file));
  EXPECT_EQ(register_root(t / "deleted").error().message, kSelectedFolderMissingText);
}

TEST_F(FolderRootCommands, RegisterChecksTheFolderAndTheMode) {
  ScopedHome home(nullptr);
  testing::write_file(t / "a-file", "x");
  EXPECT_EQ(register_root(t / "a-file").error().message, kSelectedNotFolderText);
  // A request without the path argument fails.
  EXPECT_EQ(app.invoke("tauri_register_allowed_folder_root", "{}", window).ok(), false);

  state->migrated = true;
  EXPECT_EQ(register_root(t / "chosen").error().message, kNotFromPickerText);
  state->migrated = false;
  // chosen/. is accepted and stored in canonical form.
  EXPECT_EQ(register_root(t / "chosen/.").value(), "null");
  EXPECT_EQ(roots(), std::vector<stdfs::path>{t / "chosen"});
  EXPECT_TRUE(stdfs::exists(*state->roots_file));
}

}  // namespace
}  // namespace tavrin::services
