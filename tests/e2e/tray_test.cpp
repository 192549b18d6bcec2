// The tray icon seen from outside the program (over the session bus) and
// through the automation channel, launch at login from the tray and the
// client, and printing the main window.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "shell/tray_menu.h"
#include "support/app_driver.h"
#include "support/status_notifier_watcher.h"
#include "support/test_seams.h"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

Json tray(AppDriver& app) { return app.request(Json{{"op", "tray"}, {"tray_id", "main"}}); }

std::vector<std::string> tray_texts(AppDriver& app) {
  std::vector<std::string> texts;
  const Json model = tray(app);
  for (const auto& row : model["menu"]) texts.push_back(row.is_null() ? "-" : row["text"].get<std::string>());
  return texts;
}

// Polls until `done` holds; false when the deadline passes first.
template <typename F>
bool eventually(F done, std::chrono::seconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The compiled-in tray image as IconPixmap carries it: alpha, red, green,
// blue, row by row.
StatusNotifierWatcher::Pixmap expected_pixmap() {
  const auto png = shell::tray_image_png();
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr));
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  StatusNotifierWatcher::Pixmap pixmap{gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image), {}};
  const int channels = gdk_pixbuf_get_n_channels(image);
  for (int y = 0; y < pixmap.height; ++y) {
    const guint8* row = gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
    for (int x = 0; x < pixmap.width; ++x) {
      const guint8* p = row + x * channels;
      pixmap.argb.insert(pixmap.argb.end(), {channels == 4 ? p[3] : guint8{255}, p[0], p[1], p[2]});
    }
  }
  return pixmap;
}

// What the program leaves in the folder where builds that named their image
// by file wrote it.
std::vector<std::string> old_image_folder() {
  std::vector<std::string> names;
  const std::filesystem::path dir = std::getenv("XDG_RUNTIME_DIR") + std::string("/com.tavrin.docs");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string> kDefaultTexts{"New Inbox Note", "New Page", "New Note", "New Task", "-",
                                             "Open Tavrin",    "-",        "Open at Login", "-", "Quit Tavrin"};

TEST(Tray, ExportedOnTheSessionBusWithItsMenu) {
  StatusNotifierWatcher watcher;
  TempDir home;
  AppDriver app(home.path());
  app.wait_loaded("main");

  auto item = watcher.wait_for_item();
  ASSERT_TRUE(item) << "the tray icon never registered with the watcher";
  EXPECT_EQ(watcher.item_text_property(*item, "Id"), "main");
  EXPECT_EQ(watcher.item_text_property(*item, "Title"), "Tavrin");
  EXPECT_EQ(watcher.item_tooltip_title(*item), "Tavrin");
  EXPECT_EQ(watcher.item_text_property(*item, "Status"), "Active");
  // The image travels as pixels: no file is named, and none is written.
  EXPECT_EQ(watcher.item_text_property(*item, "IconName"), "");
  const auto pixmaps = watcher.item_pixmaps(*item);
  ASSERT_EQ(pixmaps.size(), 1u);
  const auto expected = expected_pixmap();
  EXPECT_EQ(pixmaps[0].width, 32);
  EXPECT_EQ(pixmaps[0].height, 32);
  EXPECT_EQ(pixmaps[0].argb, expected.argb);
  EXPECT_EQ(old_image_folder(), std::vector<std::string>{});

  std::vector<StatusNotifierWatcher::MenuRow> rows;
  ASSERT_TRUE(eventually([&] {
    rows = watcher.menu_rows(*item);
    return rows.size() == 10;
  })) << rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (kDefaultTexts[i] == "-") {
      EXPECT_EQ(rows[i].type, "separator") << i;
    } else {
      EXPECT_EQ(rows[i].label, kDefaultTexts[i]) << i;
      EXPECT_TRUE(rows[i].enabled) << i;
    }
  }
  EXPECT_EQ(rows[7].toggle_type, "checkmark");
  EXPECT_EQ(rows[7].toggle_state, 0);

  // Choosing "Open at Login" on the panel reaches the menu handler, which
  // registers launch at login and checks the item.
  const auto entry = home.path() / "config/autostart/Tavrin.desktop";
  watcher.click(*item, rows[7].id);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(entry); }));
  EXPECT_TRUE(eventually([&] { return tray(app)["menu"][7]["checked"] == true; }));
  EXPECT_TRUE(eventually([&] { return watcher.menu_rows(*item)[7].toggle_state == 1; }));
  EXPECT_EQ(app.invoke("main", "tauri_get_autostart"), Json({{"ok", true}}));

  // New labels reach the exported menu, the check mark kept. An underscore
  // is text, not the mark of an access key: dbusmenu has it doubled.
  ASSERT_EQ(app.invoke("main", "tauri_set_menu_labels",
                       Json{{"labels", {{"openAtLogin", "Beim Anmelden öffnen"}, {"quitTavrin", "Quit_Now"}}}}),
            Json({{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] {
    auto now = watcher.menu_rows(*item);
    return now.size() == 10 && now[7].label == "Beim Anmelden öffnen" && now[7].toggle_state == 1 &&
           now[9].label == "Quit__Now";
  }));
  app.ask_exit();
  EXPECT_EQ(app.wait_exit(), 0);
}

