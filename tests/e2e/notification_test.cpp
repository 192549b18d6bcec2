// Desktop notifications from a page, against a notification service that the
// test runs on the session bus: missing, silent, then answering.

#include <gtest/gtest.h>

#include "support/app_driver.h"
#include "support/notification_service.h"

namespace tavrin::testing {
namespace {

// Starts a notification from the main window's page; its outcome is kept in
// window.__notified, and window.__order says when it came.
void start_notify(AppDriver& app, const std::string& title, const std::string& body) {
  app.eval("main", "window.__order = []; window.__notified = window.__TAVRIN__.shell('notification.notify', " +
                       to_json_text(Json{{"title", title}, {"body", body}}) +
                       ").then(v => ({ok: v}), e => ({error: String(e)}))"
                       ".then(r => { window.__order.push('notify'); return r; }); return true;");
}
Json notified(AppDriver& app) { return app.eval("main", "return await window.__notified;"); }

TEST(Notifications, ASilentServiceKeepsOnlyTheNotificationWaiting) {
  TempDir home;
  AppDriver app(home.path());
  app.wait_loaded("main");

  start_notify(app, "No one", "listens");
  EXPECT_EQ(notified(app), Json({{"error", "GDBus.Error:org.freedesktop.DBus.Error.NameHasNoOwner: Name "
                                          "\"org.freedesktop.Notifications\" does not exist"}}));

  NotificationService service(false);
  start_notify(app, "Build finished", "3 warnings");
  ASSERT_EQ(service.wait_for(1).size(), 1u);
  // The service holds the call: the page goes on meanwhile, and the call
  // fails once its time limit has passed.
  EXPECT_EQ(app.eval("main", "const v = await window.__TAVRIN__.shell('app.name'); window.__order.push('other');"
                             " return v;"),
            "Tavrin");
  EXPECT_EQ(notified(app), Json({{"error", "Timeout was reached"}}));
  EXPECT_EQ(app.eval("main", "return window.__order;"), Json::array({"other", "notify"}));

  service.set_answers(true);
  start_notify(app, "Synced", "All folders are up to date");
  EXPECT_EQ(notified(app), Json({{"ok", nullptr}}));
  const auto received = service.wait_for(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].title, "Synced");
  EXPECT_EQ(received[1].body, "All folders are up to date");
}

}  // namespace
}  // namespace tavrin::testing
