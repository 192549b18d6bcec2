/*
 * Tests the menu-label path. merge_menu_labels lays received key/text pairs over 25 defaults.
 * menu_labels_file_text and parse_menu_labels_file write and read the saved file.
 * tauri_set_menu_labels updates the shared MenuLabelsState, saves the file and rebuilds the main
 * tray. The fixture registers the program's command table, the label state, the held tray
 * autostart item and an autostart launcher, so the tray can be built with its check mark.
 * FailingMenuApp makes the rebuild fail on demand to show that the labels are put back.
 */
#include <gtest/gtest.h>

#include "platform/autostart/autostart.h"
#include "shell/menu_label_commands.h"
#include "shell/menu_labels.h"
#include "shell/tray_menu.h"
#include "shell/shell_commands.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace tavrin::shell {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Answer = testing::JsonAnswer;
using testing::read_file;
using testing::write_file;

// Builds n copies of unit, used for labels exactly at and just past the 80-character limit.
std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(MergeMenuLabels, Rules) {
  const std::string eighty = repeat("a", 80);
  // Each unit is two UTF-8 bytes, so this label is 160 bytes yet still passes; the limit counts
  // scalars, not bytes.
  const std::string eighty_wide = repeat("\xC3\xA9", 80);  // 80 scalars, 160 bytes
  struct Case {
    const char* name;
    Pairs received;
    std::string key;
    std::string expected;
  };
  // Each case merges one pair and reads one key. A refused text leaves the key at its default
  // rather than being cut, and trimming comes first, so 80 characters padded with spaces pass. The
  // trailing multi-byte sequence in the trimmed case is stripped too, so trimming is not limited
  // to ASCII.
  const Case cases[] = {
      {"translated", {{"newPage", "Neue Seite"}}, "newPage", "Neue Seite"},
      {"80 characters used", {{"newPage", eighty}}, "newPage", eighty},
      {"81 characters ignored, not cut", {{"newPage", eighty + "a"}}, "newPage", "New Page"},
      {"80 characters outside ASCII used", {{"newPage", eighty_wide}}, "newPage", eighty_wide},
      {"trimmed", {{"quitTavrin", " \t Beenden\xE2\x80\x83 "}}, "quitTavrin", "Beenden"},
      {"only spaces ignored", {{"quitTavrin", "   "}}, "quitTavrin", "Quit Tavrin"},
      {"empty ignored", {{"quitTavrin", ""}}, "quitTavrin", "Quit Tavrin"},
      {"key differs in case", {{"NewPage", "x"}}, "newPage", "New Page"},
      {"trim before the length check", {{"zoom", "  " + eighty + "  "}}, "zoom", eighty},
  };
  for (const auto& c : cases) {
    const auto merged = merge_menu_labels(c.received);
    // The merged map always has exactly the 25 known keys; a received key such as NewPage, which
    // differs only in case, is never added.
    EXPECT_EQ(merged.size(), 25u) << c.name;
    EXPECT_EQ(menu_label(merged, c.key), c.expected) << c.name;
    EXPECT_EQ(merged.count("NewPage"), 0u) << c.name;
  }
}

TEST(MergeMenuLabels, EveryOtherKeyFallsBackToItsDefault) {
  auto first = merge_menu_labels({{"undo", "Rückgängig"}, {"newPage", "Seite"}});
  ASSERT_EQ(menu_label(first, "undo"), "Rückgängig");
  // Each merge starts again from the defaults, so undo from the first call is back to Undo here;
  // menu_label gives empty text for a key not in the map.
  auto second = merge_menu_labels({{"newPage", "Page"}});
  EXPECT_EQ(menu_label(second, "undo"), "Undo");
  EXPECT_EQ(menu_label(second, "newPage"), "Page");
  EXPECT_EQ(menu_label(second, "missing"), "");
}

