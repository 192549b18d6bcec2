// config.json through the three commands, driven by the dispatcher on a fake
// application handle with real files. The runtime information probes the
// real Secret Service of the test session.

#include "services/config/desktop_config.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/core/json.h"
#include "services/config/desktop_config_file.h"
#include "services/config/runtime_info.h"
#include "shell/embedded_config.h"
#include "support/held_temporary.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace tavrin {
namespace {

using testing::FakeApp;
using testing::TempDir;

// Flattens a command answer into one string: the JSON text on success, or "ERR " plus the message
// on failure. Tests can then compare successes and failures with a single EXPECT_EQ.
std::string answer_text(const testing::JsonAnswer& answer) {
  return answer ? answer.value() : "ERR " + answer.error().message;
}

// A fake whose dialog can act while it is "open".
class DialogApp : public FakeApp {
 public:
  // Runs while_open before the fake records and answers the dialog. A test can thereby change
  // config.json between the set command's first read and its write.
  bool show_confirm_dialog(const desktop::ConfirmDialogTexts& texts) override {
    if (while_open) while_open();
    return FakeApp::show_confirm_dialog(texts);
  }
  // Left empty unless a test assigns it; in that case the override only delegates.
  std::function<void()> while_open;
};

// Each test gets a fresh temporary folder. The app data folder inside it is only named, not
// created, so each test starts with no config.json.
class DesktopConfig : public ::testing::Test {
 protected:
  DesktopConfig() { app.data_dir = dir.path() / "com.tavrin.docs"; }

  // Dereferences data_dir, so it may only be called while a data folder is set.
  std::filesystem::path config() const { return *app.data_dir / "config.json"; }
  void store(const std::string& text) { testing::write_file(config(), text); }
  std::string stored() const { return testing::read_file(config()); }
  // Calls the read command with empty arguments. That command answers even for a broken file,
  // carrying the fault in parseError, so a failed call here is itself a test failure and yields a
  // null Json.
  Json get() {
    auto answer = app.invoke("tauri_get_desktop_config", "{}");
    EXPECT_TRUE(answer) << answer_text(answer);
    return answer ? Json::parse(answer.value()) : Json();
  }
  // Serialises args as the command payload. A successful set answers the JSON text "null".
  std::string set(const Json& args) { return answer_text(app.invoke("tauri_set_desktop_api_url", to_json_text(args))); }
  // Lists the file names ending in ".tmp" in the data folder, the leftovers of an interrupted or
  // failed write. An absent folder gives an empty list instead of an iterator error.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(*app.data_dir)) return names;
    for (const auto& e : std::filesystem::directory_iterator(*app.data_dir)) {
      const auto name = e.path().filename().string();
      if (name.size() >= 4 && name.substr(name.size() - 4) == ".tmp") names.push_back(name);
    }
    return names;
  }

  TempDir dir;
  DialogApp app;
};

// The dialog message is this prefix, then the normalised URL, then the suffix.
const std::string kDialogMessagePrefix =
    "Tavrin will send your signed-in account credentials and workspace data to:\n\n";
const std::string kDialogMessageSuffix = "\n\nOnly continue if you configured this endpoint yourself.";

// With no file, the answer still reports the path, with exists false and every setting null or
// false. Comparing the serialised text checks all six fields at once.
TEST_F(DesktopConfig, MissingFileAnswersNoSettings) {
  const auto status = get();
  EXPECT_EQ(to_json_text(status), to_json_text(Json{{"path", config().string()},
                                                    {"exists", false},
                                                    {"apiUrl", nullptr},
                                                    {"debugBoot", false},
                                                    {"devMode", false},
                                                    {"parseError", nullptr}}));
}

