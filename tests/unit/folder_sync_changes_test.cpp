/*
 * Tests the folder-sync change pipeline. A path is split into byte-compared components and
 * classified as an object, objectTypes or markdown change. Watcher event kinds are mapped to
 * upsert or remove actions, or to no action. A batch of events is filtered to paths below a
 * workspace root and stripped of repeats. Entries and errors are then rendered as JSON and as log
 * text. Classification results are flattened to one string by classify_text so each case compares
 * in a single EXPECT_EQ.
 */
#include "services/watcher/folder_sync_changes.h"

#include <gtest/gtest.h>

namespace tavrin::services {
namespace {

using fs_watch::AccessKind;
using fs_watch::AccessMode;
using fs_watch::Event;
using fs_watch::EventKind;
using fs_watch::ModifyKind;
using fs_watch::RenameMode;

// A 36-character id in the 8-4-4-4-12 layout of lowercase hex digits and dashes, used as a
// file-name stem that classifies as an object id.
constexpr const char* kId = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// Runs the lossy splitter and then the classifier, printing "-" for an absent id or relative path,
// so "ignored" and a classified file with no id stay distinguishable.
std::string classify_text(const std::string& relative) {
  auto c = classify_components(path_components_lossy(relative));
  if (!c) return "ignored";
  return std::string(folder_sync_kind_text(c->kind)) + " id=" + c->object_id.value_or("-") +
         " rel=" + c->relative_path.value_or("-");
}

// Under objects/, a .json stem gets an id only if it is exactly 36 hex-or-dash characters at the
// top level. Wrong length, a non-hex letter or a subfolder still yields an object change, but with
// no id. A file named .manifest.json at any depth, a name with no .json suffix, or an upper-case
// JSON suffix is ignored.
TEST(FolderSyncChanges, ClassifiesByTheFolderFormat) {
  const std::string id = kId;
  struct Case {
    std::string relative;
    std::string expected;
  } cases[] = {
      {id + ".json", "object id=" + id + " rel=" + id + ".json"},
      {"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE.json",
       "object id=AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE rel=AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE.json"},
      // dash positions are not examined
      {"------------------------------------.json",
       "object id=------------------------------------ rel=------------------------------------.json"},
      {"gaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee.json", "object id=- rel=gaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee.json"},
      {id.substr(1) + ".json", "object id=- rel=" + id.substr(1) + ".json"},
      {id + "e.json", "object id=- rel=" + id + "e.json"},
      {"Archive/" + id + ".json", "object id=- rel=Archive/" + id + ".json"},
      {"Projects/Plan.json", "object id=- rel=Projects/Plan.json"},
      {"Plan.manifest.json", "object id=- rel=Plan.manifest.json"},
      {"object-types.json", "object id=- rel=object-types.json"},
      {"x.json", "object id=- rel=x.json"},
      {".manifest.json", "ignored"},
      {"Archive/.manifest.json", "ignored"},
      {"Projects", "ignored"},
      {"a.JSON", "ignored"},
  };
  // The expected relative path omits the "objects/" prefix added here, so rel is measured from
  // that folder.
  for (const auto& c : cases) {
    EXPECT_EQ(classify_text("objects/" + c.relative), c.expected) << c.relative;
  }
  // Outside objects/, only an exact root-level object-types.json and lower-case .md files under
  // markdown/ are classified. Markdown changes never carry an id, even for id-shaped names, and
  // folder names alone are ignored.
  struct Other {
    std::string relative;
    std::string expected;
  } others[] = {
      {"object-types.json", "objectTypes id=- rel=-"},
      {"markdown/Daily/May.md", "markdown id=- rel=Daily/May.md"},
      {"markdown/" + id + ".md", "markdown id=- rel=" + id + ".md"},
      {"markdown/Notes.MD", "ignored"},
      {"markdown/.manifest.json", "ignored"},
      {"markdown", "ignored"},
      {"objects", "ignored"},
      {"Objects/a.json", "ignored"},
      {"notes.md", "ignored"},
      {"sub/object-types.json", "ignored"},
      {"Object-types.json", "ignored"},
  };
  for (const auto& c : others) EXPECT_EQ(classify_text(c.relative), c.expected) << c.relative;
}

TEST(FolderSyncChanges, ComparesComponentsOnBytesAndConvertsLossily) {
  // An invalid byte in a name becomes U+FFFD in the relative path, and
  // a component that only looks like "objects" is not it.
  EXPECT_EQ(classify_text("objects/a\xFF.json"), "object id=- rel=a\xEF\xBF\xBD.json");
  EXPECT_EQ(classify_text("obj\xC3\xA9" "cts/a.json"), "ignored");
  // Each component is converted separately, so the bad byte is replaced only inside "b".
  EXPECT_EQ(path_components_lossy("a/b\xFE/c"), (std::vector<std::string>{"a", "b\xEF\xBF\xBD", "c"}));
  // A leading slash stays as its own "/" component, while "." and the empty component after a
  // trailing slash are dropped.
  EXPECT_EQ(path_components_lossy("/a/./b/"), (std::vector<std::string>{"/", "a", "b"}));
}

// Create, modify and every rename mode give upsert, and remove gives remove. Access events count
// only as a generic access or as a close that may have written; reads, opens, other closes, a
// default kind and Kind::other give no action.
TEST(FolderSyncChanges, ActionsByEventKind) {
  struct Case {
    EventKind kind;
    const char* expected;
  } cases[] = {
      {EventKind::created(false), "upsert"},
      {EventKind::created(true), "upsert"},
      {EventKind::modified(ModifyKind::data), "upsert"},
      {EventKind::modified(ModifyKind::metadata), "upsert"},
      {EventKind::modified(ModifyKind::any), "upsert"},
      {EventKind::renamed(RenameMode::from), "upsert"},
      {EventKind::renamed(RenameMode::to), "upsert"},
      {EventKind::renamed(RenameMode::both), "upsert"},
      {EventKind::removed(false), "remove"},
      {EventKind::removed(true), "remove"},
      {EventKind::accessed(AccessKind::any), "upsert"},
      {EventKind::accessed(AccessKind::close, AccessMode::write), "upsert"},
      {EventKind::accessed(AccessKind::close, AccessMode::any), "upsert"},
      {EventKind::accessed(AccessKind::close, AccessMode::read), "ignored"},
      {EventKind::accessed(AccessKind::close, AccessMode::execute), "ignored"},
      {EventKind::accessed(AccessKind::close, AccessMode::other), "ignored"},
      {EventKind::accessed(AccessKind::read), "ignored"},
      {EventKind::accessed(AccessKind::open), "ignored"},
      {EventKind::accessed(AccessKind::other), "ignored"},
      {EventKind{}, "ignored"},
      {EventKind{fs_watch::Kind::other}, "ignored"},
  };
  // The index is streamed on failure because EventKind values have no readable printout here.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto action = folder_sync_action_for(cases[i].kind);
    EXPECT_EQ(action ? std::string(folder_sync_action_text(*action)) : "ignored", cases[i].expected) << "case " << i;
  }
}

// A and B are not id-shaped, so objectId is null throughout.
TEST(FolderSyncChanges, BatchKeepsFirstOccurrencesAndSkipsWhatIsNotBelowTheRoot) {
  const std::filesystem::path root = "/w/Work";
  const auto write = EventKind::modified(ModifyKind::data);
  // Expected handling per event: repeat upserts of A are dropped. The rename yields only the new
  // B. The open of C has no action. The root itself, the sibling /w/Workspace that shares a string
  // prefix, a path outside the root and an empty path list yield nothing. The remove of B is kept
  // beside its upsert because the action differs. The double-slash path repeats object-types.json
  // and is dropped.
  std::vector<Event> events = {
      {EventKind::created(false), {"/w/Work/objects/A.json"}},
      {write, {"/w/Work/objects/A.json"}},
      {EventKind::accessed(AccessKind::close, AccessMode::write), {"/w/Work/objects/A.json"}},
      {EventKind::renamed(RenameMode::both), {"/w/Work/objects/A.json", "/w/Work/objects/B.json"}},
      {EventKind::accessed(AccessKind::open), {"/w/Work/objects/C.json"}},
      {write, {"/w/Work"}},
      {write, {"/w/Workspace/objects/D.json"}},
      {write, {"/w/objects/E.json"}},
      {write, {}},
      {EventKind::removed(false), {"/w/Work/objects/B.json"}},
      {write, {"/w/Work/object-types.json"}},
      {write, {"/w/Work//object-types.json"}},
  };
  // "w1" is copied into every change as the workspaceId; output order follows the first occurrence
  // of each event.
  auto entries = collect_folder_sync_changes("w1", root, events);
  std::vector<std::string> got;
  for (const auto& e : entries) got.push_back(to_json_text(e.change.to_json()) + " " + e.path.native());
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"workspaceId":"w1","kind":"object","action":"upsert","objectId":null,"relativePath":"A.json"} /w/Work/objects/A.json)",
                     R"({"workspaceId":"w1","kind":"object","action":"upsert","objectId":null,"relativePath":"B.json"} /w/Work/objects/B.json)",
                     R"({"workspaceId":"w1","kind":"object","action":"remove","objectId":null,"relativePath":"B.json"} /w/Work/objects/B.json)",
                     R"({"workspaceId":"w1","kind":"objectTypes","action":"upsert","objectId":null,"relativePath":null} /w/Work/object-types.json)",
                 }));
}