TEST(MenuLabelsFile, ExactFormAndReading) {
  auto labels = merge_menu_labels({{"about", "Über \"Tavrin\""}});
  const std::string text = menu_labels_file_text(labels);
  // The file is an object with a two-space indent, about first and zoom last, with quotes escaped
  // and no trailing newline. Its 26 newlines are one after the opening brace, 24 after the
  // comma-ended lines and one before the closing brace.
  EXPECT_TRUE(text.starts_with("{\n  \"about\": \"Über \\\"Tavrin\\\"\",\n  \"bringAllToFront\"")) << text;
  EXPECT_TRUE(text.ends_with("\",\n  \"zoom\": \"Zoom\"\n}")) << text;
  EXPECT_NE(text.find("\n  \"settings\": \"Settings\xE2\x80\xA6\",\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 26);
  EXPECT_NE(text.back(), '\n');

  auto read = parse_menu_labels_file(text);
  ASSERT_TRUE(read);
  // Reading the file and merging again gives back the same map.
  EXPECT_EQ(merge_menu_labels(*read), labels);

  struct Case {
    const char* text;
    bool usable;
  };
  // A repeated key is accepted and white space around the object is fine. One non-string value,
  // trailing text, a non-object, invalid UTF-8 or empty text makes the whole file unusable.
  const Case cases[] = {
      {R"({"newPage": "A", "newPage": "B"})", true},
      {" \n{ }\n ", true},
      {R"({"newPage": "A", "undo": 1})", false},
      {R"({"newPage": "A"} {"undo": "B"})", false},
      {R"(["newPage"])", false},
      {"{\"newPage\": \"\xFF\"}", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_menu_labels_file(c.text).has_value(), c.usable) << c.text;
  // For the repeated key, the later value B is the one kept.
  EXPECT_EQ(menu_label(merge_menu_labels(*parse_menu_labels_file(cases[0].text)), "newPage"), "B");
}

// Fails the creation of the check item once armed, as a menu system might.
class FailingMenuApp : public testing::FakeApp {
 public:
  // Only the check item can fail; every other item is still made by FakeApp.
  Result<desktop::MenuItemPtr> new_check_menu_item(std::string id, std::string text, bool enabled,
                                                   bool checked) override {
    if (fail_check_item) return make_error("menu system refused the item");
    return FakeApp::new_check_menu_item(std::move(id), std::move(text), enabled, checked);
  }
  bool fail_check_item = false;
};

class MenuLabelsCommandTest : public ::testing::Test {
 protected:
  MenuLabelsCommandTest() {
    // Commands are looked up in program_command_table, so set() reaches the real
    // tauri_set_menu_labels handler.
    app.commands = &program_command_table();
    app.data_dir = data.path();
    app.states().manage(std::make_shared<MenuLabelsState>());
    app.states().manage(std::make_shared<TrayAutostartItem>());
    // The launcher's last argument points inside the temporary config folder.
    app.states().manage(
        std::make_shared<autostart::Launcher>("Tavrin", "/opt/tavrin/tavrin", std::vector<std::string>{},
                                              config.path() / "autostart"));
  }
  std::filesystem::path labels_file() const { return data.path() / "menu-labels.json"; }
  Answer set(const Json& labels) { return app.invoke("tauri_set_menu_labels", to_json_text(Json{{"labels", labels}})); }
  std::vector<std::string> tray_texts() {
    std::vector<std::string> texts;
    // A separator is a null row and is shown as "-".
    for (const auto& row : app.tray_by_id("main")->menu().rows) texts.push_back(row ? row->text() : "-");
    return texts;
  }
  MenuLabelMap state_labels() {
    auto& state = app.state<MenuLabelsState>();
    // Copies the labels while holding the state's mutex, so the read does not race a writer.
    std::lock_guard lock(state.mutex);
    return state.labels;
  }
  desktop::MenuItemPtr held_item() {
    auto& held = app.state<TrayAutostartItem>();
    std::lock_guard lock(held.mutex);
    return held.item;
  }

  testing::TempDir data;
  testing::TempDir config;
  FailingMenuApp app;
};

TEST_F(MenuLabelsCommandTest, StartupReadsTheFileAndBuildsTheTray) {
  // The spaces around Aufgabe are trimmed and the unknown key bogus is dropped.
  write_file(labels_file(), R"({"newTask": "  Aufgabe  ", "bogus": "x"})");
  auto labels = load_menu_labels(app);
  EXPECT_EQ(menu_label(labels, "newTask"), "Aufgabe");
  // load_menu_labels also stores what it read in MenuLabelsState.
  EXPECT_EQ(state_labels(), labels);
  ASSERT_TRUE(create_main_tray(app, labels));
  // Row 7, between separators, is the Open at Login check item.
  EXPECT_EQ(tray_texts(), (std::vector<std::string>{"New Inbox Note", "New Page", "New Note", "Aufgabe", "-",
                                                    "Open Tavrin", "-", "Open at Login", "-", "Quit Tavrin"}));
  const auto model = app.tray_by_id("main")->model_json();
  EXPECT_EQ(model["tooltip"], "Tavrin");
  EXPECT_EQ(model["image"], true);
  EXPECT_EQ(model["menu"][7], Json({{"id", "tray-autostart"}, {"text", "Open at Login"}, {"enabled", true},
                                    {"checked", false}}));
  // The check item is also held in TrayAutostartItem under the id tray-autostart.
  EXPECT_EQ(held_item()->id(), "tray-autostart");
}

TEST_F(MenuLabelsCommandTest, AFileWithANumberValueIsIgnoredAsAWhole) {
  // One number value makes the whole file ignored, so even the valid newTask falls back to its
  // default.
  write_file(labels_file(), R"({"newTask": "Aufgabe", "zoom": 3})");
  EXPECT_EQ(load_menu_labels(app), default_menu_labels());
  EXPECT_EQ(state_labels(), default_menu_labels());
}

TEST_F(MenuLabelsCommandTest, ChangeSavesRebuildsAndKeepsTheCheckMark) {
  // Enabling autostart first makes the check item start out checked.
  ASSERT_TRUE(app.state<autostart::Launcher>().enable());
  ASSERT_TRUE(create_main_tray(app, load_menu_labels(app)));
  const auto first_item = held_item();
  ASSERT_TRUE(first_item->checked());

  ASSERT_EQ(set(Json{{"openAtLogin", "Beim Anmelden öffnen"}, {"undo", "Rückgängig"}}).value_or("error"), "null");
  EXPECT_EQ(tray_texts()[7], "Beim Anmelden öffnen");
  // The rebuild makes a new item. The held item is replaced, stays checked, and is the one in row
  // 7.
  EXPECT_NE(held_item(), first_item);
  EXPECT_TRUE(held_item()->checked());
  EXPECT_EQ(app.tray_by_id("main")->menu().rows[7], held_item());
  const std::string saved = read_file(labels_file());
  // The saved file is exactly the text form of the labels now in the state.
  EXPECT_EQ(saved, menu_labels_file_text(state_labels()));
  EXPECT_EQ(menu_label(merge_menu_labels(*parse_menu_labels_file(saved)), "undo"), "Rückgängig");

  // The same labels again: nothing saved, nothing rebuilt.
  std::filesystem::remove(labels_file());
  const auto item = held_item();
  // The same labels in another order and with extra spaces merge to an equal map, so nothing is
  // saved (the removed file stays absent) and the held item is unchanged.
  ASSERT_EQ(set(Json{{"undo", " Rückgängig "}, {"openAtLogin", "Beim Anmelden öffnen"}}).value_or("error"), "null");
  EXPECT_FALSE(std::filesystem::exists(labels_file()));
  EXPECT_EQ(held_item(), item);
}

TEST_F(MenuLabelsCommandTest, DefaultsSentBeforeAnyFileExistsCreateNoFile) {
  ASSERT_TRUE(create_main_tray(app, load_menu_labels(app)));
  // Sending a default text changes nothing, so when no file exists yet none is created.
  ASSERT_EQ(set(Json{{"newPage", "New Page"}}).value_or("error"), "null");
  EXPECT_FALSE(std::filesystem::exists(labels_file()));
}

TEST_F(MenuLabelsCommandTest, WithoutADataFolderTheTrayStillChanges) {
  app.data_dir.reset();
  auto labels = load_menu_labels(app);
  EXPECT_EQ(labels, default_menu_labels());
  ASSERT_TRUE(create_main_tray(app, labels));
  ASSERT_EQ(set(Json{{"quitTavrin", "Beenden"}}).value_or("error"), "null");
  EXPECT_EQ(tray_texts().back(), "Beenden");
  // Without a data folder the tray text still changes, but nothing is written.
  EXPECT_TRUE(std::filesystem::is_empty(data.path()));
}

TEST_F(MenuLabelsCommandTest, ATrayThatCannotBeRebuiltPutsTheLabelsBack) {
  ASSERT_TRUE(create_main_tray(app, load_menu_labels(app)));
  const auto item = held_item();
  app.fail_check_item = true;
  // The rebuild fails, and the state, the tray texts and the held item go back to what they were,
  // while the file written before keeps Beenden.
  auto answer = set(Json{{"quitTavrin", "Beenden"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "menu system refused the item");
  EXPECT_EQ(state_labels(), default_menu_labels());
  EXPECT_EQ(tray_texts().back(), "Quit Tavrin");
  EXPECT_EQ(held_item(), item);
  // The file keeps what was asked for.
  EXPECT_EQ(menu_label(merge_menu_labels(*parse_menu_labels_file(read_file(labels_file()))), "quitTavrin"), "Beenden");
}

TEST_F(MenuLabelsCommandTest, WithoutTheTrayTheLabelsStillChange) {
  // With no tray built, the command still updates the state and saves the file.
  ASSERT_EQ(set(Json{{"quitTavrin", "Beenden"}}).value_or("error"), "null");
  EXPECT_EQ(menu_label(state_labels(), "quitTavrin"), "Beenden");
  EXPECT_TRUE(std::filesystem::exists(labels_file()));
}

TEST_F(MenuLabelsCommandTest, LabelsMustBeAnObjectOfTexts) {
  // A number value, an array and a plain string are each refused, and the state stays at the
  // defaults.
  for (const Json& bad : {Json{{"newPage", 1}}, Json::array({"a"}), Json("x")}) {
    auto answer = set(bad);
    EXPECT_FALSE(answer.ok()) << bad;
  }
  EXPECT_EQ(state_labels(), default_menu_labels());
}

}  // namespace
}  // namespace tavrin::shell