// A panel may start after the program, or restart while it runs: the icon
// registers with each watcher that takes the name, its menu whole.
TEST(Tray, RegistersWithAWatcherThatComesLaterOrComesBack) {
  TempDir home;
  AppDriver app(home.path());
  app.wait_loaded("main");
  for (int round = 0; round < 2; ++round) {
    StatusNotifierWatcher watcher;
    const auto item = watcher.wait_for_item();
    ASSERT_TRUE(item) << "the tray icon never registered with watcher " << round;
    EXPECT_EQ(watcher.item_text_property(*item, "Id"), "main");
    EXPECT_EQ(watcher.item_pixmaps(*item).size(), 1u) << round;
    EXPECT_EQ(watcher.menu_rows(*item).size(), 10u) << round;
  }
  app.ask_exit();
  EXPECT_EQ(app.wait_exit(), 0);
}

// Instances side by side each register an item of their own, which stays
// when another exits or is killed. Images that builds naming their image by
// file left in the runtime folder are not this build's to touch, nor the
// folder a link in its place leads to, and a relative runtime folder leads
// nowhere.
TEST(Tray, EachInstanceRegistersItsOwnItem) {
  TempDir elsewhere;
  write_file(elsewhere.path() / "tray-main.png", "fixed name");
  write_file(elsewhere.path() / "tray-main-0123456789abcdef.png", "instance name");
  const std::filesystem::path old_dir = std::getenv("XDG_RUNTIME_DIR") + std::string("/com.tavrin.docs");
  std::filesystem::create_directory_symlink(elsewhere.path(), old_dir);
  const auto before = old_image_folder();
  ASSERT_EQ(before.size(), 2u);
  const std::string relative_runtime = "runtime-" + elsewhere.path().filename().string();

  StatusNotifierWatcher watcher;
  TempDir homes[3];
  std::vector<std::unique_ptr<AppDriver>> apps;
  for (int i = 0; i < 3; ++i) {
    AppDriver::Options options;
    if (i == 2) options.env = {{"XDG_RUNTIME_DIR", relative_runtime}};
    apps.push_back(std::make_unique<AppDriver>(homes[i].path(), options));
    apps.back()->wait_loaded("main");
    ASSERT_EQ(watcher.wait_for_items(apps.size()).size(), apps.size()) << "instance " << i << "'s item never registered";
  }
  const auto items = watcher.wait_for_items(3);
  EXPECT_NE(items[0].bus_name, items[1].bus_name);
  EXPECT_NE(items[1].bus_name, items[2].bus_name);

  apps[0]->ask_exit();
  EXPECT_EQ(apps[0]->wait_exit(), 0);
  ::kill(apps[1]->pid(), SIGKILL);
  apps[1]->wait_exit();
  EXPECT_EQ(watcher.item_text_property(items[2], "Id"), "main");
  EXPECT_EQ(watcher.item_pixmaps(items[2]).size(), 1u);
  EXPECT_EQ(watcher.menu_rows(items[2]).size(), 10u);
  apps[2]->ask_exit();
  EXPECT_EQ(apps[2]->wait_exit(), 0);
  EXPECT_EQ(old_image_folder(), before);
  EXPECT_EQ(read_file(elsewhere.path() / "tray-main-0123456789abcdef.png"), "instance name");
  EXPECT_TRUE(std::filesystem::is_symlink(old_dir));
  EXPECT_FALSE(std::filesystem::exists(relative_runtime));
}