// Log detail lists action, kind, the full path, then object_id and relative_path, using "-" for
// each absent value.
TEST(FolderSyncChanges, PayloadsAndLogDetail) {
  FolderSyncEntry entry{{"w1", FolderSyncKind::object, FolderSyncAction::upsert, std::nullopt, "Projects/Plan.json"},
                        "/w/Work/objects/Projects/Plan.json"};
  EXPECT_EQ(folder_sync_log_detail(entry),
            "action=upsert kind=object path=/w/Work/objects/Projects/Plan.json object_id=- relative_path=Projects/Plan.json");
  FolderSyncEntry with_id{{"w1", FolderSyncKind::object, FolderSyncAction::remove, kId, std::string(kId) + ".json"},
                          std::string("/w/objects/") + kId + ".json"};
  EXPECT_EQ(folder_sync_log_detail(with_id), std::string("action=remove kind=object path=/w/objects/") + kId +
                                                 ".json object_id=" + kId + " relative_path=" + kId + ".json");
  FolderSyncEntry types{{"w1", FolderSyncKind::object_types, FolderSyncAction::upsert, std::nullopt, std::nullopt},
                        "/w/object-types.json"};
  EXPECT_EQ(folder_sync_log_detail(types),
            "action=upsert kind=objectTypes path=/w/object-types.json object_id=- relative_path=-");
  // JSON output escapes the quote inside the workspace id and orders the fields workspaceId,
  // error, folderPath.
  EXPECT_EQ(to_json_text(FolderSyncError{"w\"1", "boom", "/w/Work"}.to_json()),
            R"({"workspaceId":"w\"1","error":"boom","folderPath":"/w/Work"})");
}

}  // namespace
}  // namespace tavrin::services
