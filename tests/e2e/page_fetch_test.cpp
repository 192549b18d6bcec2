// What a page sees of the host through its own means: the answers of fetch()
// to the application origin, and the page bridge under a hostile page script.

#include <gtest/gtest.h>

#include "support/running_app.h"

namespace tavrin::testing {
namespace {

class PageFetchTest : public RunningAppTest {};

TEST_F(PageFetchTest, FetchedFilesCarryTheirContentType) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/theme-init.js", "text/javascript"},
      {"/assets/app.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/notes/today.unknownext", "text/html"},
  };
  for (const auto& c : cases) {
    auto seen = app->eval("main", std::string("const r = await fetch(") + json_quote(c.path) + R"();
      const blob = await r.blob();
      return { status: r.status, header: r.headers.get('content-type'), blob: blob.type };)");
    EXPECT_EQ(seen["status"], 200) << c.path;
    EXPECT_EQ(seen["header"], std::string(c.type)) << c.path;
    EXPECT_EQ(seen["blob"], std::string(c.type)) << c.path;
  }
  // An image fetched as a blob shows through an object URL.
  auto shown = app->eval("main", R"(
    const blob = await (await fetch('/favicon.svg')).blob();
    const img = new Image();
    const url = URL.createObjectURL(blob);
    const outcome = await new Promise((resolve) => {
      img.onload = () => resolve('loaded');
      img.onerror = () => resolve('failed');
      img.src = url;
    });
    URL.revokeObjectURL(url);
    return outcome;)");
  EXPECT_EQ(shown, std::string("loaded"));
}

// A page script that replaces what the bridge uses must never see the invoke
// key: not through the message handler's postMessage, nor through JSON.
TEST_F(PageFetchTest, WrappedPageFunctionsNeverSeeTheInvokeKey) {
  auto seen = app->eval("main", R"(
    const handler = window.webkit.messageHandlers.tavrin;
    const captured = [];
    const original = handler.postMessage;
    handler.postMessage = function (message) { captured.push(String(message)); return original.call(this, message); };
    const proto = Object.getPrototypeOf(handler);
    const protoOriginal = proto.postMessage;
    proto.postMessage = function (message) { captured.push(String(message)); return protoOriginal.call(this, message); };
    const stringify = JSON.stringify;
    JSON.stringify = function (value, ...rest) {
      const text = stringify(value, ...rest);
      captured.push(text === undefined ? '' : text);
      return text;
    };
    Object.defineProperty(Object.prototype, 'toJSON', {
      configurable: true,
      get() { if (this && typeof this.key === 'string') captured.push('toJSON saw ' + this.key); return undefined; },
    });
    let answer;
    try {
      answer = { ok: await window.__TAVRIN__.invoke('tauri_set_vibrancy', { enabled: true }) };
    } catch (e) {
      answer = { error: String(e) };
    }
    delete Object.prototype.toJSON;
    JSON.stringify = stringify;
    proto.postMessage = protoOriginal;
    handler.postMessage = original;
    return { answer, captured: captured.filter((text) => text.includes('key')) };)");
  EXPECT_EQ(seen["answer"], Json({{"ok", nullptr}}));
  EXPECT_EQ(seen["captured"], Json::array());
}

}  // namespace
}  // namespace tavrin::testing