TEST(Tray, LabelsSurviveARestartAndABadFileIsIgnored) {
  TempDir home;
  const auto file = home.path() / "data/com.tavrin.docs/menu-labels.json";
  {
    AppDriver app(home.path());
    app.wait_loaded("main");
    EXPECT_EQ(tray_texts(app), kDefaultTexts);
    EXPECT_EQ(tray(app)["tooltip"], "Tavrin");
    ASSERT_EQ(app.invoke("main", "tauri_set_autostart", Json{{"enable", true}}), Json({{"ok", nullptr}}));
    EXPECT_TRUE(eventually([&] { return tray(app)["menu"][7]["checked"] == true; }));
    ASSERT_EQ(app.invoke("main", "tauri_set_menu_labels", Json{{"labels", {{"quitTavrin", " Beenden "}}}}),
              Json({{"ok", nullptr}}));
    EXPECT_EQ(tray_texts(app).back(), "Beenden");
    EXPECT_EQ(tray(app)["menu"][7]["checked"], true);
    app.ask_exit();
    EXPECT_EQ(app.wait_exit(), 0);
  }
  ASSERT_NE(read_file(file).find("\n  \"quitTavrin\": \"Beenden\",\n"), std::string::npos);
  {
    AppDriver app(home.path());
    app.wait_loaded("main");
    EXPECT_EQ(tray_texts(app).back(), "Beenden");
    EXPECT_EQ(tray(app)["menu"][7]["checked"], true);  // read from the entry at start
    app.ask_exit();
    EXPECT_EQ(app.wait_exit(), 0);
  }
  write_file(file, R"({"quitTavrin": "Beenden", "zoom": 1})");
  {
    AppDriver app(home.path());
    app.wait_loaded("main");
    EXPECT_EQ(tray_texts(app), kDefaultTexts);
    app.ask_exit();
    EXPECT_EQ(app.wait_exit(), 0);
  }
}