// The rows show the reader's rules. Blank input, Unicode spaces included, means no settings. The
// array form is positional, apiUrl then debugBoot, and trailing slashes are trimmed. Unknown keys
// are ignored and key names are case-sensitive. A URL that fails normalisation reads as null
// without an error. Each fault row leaves apiUrl null and debugBoot false: a leading byte-order
// mark, a third array element, duplicated keys, wrong value types, trailing text, and 200 nested
// arrays that pass the recursion limit.
TEST_F(DesktopConfig, ReaderForms) {
  struct Case {
    std::string file;
    Json api_url;          // expected apiUrl of the answer
    bool debug_boot;
    std::string error;     // expected fragments of parseError; empty for none
  };
  const Case cases[] = {
      {" \t\n ", nullptr, false, ""},
      {"\xC2\xA0\xE2\x80\x83\n", nullptr, false, ""},  // no-break space, em space
      {R"({"apiUrl":"https://api.example.com/","debugBoot":true})", "https://api.example.com", true, ""},
      {"  {\"debugBoot\": false}\n\n", nullptr, false, ""},
      {R"({"apiUrl":null,"debugBoot":null})", nullptr, false, ""},
      {R"(["https://a.example", true])", "https://a.example", true, ""},
      {R"(["https://a.example"])", "https://a.example", false, ""},
      {"[]", nullptr, false, ""},
      {"{}", nullptr, false, ""},
      {R"({"comment":{"nested":[1,2.5e3,"x",null]},"apiUrl":"http://h"})", "http://h", false, ""},
      {R"({"ApiUrl":"http://h","DEBUGBOOT":"yes"})", nullptr, false, ""},
      {R"({"apiUrl":"ftp://files.example"})", nullptr, false, ""},
      {R"({"apiUrl":"not a url"})", nullptr, false, ""},
      {R"({"apiUrl":"http:\/\/esc\u0061ped"})", "http://escaped", false, ""},
      // Faults: each names its line and column.
      {"\xEF\xBB\xBF{}", nullptr, false, "line 1 column 1"},
      {R"(["https://a.example", true, 3])", nullptr, false, "struct DesktopConfigFile"},
      {R"({"apiUrl":"http://a","apiUrl":"http://b"})", nullptr, false, "duplicate field `apiUrl` at line 1 column 22"},
      {"{\n  \"debugBoot\": true,\n  \"debugBoot\": true\n}", nullptr, false,
       "duplicate field `debugBoot` at line 3 column 3"},
      {R"({"apiUrl":5})", nullptr, false, "expected a string at line 1 column 11"},
      {R"({"debugBoot":"true"})", nullptr, false, "expected a boolean"},
      {R"({"debugBoot":1})", nullptr, false, "expected a boolean"},
      {R"([true])", nullptr, false, "expected a string"},
      {R"("https://a.example")", nullptr, false, "struct DesktopConfigFile"},
      {"null", nullptr, false, "struct DesktopConfigFile"},
      {"{} {}", nullptr, false, "trailing characters at line 1 column 4"},
      {R"({"apiUrl":"http://a",})", nullptr, false, "line 1 column 22"},
      {R"({"apiUrl":"http://a")", nullptr, false, "EOF"},
      {R"({"x":01})", nullptr, false, "line 1"},
      {"{\"x\":\"\\ud800\"}", nullptr, false, "surrogate"},
      {"{\"apiUrl\":\"a\tb\"}", nullptr, false, "control character"},
      {std::string(200, '[') + std::string(200, ']'), nullptr, false, "recursion limit"},
  };
  // Each row overwrites the file. The file exists in every row, even a blank or broken one, so
  // exists stays true.
  for (const auto& c : cases) {
    store(c.file);
    const auto status = get();
    EXPECT_EQ(status["exists"], true) << c.file;
    EXPECT_EQ(status["apiUrl"], c.api_url) << c.file;
    EXPECT_EQ(status["debugBoot"], c.debug_boot) << c.file;
    if (c.error.empty()) {
      EXPECT_EQ(status["parseError"], nullptr) << c.file;
    } else {
      ASSERT_TRUE(status["parseError"].is_string()) << c.file;
      const auto error = status["parseError"].get<std::string>();
      // rfind with position 0 can only match at the start, so this checks the message prefix.
      EXPECT_EQ(error.rfind("Could not parse config.json: ", 0), 0u) << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.file << " -> " << error;
      // Every fault row carries a position, not only the rows that spell one out.
      EXPECT_NE(error.find(" at line "), std::string::npos) << error;
    }
  }
}

// Bytes that are not UTF-8 give a read error, not a parse error. A folder in place of the file
// still counts as existing but fails to read. Set then fails with the bare system message, without
// the "Could not read config.json" prefix.
TEST_F(DesktopConfig, UnreadableFilesAreReadErrors) {
  store(std::string("{\"apiUrl\":\"http://a\xFF\"}"));
  EXPECT_EQ(get()["parseError"], "Could not read config.json: stream did not contain valid UTF-8");
  std::filesystem::remove(config());
  std::filesystem::create_directories(config());
  const auto status = get();
  EXPECT_EQ(status["exists"], true);
  EXPECT_EQ(status["parseError"], "Could not read config.json: Is a directory (os error 21)");
  EXPECT_EQ(set(Json::object()), "ERR Is a directory (os error 21)");
}

TEST(DesktopConfigWriter, ExactText) {
  struct Case {
    const char* api_url;  // null: absent
    int debug_boot;       // -1: absent
    std::string text;
  };
  const Case cases[] = {
      {nullptr, -1, "{}"},
      {nullptr, 0, "{\n  \"debugBoot\": false\n}"},
      {"https://a.example/v1", -1, "{\n  \"apiUrl\": \"https://a.example/v1\"\n}"},
      {"http://h", 1, "{\n  \"apiUrl\": \"http://h\",\n  \"debugBoot\": true\n}"},
      {"q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9", -1,
       "{\n  \"apiUrl\": \"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\"\n}"},
  };
  for (const auto& c : cases) {
    services::DesktopConfigFile record;
    if (c.api_url != nullptr) record.api_url = c.api_url;
    // debug_boot encodes -1 as absent, 0 as false and 1 as true.
    if (c.debug_boot >= 0) record.debug_boot = c.debug_boot == 1;
    std::string out;
    ASSERT_TRUE(services::write_desktop_config_json(record, out));
    EXPECT_EQ(out, c.text);
    auto back = services::parse_desktop_config_file(out);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->api_url, record.api_url);
    EXPECT_EQ(back->debug_boot, record.debug_boot);
  }
  // An apiUrl that is not valid UTF-8 cannot be written, so the writer reports failure.
  services::DesktopConfigFile broken;
  broken.api_url = "\xFF";
  std::string out;
  EXPECT_FALSE(services::write_desktop_config_json(broken, out));
}

// Normalisation trims ASCII and Unicode spaces at both ends and strips every trailing slash, even
// one inside a query or fragment, while keeping case and percent escapes. The result must be an
// http or https URL with a host. A bare scheme, another scheme, a path, a bare host name, blank
// input or a space in the host each give nullopt.
TEST(NormalizeApiUrl, Table) {
  struct Case {
    std::string input;
    std::optional<std::string> output;
  };
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {" \thttps://api.example.com/v1/\t ", "https://api.example.com/v1"},
      {"\xC2\xA0http://h\xE2\x80\x83", "http://h"},
      {"HTTPS://API.Example.COM///", "HTTPS://API.Example.COM"},
      {"http://localhost:8080/api/", "http://localhost:8080/api"},
      {"https://h/%7euser?q=a/#frag/", "https://h/%7euser?q=a/#frag"},
      {"https://h?q=/", "https://h?q="},
      {"http://[::1]:3000", "http://[::1]:3000"},
      {"https:", std::nullopt},
      {"https://", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"ftp://files.example.com", std::nullopt},
      {"/api/v1", std::nullopt},
      {"api.example.com", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"http://exa mple.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(services::normalize_api_url(c.input), c.output) << c.input;
}

// A confirmed change writes the normalised URL and shows it in the dialog. It keeps the stored
// debugBoot, drops the unknown "note" key, ends the file with a newline and leaves no temporary
// behind.
TEST_F(DesktopConfig, SetConfirmedKeepsTheStoredSwitch) {
  store("{\"debugBoot\": true, \"apiUrl\": \"https://old.example\", \"note\": 1}");
  app.confirm_answers = {true};
  EXPECT_EQ(set(Json{{"apiUrl", "  https://new.example/api//  "}}), "null");
  ASSERT_EQ(app.confirm_dialogs.size(), 1u);
  const auto& d = app.confirm_dialogs[0];
  EXPECT_EQ(d.title, "Change Tavrin API endpoint?");
  EXPECT_EQ(d.message, kDialogMessagePrefix + "https://new.example/api" + kDialogMessageSuffix);
  EXPECT_EQ(d.cancel_label, "Keep current");
  EXPECT_EQ(d.confirm_label, "Change endpoint");
  EXPECT_EQ(stored(), "{\n  \"apiUrl\": \"https://new.example/api\",\n  \"debugBoot\": true\n}\n");
  EXPECT_TRUE(temporaries().empty());
  // The read command then reports the new URL.
  EXPECT_EQ(get()["apiUrl"], "https://new.example/api");
}

// A declined dialog fails the command and leaves the file byte for byte as it was, with no
// temporary.
TEST_F(DesktopConfig, SetDeclinedWritesNothing) {
  const std::string before = "{\"apiUrl\":\"https://old.example\"}";
  store(before);
  app.confirm_answers = {false};
  EXPECT_EQ(set(Json{{"apiUrl", "https://evil.example"}}), "ERR API endpoint change was not confirmed");
  EXPECT_EQ(app.confirm_dialogs.size(), 1u);
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(temporaries().empty());
}

// The dialog appears when the normalised new URL differs from the normalised stored one. URLs that
// differ only by spaces or trailing slashes match, while a change of host case or path does not. A
// stored URL that fails normalisation counts as none. Clearing, by omitting apiUrl or passing
// null, shows no dialog in these rows.
TEST_F(DesktopConfig, WhenTheDialogIsShown) {
  struct Case {
    std::string stored;  // empty: no file
    Json args;
    bool dialog;
  };
  const Case cases[] = {
      {"", Json{{"apiUrl", "https://a.example"}}, true},
      {R"({"apiUrl":"https://a.example/"})", Json{{"apiUrl", "https://a.example"}}, false},
      {R"({"apiUrl":" https://a.example "})", Json{{"apiUrl", "https://a.example///"}}, false},
      {R"({"apiUrl":"https://a.example"})", Json{{"apiUrl", "https://A.example"}}, true},
      {R"({"apiUrl":"https://a.example"})", Json{{"apiUrl", "https://a.example/v2"}}, true},
      {R"({"apiUrl":"ftp://a.example"})", Json{{"apiUrl", "https://a.example"}}, true},
      {R"({"apiUrl":"https://a.example"})", Json::object(), false},
      {R"({"apiUrl":"https://a.example"})", Json{{"apiUrl", nullptr}}, false},
  };
  for (const auto& c : cases) {
    // Each row starts from scratch: the file is removed, then written only when the row has stored
    // text.
    std::filesystem::remove(config());
    if (!c.stored.empty()) store(c.stored);
    app.confirm_dialogs.clear();
    app.confirm_answers = {true};
    EXPECT_EQ(set(c.args), "null") << c.stored << " " << c.args;
    EXPECT_EQ(app.confirm_dialogs.size(), c.dialog ? 1u : 0u) << c.stored << " " << c.args;
    // The expected file is "{}" when clearing, otherwise the normalised URL alone, since no row
    // stores debugBoot.
    const auto expected = c.args.value("apiUrl", Json()).is_null()
                              ? std::string("{}\n")
                              : "{\n  \"apiUrl\": \"" + *services::normalize_api_url(c.args["apiUrl"].get<std::string>()) + "\"\n}\n";
    EXPECT_EQ(stored(), expected) << c.stored << " " << c.args;
  }
}

// For a stored true, false or absent debugBoot, setting and then clearing the URL carry the switch
// over as it was. An absent switch stays absent instead of being written as false.
TEST_F(DesktopConfig, DebugBootIsCarriedOverExactly) {
  for (const std::string stored_switch : {"true", "false", ""}) {
    const std::string body = stored_switch.empty() ? "" : "\"debugBoot\": " + stored_switch;
    const std::string line = stored_switch.empty() ? "" : ",\n  \"debugBoot\": " + stored_switch;
    store("{" + body + "}");
    app.confirm_answers = {true};
    EXPECT_EQ(set(Json{{"apiUrl", "https://a.example"}}), "null");
    EXPECT_EQ(stored(), "{\n  \"apiUrl\": \"https://a.example\"" + line + "\n}\n");
    EXPECT_EQ(set(Json::object()), "null");
    EXPECT_EQ(stored(), stored_switch.empty() ? "{}\n" : "{\n  \"debugBoot\": " + stored_switch + "\n}\n");
  }
}

TEST_F(DesktopConfig, TheFileIsReadAgainAfterTheDialog) {
  store(R"({"debugBoot": false})");
  app.while_open = [this] { store(R"({"debugBoot": true, "apiUrl": "http://other"})"); };
  app.confirm_answers = {true};
  EXPECT_EQ(set(Json{{"apiUrl", "https://a.example"}}), "null");
  EXPECT_EQ(stored(), "{\n  \"apiUrl\": \"https://a.example\",\n  \"debugBoot\": true\n}\n");
}

// Clearing with no file asks nothing and creates the file as an empty record, which the read
// command then reports as existing.
TEST_F(DesktopConfig, ClearingWithoutAFileCreatesAnEmptyRecord) {
  EXPECT_EQ(set(Json::object()), "null");
  EXPECT_TRUE(app.confirm_dialogs.empty());
  EXPECT_EQ(stored(), "{}\n");
  EXPECT_EQ(get()["exists"], true);
}

// A set killed part-way leaves its temporary file; a later set removes it
// once it is stale. A young one may belong to a set still under way in
// another instance and stays.
TEST_F(DesktopConfig, LaterSetsSweepWhatKilledSetsLeftBehind) {
  store(R"({"debugBoot": true})");
  const auto stale = *app.data_dir / "config.json.1700000000000.0.tmp";
  const auto orphan = *app.data_dir / "config.json.1700000000000.1.tmp";
  const auto under_way = *app.data_dir / "config.json.1700000000000.2.tmp";
  // Each leftover holds a half-written record, so the test would see it if a sweep copied one over
  // config.json.
  for (const auto& p : {stale, orphan, under_way}) testing::write_file(p, "{\"apiUrl\": \"https://half");
  // Backdated by 601 seconds, which the sweep treats as stale. orphan keeps its fresh time but is
  // swept too, because nothing holds it.
  std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(601));
  // A young temporary that no writer holds was left by a killed one too; a
  // held one belongs to a set under way in another process.
  const testing::HeldTemporary held(under_way);
  EXPECT_EQ(set(Json::object()), "null");
  // Only the held temporary survives the set.
  EXPECT_EQ(temporaries(), std::vector<std::string>{under_way.filename().string()});
  // The clearing set still wrote the record in full, keeping debugBoot.
  EXPECT_EQ(stored(), "{\n  \"debugBoot\": true\n}\n");
}

TEST_F(DesktopConfig, RefusedInputs) {
  store(R"({"apiUrl":"https://a.example"})");
  // Strings that fail normalisation all give the same message; the stored file and the dialog list
  // stay untouched.
  for (const auto* bad : {"", "   ", "mailto:a@b.example", "https:", "a.example"}) {
    EXPECT_EQ(set(Json{{"apiUrl", bad}}), "ERR Invalid API URL: expected an http(s) URL with a host") << bad;
  }
  // A raw body is an argument error, never a request to clear.
  const auto raw = app.invoke_payload("tauri_set_desktop_api_url", services::Payload::from_bytes({1, 2}));
  ASSERT_FALSE(raw);
  EXPECT_NE(raw.error().message.find("invalid arguments for command tauri_set_desktop_api_url: key apiUrl"),
            std::string::npos)
      << raw.error().message;
  // A number for apiUrl is also an argument error, reported with the "ERR " prefix and the command
  // name.
  EXPECT_EQ(set(Json{{"apiUrl", 5}}).rfind("ERR invalid arguments for command tauri_set_desktop_api_url: key apiUrl", 0),
            0u);
  EXPECT_EQ(stored(), R"({"apiUrl":"https://a.example"})");
  EXPECT_TRUE(app.confirm_dialogs.empty());
  // Commands without arguments take any payload.
  EXPECT_TRUE(app.invoke_payload("tauri_get_desktop_config", services::Payload::from_bytes({1})));
}

// A set with a URL shows the dialog, then fails with the parse error, position included. A
// clearing set fails the same way without a dialog, since the count stays at one. The broken file
// is not rewritten and no temporary remains.
TEST_F(DesktopConfig, UnparsableFileIsLeftUntouched) {
  const std::string before = "{\"apiUrl\": \"https://a.example\",";
  store(before);
  app.confirm_answers = {true};
  const auto answer = set(Json{{"apiUrl", "https://b.example"}});
  EXPECT_EQ(answer.rfind("ERR Could not parse config.json: EOF while parsing an object at line 1 column ", 0), 0u)
      << answer;
  EXPECT_EQ(app.confirm_dialogs.size(), 1u);
  EXPECT_EQ(set(Json::object()).rfind("ERR Could not parse config.json: ", 0), 0u);
  EXPECT_EQ(app.confirm_dialogs.size(), 1u);
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(temporaries().empty());
}

// With no data folder, both commands fail with the same message before any dialog.
TEST_F(DesktopConfig, NoAppDataFolder) {
  app.data_dir.reset();
  EXPECT_EQ(answer_text(app.invoke("tauri_get_desktop_config", "{}")), "ERR Could not resolve app data directory");
  EXPECT_EQ(set(Json{{"apiUrl", "https://a.example"}}), "ERR Could not resolve app data directory");
  EXPECT_TRUE(app.confirm_dialogs.empty());
}

// Missing parent folders are created along the way. When one path component is a regular file, the
// set fails with the system's not-a-directory message.
TEST_F(DesktopConfig, FolderIsCreatedAndItsFailureReported) {
  app.data_dir = dir.path() / "deep" / "er" / "com.tavrin.docs";
  EXPECT_EQ(set(Json::object()), "null");
  EXPECT_EQ(stored(), "{}\n");
  testing::write_file(dir / "file", "");
  app.data_dir = dir.path() / "file" / "com.tavrin.docs";
  EXPECT_EQ(set(Json::object()), "ERR Not a directory (os error 20)");
}

// A write that the system refuses after the temporary file exists: the
// temporary file goes and config.json keeps its content.
TEST_F(DesktopConfig, FailedWriteLeavesNoTemporaryFile) {
  // With debugBoot stored, clearing has to write "{\n  \"debugBoot\": true\n}\n", well over the
  // 8-byte file size limit set below. The write therefore fails after the temporary file exists.
  const std::string before = "{\"debugBoot\": true}";
  store(before);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that passing the size limit makes the write return an error instead of
  // ending the test process.
  auto* previous = signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = saved;
  // Only the soft limit is lowered, so setrlimit needs no privilege and the saved values can be
  // put back.
  tiny.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const auto answer = set(Json::object());
  // The limit and the handler are restored before any expectation runs, so later tests use the
  // normal settings.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(answer, "ERR File too large (os error 27)");
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(temporaries().empty());
}

// secureStoreSupported depends on the session's secret store, so only its type is checked and its
// value is copied into the expected answer. arch comes from build_architecture, and the embedded
// configuration is expected to have a complete updater setup.
TEST(RuntimeInfo, EmbeddedConfiguration) {
  FakeApp app;
  app.mutable_config() = shell::build_generated_context(shell::embedded_web_content());
  auto answer = app.invoke("tauri_get_desktop_runtime_info", "{}");
  ASSERT_TRUE(answer) << answer.error().message;
  const auto info = Json::parse(answer.value());
  ASSERT_TRUE(info["secureStoreSupported"].is_boolean());
  EXPECT_EQ(answer.value(), to_json_text(Json{{"appVersion", "0.13.2"},
                                              {"platform", "linux"},
                                              {"arch", services::build_architecture()},
                                              {"secureStoreSupported", info["secureStoreSupported"]},
                                              {"updaterConfigured", true},
                                              {"updaterReason", nullptr}}));
#if defined(__x86_64__)
  EXPECT_EQ(info["arch"], "x86_64");
#endif
}

// The rules are checked in order and the first failure gives the reason. First, an updater object
// must exist: missing plugins, plugins as an array, or no updater key all fail. Next, pubkey must
// be a string that is not blank, and a no-break space counts as blank. Then endpoints must be a
// non-empty array. Finally, its entries are checked in order, so a non-string after a valid URL
// reports the type, while an invalid URL before a non-string reports the URL. A non-blank key with
// surrounding spaces is accepted.
TEST(RuntimeInfo, UpdaterRulesInOrder) {
  const Json good_key = "  dW50cnVzdGVk  ";
  const Json good_endpoints = Json::array({"https://updates.example/latest.json"});
  // Wraps an updater object in plugins, which is where the inspection looks.
  auto with_updater = [](Json updater) { return Json{{"plugins", Json{{"updater", std::move(updater)}}}}; };
  struct Case {
    Json config;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {with_updater(Json{{"pubkey", good_key}, {"endpoints", good_endpoints}}), std::nullopt},
      {Json::object(), "This desktop build does not include updater configuration."},
      {Json{{"plugins", Json::array({1})}}, "This desktop build does not include updater configuration."},
      {Json{{"plugins", Json{{"other", 1}}}}, "This desktop build does not include updater configuration."},
      {with_updater(Json{{"pubkey", " \t\xC2\xA0"}}), "Updater signing verification is missing in this desktop build."},
      {with_updater(Json{{"pubkey", 5}, {"endpoints", good_endpoints}}),
       "Updater signing verification is missing in this desktop build."},
      {with_updater(Json{{"pubkey", good_key}}), "Updater feed endpoints are missing in this desktop build."},
      {with_updater(Json{{"pubkey", good_key}, {"endpoints", Json::array()}}),
       "Updater feed endpoints are missing in this desktop build."},
      {with_updater(Json{{"pubkey", good_key}, {"endpoints", "https://u.example"}}),
       "Updater feed endpoints are missing in this desktop build."},
      {with_updater(Json{{"pubkey", good_key}, {"endpoints", Json::array({"https://u.example", 7, "bad"})}}),
       "Updater feed configuration contains a non-string endpoint."},
      {with_updater(Json{{"pubkey", good_key}, {"endpoints", Json::array({"relative/path", 7})}}),
       "Updater feed URL is invalid for this build: relative URL without a base"},
      // Neither the scheme nor the host is tested.
      {with_updater(Json{{"pubkey", good_key}, {"endpoints", Json::array({"ftp:x"})}}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto inspection = services::inspect_updater_config(c.config);
    EXPECT_EQ(inspection.configured, !c.reason.has_value()) << c.config;
    EXPECT_EQ(inspection.reason, c.reason) << c.config;
  }
  // A key that is not valid UTF-8 makes the inspection itself fail, and the reason carries that
  // prefix.
  const auto broken = services::inspect_updater_config(with_updater(Json{{"pubkey", "\xFF"}}));
  ASSERT_TRUE(broken.reason);
  EXPECT_EQ(broken.reason->rfind("Tavrin couldn't inspect the desktop updater configuration: ", 0), 0u);
}

// With a blank key and no endpoints at all, the key rule is reported first, and the rest of the
// answer is still filled in.
TEST(RuntimeInfo, BlankKeyIsReportedBeforeMissingEndpoints) {
  FakeApp app;
  app.mutable_config() = shell::build_generated_context(shell::embedded_web_content());
  // Edits the loaded configuration in place, replacing the whole updater object.
  app.mutable_config().json["plugins"]["updater"] = Json{{"pubkey", "   "}};
  auto answer = app.invoke("tauri_get_desktop_runtime_info", "{}");
  ASSERT_TRUE(answer);
  const auto info = Json::parse(answer.value());
  EXPECT_EQ(info["updaterConfigured"], false);
  EXPECT_EQ(info["updaterReason"], "Updater signing verification is missing in this desktop build.");
  EXPECT_EQ(info["appVersion"], "0.13.2");
}

}  // namespace
}  // namespace tavrin