TEST(Tray, BuiltWithoutADataFolder) {
  TempDir home;
  AppDriver app(home.path(), AppDriver::Options{{}, {"XDG_DATA_HOME", "HOME"}, {}});
  app.wait_loaded("main");
  EXPECT_EQ(tray_texts(app), kDefaultTexts);
  ASSERT_EQ(app.invoke("main", "tauri_set_menu_labels", Json{{"labels", {{"newTask", "Aufgabe"}}}}),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(tray_texts(app)[3], "Aufgabe");
  EXPECT_TRUE(std::filesystem::is_empty(home.path() / "data"));
  app.ask_exit();
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(Autostart, FromTheClientWithTheTrayFollowing) {
  TempDir home;
  const auto entry = home.path() / "config/autostart/Tavrin.desktop";
  AppDriver app(home.path());
  app.wait_loaded("main");
  auto checked = [&] { return tray(app)["menu"][7]["checked"]; };

  EXPECT_EQ(app.invoke("main", "tauri_get_autostart_status"), Json({{"ok", "notRegistered"}}));
  EXPECT_EQ(app.invoke("main", "tauri_set_autostart", Json{{"enable", false}}),
            Json({{"error", "No such file or directory (os error 2)"}}));
  EXPECT_FALSE(std::filesystem::exists(entry));  // nothing written at start either
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(app.invoke("main", "tauri_set_autostart", Json{{"enable", true}}), Json({{"ok", nullptr}}));
  }
  EXPECT_NE(read_file(entry).find("Exec=\"" TAVRIN_BINARY "\"\n"), std::string::npos) << read_file(entry);
  EXPECT_EQ(app.invoke("main", "tauri_get_autostart_status"), Json({{"ok", "enabled"}}));
  EXPECT_TRUE(eventually([&] { return checked() == true; }));

  // Switched off in the desktop's start-up settings.
  write_file(entry, read_file(entry) + "Hidden=true\n");
  EXPECT_EQ(app.invoke("main", "tauri_get_autostart"), Json({{"ok", false}}));
  EXPECT_TRUE(eventually([&] { return checked() == false; }));
  EXPECT_EQ(app.invoke("main", "tauri_set_autostart", Json{{"enable", true}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(app.invoke("main", "tauri_get_autostart"), Json({{"ok", true}}));
  EXPECT_TRUE(eventually([&] { return checked() == true; }));

  // The tray's own choice through the menu handler, and its page event.
  ASSERT_EQ(app.eval("main", "window.__autostartEvents = []; window.addEventListener('tauri-autostart-changed', "
                             "e => window.__autostartEvents.push(e.detail)); return true;"),
            true);
  app.menu("tray-autostart");
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(entry); }));
  EXPECT_TRUE(eventually([&] { return checked() == false; }));
  EXPECT_TRUE(eventually([&] {
    return app.eval("main", "return window.__autostartEvents;") == Json::parse(R"([{"enabled":false,"failed":false}])");
  }));
  app.ask_exit();
  EXPECT_EQ(app.wait_exit(), 0);
}

std::vector<Json> printed(AppDriver& app) {
  std::vector<Json> jobs;
  for (auto& e : app.events()) {
    if (e["event"] == "printed") jobs.push_back(e);
  }
  return jobs;
}

TEST(Printing, OnlyFromMainAndAtMostOnceInThreeSeconds) {
  TAVRIN_SKIP_WITHOUT_TEST_SEAMS();
  TempDir home;
  TempDir out;
  const auto pdf = out.path() / "page.pdf";
  // The throttle reads its time from this file, so that the test sets the
  // moments of its requests instead of waiting for them.
  const auto clock = out.path() / "clock";
  write_file(clock, "1700000000000");
  AppDriver::Options options;
  options.env = {{"TAVRIN_TEST_PRINT_CLOCK_FILE", clock.string()}};
  AppDriver app(home.path(), options);
  app.wait_loaded("main");
  app.request(Json{{"op", "print_to_file"}, {"path", pdf.string()}});

  app.request(Json{{"op", "open"}, {"window", "capture"}, {"url", "index.html"}});
  app.wait_loaded("capture");
  EXPECT_EQ(app.invoke("capture", "tauri_print_webview"),
            Json({{"error", "Printing is only available from the main window."}}));

  ASSERT_EQ(app.invoke("main", "tauri_print_webview"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return printed(app).size() == 1; }, 60s));
  EXPECT_EQ(printed(app)[0]["error"], "");
  ASSERT_GT(std::filesystem::file_size(pdf), 0u);
  std::filesystem::remove(pdf);

  // Within three seconds of the first: answered, not printed.
  write_file(clock, "1700000002999");
  ASSERT_EQ(app.invoke("main", "tauri_print_webview"), Json({{"ok", nullptr}}));

  write_file(clock, "1700000003000");
  ASSERT_EQ(app.invoke("main", "tauri_print_webview"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return printed(app).size() >= 2; }, 60s));
  EXPECT_EQ(printed(app).size(), 2u);
  EXPECT_GT(std::filesystem::file_size(pdf), 0u);
  app.ask_exit();
  EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace tavrin::testing
