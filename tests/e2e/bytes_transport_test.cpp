// Bytes between page and host: answers and arguments on both sides of the
// size from which they travel apart from the message channel, the one-shot
// addresses that carry them, and many large reads at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <thread>

#include "platform/desktop/config.h"
#include "platform/desktop/reply.h"
#include "support/app_driver.h"
#include "support/resident_memory.h"

namespace tavrin::testing {
namespace {

constexpr std::size_t kApart = desktop::kBytesApartMin;

// The byte at `i` of a test file with seed `seed`; the page computes the same.
std::uint8_t pattern(std::size_t i, unsigned seed) {
  return static_cast<std::uint8_t>((i * 131 + (i >> 9) + seed * 17) & 255);
}
constexpr const char* kPagePattern = "const pattern = (i, seed) => (i * 131 + Math.floor(i / 512) + seed * 17) & 255;";

std::string pattern_file(std::size_t size, unsigned seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(pattern(i, seed));
  return text;
}

class BytesTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(home.path() / "data/com.tavrin.docs/allowed-folder-roots.json",
               R"({"migrated": true, "roots": [)" + json_quote(workspace.path().string()) + "]}");
    app = std::make_unique<AppDriver>(home.path());
    app->wait_loaded("main");
  }
  std::string path_of(const std::string& name) const { return (workspace / name).string(); }
  // Reloads the window's page and waits until the new one has loaded.
  void reload(const std::string& window) {
    const auto loads = [&] {
      std::size_t n = 0;
      for (const auto& e : app->events()) n += e["event"] == "loaded" && e["window"] == window;
      return n;
    };
    const auto before = loads();
    app->eval(window, "setTimeout(() => location.reload(), 0); return null;");
    for (int i = 0; i < 3000 && loads() == before; ++i) usleep(20000);
    ASSERT_GT(loads(), before) << "the page never loaded again";
    app->wait_loaded(window);
  }

  TempDir home;
  TempDir workspace;
  std::unique_ptr<AppDriver> app;
};

TEST_F(BytesTransportTest, ReadsAnswerAnArrayEqualToTheFile) {
  const std::size_t sizes[] = {0, 1, kApart - 1, kApart, kApart + 1, (3u << 20) + 5};
  Json files = Json::array();
  for (const auto size : sizes) {
    const auto name = "read-" + std::to_string(size);
    write_file(workspace / name, pattern_file(size, 3));
    files.push_back(Json{{"path", path_of(name)}, {"size", size}});
  }
  auto seen = app->eval("main", std::string(kPagePattern) + "const files = " + to_json_text(files) + R"(;
    const out = [];
    for (const f of files) {
      const a = await window.__TAVRIN__.invoke('tauri_read_file_bytes', { path: f.path });
      let wrong = -1;
      for (let i = 0; i < a.length; i++) if (a[i] !== pattern(i, 3)) { wrong = i; break; }
      out.push({ isArray: Array.isArray(a), length: a.length, wrong });
    }
    return out;)");
  ASSERT_EQ(seen.size(), std::size(sizes)) << seen;
  for (std::size_t k = 0; k < std::size(sizes); ++k) {
    EXPECT_EQ(seen[k]["isArray"], true) << sizes[k];
    EXPECT_EQ(seen[k]["length"], sizes[k]);
    EXPECT_EQ(seen[k]["wrong"], -1) << sizes[k];
  }
}

TEST_F(BytesTransportTest, WritesArriveWholeInEveryByteForm) {
  const std::size_t sizes[] = {0, kApart - 1, kApart, (2u << 20) + 3};
  const char* forms[] = {"array", "typed", "buffer", "view"};
  for (const auto size : sizes) {
    for (const char* form : forms) {
      const auto name = std::string("write-") + form + "-" + std::to_string(size);
      auto answer = app->eval("main", std::string(kPagePattern) + "const n = " + std::to_string(size) +
                                          "; const form = '" + form + "'; const path = " + json_quote(path_of(name)) +
                                          R"(;
        // A view into the middle of a larger buffer sends only its own bytes.
        const backing = new Uint8Array(n + 16).fill(0xEE);
        const typed = form === 'view' ? new Uint8Array(backing.buffer, 7, n) : new Uint8Array(n);
        for (let i = 0; i < n; i++) typed[i] = pattern(i, 5);
        const bytes = form === 'array' ? Array.from(typed) : form === 'buffer' ? typed.buffer : typed;
        try { return { ok: await window.__TAVRIN__.invoke('tauri_write_file_bytes', { path, bytes }) }; }
        catch (e) { return { error: String(e) }; })");
      EXPECT_EQ(answer, Json({{"ok", nullptr}})) << name;
      EXPECT_TRUE(read_file(workspace / name) == pattern_file(size, 5)) << name;
    }
  }
}

// Large Arrays are copied into blocks kept for the next one: writes started
// together, and a smaller one after a larger, each arrive as their own bytes.
TEST_F(BytesTransportTest, LargeArraysWrittenTogetherOrInTurnArriveWhole) {
  const std::size_t together[] = {3u << 20, kApart, (1u << 20) + 7};
  const std::size_t in_turn[] = {3u << 20, kApart + 5};
  Json writes = Json::array();
  for (const auto size : together) writes.push_back(Json{{"size", size}, {"together", true}});
  for (const auto size : in_turn) writes.push_back(Json{{"size", size}, {"together", false}});
  for (std::size_t k = 0; k < writes.size(); ++k) writes[k]["path"] = path_of("array-" + std::to_string(k));
  auto seen = app->eval("main", std::string(kPagePattern) + "const writes = " + to_json_text(writes) + R"(;
    const write = (w, k) => {
      const bytes = new Array(w.size);
      for (let i = 0; i < w.size; i++) bytes[i] = pattern(i, k);
      return window.__TAVRIN__.invoke('tauri_write_file_bytes', { path: w.path, bytes });
    };
    await Promise.all(writes.map((w, k) => w.together ? write(w, k) : null));
    for (let k = 0; k < writes.length; k++) if (!writes[k].together) await write(writes[k], k);
    return 'written';)");
  EXPECT_EQ(seen, "written");
  for (std::size_t k = 0; k < writes.size(); ++k) {
    EXPECT_TRUE(read_file(workspace / ("array-" + std::to_string(k))) ==
                pattern_file(writes[k]["size"].get<std::size_t>(), static_cast<unsigned>(k)))
        << writes[k];
  }
}

// A raw body is refused by every command that takes arguments, whichever way
// its bytes travelled; a command without arguments ignores it. Bytes under a
// key of another kind are of the wrong type, whichever way they travelled.
TEST_F(BytesTransportTest, BytesAreRefusedAlikeWhicheverWayTheyTravelled) {
  auto seen = app->eval("main", R"(
    const out = [];
    for (const n of [3, )" + std::to_string(kApart + 3) + R"(]) {
      try { await window.__TAVRIN__.invoke('tauri_remove_path', new Uint8Array(n)); out.push('answered'); }
      catch (e) { out.push(String(e)); }
      out.push(await window.__TAVRIN__.invoke('tauri_list_installed_browsers', new Uint8Array(n)).then(() => 'answered'));
      try { await window.__TAVRIN__.invoke('tauri_secure_store_get', { key: new Uint8Array(n) }); out.push('answered'); }
      catch (e) { out.push(String(e)); }
    }
    return out;)");
  ASSERT_EQ(seen.size(), 6u) << seen;
  EXPECT_NE(seen[0].get<std::string>().find("cannot be read from a raw byte body"), std::string::npos) << seen;
  EXPECT_EQ(seen[1], "answered");
  EXPECT_NE(seen[2].get<std::string>().find("key key must be a string"), std::string::npos) << seen;
  EXPECT_EQ(seen[3], seen[0]);
  EXPECT_EQ(seen[4], "answered");
  EXPECT_EQ(seen[5], seen[2]);
}

// An address answers its bytes once, only to the page they were kept for and
// only before their time is up; every other ask gets nothing.
TEST_F(BytesTransportTest, OneShotAddressesAnswerOnceAndOnlyToTheirPage) {
  app->request(Json{{"op", "open"}, {"window", "other"}});
  app->wait_loaded("other");
  const std::string fetch_twice = R"(
    const fetchOnce = async (address) => {
      try {
        const r = await fetch(address, { cache: 'no-store' });
        if (!r.ok) return 'status ' + r.status;
        const b = new Uint8Array(await r.arrayBuffer());
        for (let i = 0; i < b.length; i++) if (b[i] !== (i & 255)) return 'wrong byte at ' + i;
        return 'bytes ' + b.length;
      } catch (e) { return 'nothing'; }
    };)";
  const auto address = app->request(Json{{"op", "keep_bytes"}, {"window", "main"}, {"size", 70000}}).get<std::string>();
  auto from_other = app->eval("other", fetch_twice + "return await fetchOnce(" + json_quote(address) + ");");
  EXPECT_EQ(from_other, "nothing");
  auto from_main = app->eval("main", fetch_twice + "const a = " + json_quote(address) +
                                         "; return [await fetchOnce(a), await fetchOnce(a)];");
  EXPECT_EQ(from_main, Json::array({"bytes 70000", "nothing"}));

  const auto late =
      app->request(Json{{"op", "keep_bytes"}, {"window", "main"}, {"size", 10}, {"lifetime_ms", 0}}).get<std::string>();
  EXPECT_EQ(app->eval("main", fetch_twice + "return await fetchOnce(" + json_quote(late) + ");"), "nothing");

  const auto malformed = address.substr(0, address.rfind('/') + 1) + "not-a-token";
  EXPECT_EQ(app->eval("main", fetch_twice + "return await fetchOnce(" + json_quote(malformed) + ");"), "nothing");

  // The bytes belong to the page, not to its view: a reload leaves them behind.
  const auto before_reload =
      app->request(Json{{"op", "keep_bytes"}, {"window", "main"}, {"size", 70000}}).get<std::string>();
  reload("main");
  EXPECT_EQ(app->eval("main", fetch_twice + "return await fetchOnce(" + json_quote(before_reload) + ");"), "nothing");
}

// What one page may keep at once is bounded: past the bound, reads, writes
// and raw bodies wait for room, unanswered, and once the page takes what it
// keeps they are served whole.
TEST_F(BytesTransportTest, PastTheBoundTransfersWaitForRoom) {
  const std::string bound =
      "too many bytes are waiting for this page: it may keep at most 256 MiB in 1024 transfers at once";
  const Json keep{{"op", "keep_bytes"}, {"window", "main"}, {"size", 0}, {"lifetime_ms", 600000}};
  Json kept = Json::array();
  for (int i = 0; i < 1024; ++i) kept.push_back(app->request(keep));
  try {
    app->request(keep);
    ADD_FAILURE() << "a 1025th entry was kept";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), bound);
  }

  const std::size_t size = kApart + 3;
  write_file(workspace / "to-read", pattern_file(size, 4));
  auto started = app->eval("main", std::string(kPagePattern) + "const n = " + std::to_string(size) +
                                       "; const dir = " + json_quote(workspace.path().string()) + R"(;
    const typed = new Uint8Array(n);
    for (let i = 0; i < n; i++) typed[i] = pattern(i, 6);
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
    const write = (name, bytes) =>
        settle(window.__TAVRIN__.invoke('tauri_write_file_bytes', { path: dir + '/' + name, bytes }));
    const read = window.__TAVRIN__.invoke('tauri_read_file_bytes', { path: dir + '/to-read' }).then((a) => {
      if (!Array.isArray(a) || a.length !== n) return 'short';
      for (let i = 0; i < n; i++) if (a[i] !== pattern(i, 4)) return 'wrong byte at ' + i;
      return 'equal';
    }, (e) => String(e));
    // A raw body reaches the command as a small one does, and is refused alike.
    const raw = settle(window.__TAVRIN__.invoke('tauri_remove_path', new Uint8Array(n)));
    const smallRaw = settle(window.__TAVRIN__.invoke('tauri_remove_path', new Uint8Array(3)));
    window.__waiting = { typed: write('typed', typed), array: write('array', Array.from(typed)), read, raw };
    window.__settled = 0;
    for (const p of Object.values(window.__waiting)) p.then(() => { window.__settled++; });
    // The host answers in turn: once a later call is answered, it has seen
    // the four that wait.
    await window.__TAVRIN__.invoke('tauri_path_kind', { path: dir });
    await null;
    return { settled: window.__settled, smallRaw: await smallRaw };)");
  EXPECT_EQ(started["settled"], 0) << started;

  auto seen = app->eval("main", "const kept = " + to_json_text(kept) + R"(;
    for (const address of kept) await (await fetch(address, { cache: 'no-store' })).arrayBuffer();
    const out = {};
    for (const [name, p] of Object.entries(window.__waiting)) out[name] = await p;
    return out;)");
  EXPECT_EQ(seen["typed"], Json({{"ok", nullptr}})) << seen;
  EXPECT_EQ(seen["array"], Json({{"ok", nullptr}})) << seen;
  EXPECT_EQ(seen["read"], "equal") << seen;
  EXPECT_EQ(seen["raw"], started["smallRaw"]) << seen;
  EXPECT_TRUE(read_file(workspace / "typed") == pattern_file(size, 6));
  EXPECT_TRUE(read_file(workspace / "array") == pattern_file(size, 6));
}

// Bytes larger than the program passes at once are refused with a text that
// names the largest size, a file before it is read, and the program runs on.
TEST_F(BytesTransportTest, MoreThanTheLargestSizeIsRefusedClearly) {
  const std::string largest = "at most 256 MiB (268435456 bytes) in one answer or argument";
  const std::uintmax_t sizes[] = {300u << 20, 1100000000u};
  for (const auto size : sizes) {
    const auto name = "sparse-" + std::to_string(size);
    write_file(workspace / name, "");
    std::filesystem::resize_file(workspace / name, size);
    auto seen = app->eval("main", "const path = " + json_quote(path_of(name)) + R"(;
      try { const a = await window.__TAVRIN__.invoke('tauri_read_file_bytes', { path }); return 'answered ' + a.length; }
      catch (e) { return String(e); })");
    EXPECT_EQ(seen, "The file is too large to read: " + std::to_string(size) +
                        " bytes are more than the program passes at once: " + largest)
        << size;
  }
  auto written = app->eval("main", "const path = " + json_quote(path_of("too-large")) + R"(;
    const out = [];
    const refusal = (p) => p.then(() => 'answered', (e) => String(e));
    out.push(await refusal(window.__TAVRIN__.invoke('tauri_write_file_bytes', { path, bytes: new Uint8Array(268435457) })));
    out.push(await refusal(window.__TAVRIN__.invoke('tauri_remove_path', new Uint8Array(268435457))));
    return out;)");
  const std::string refused = "268435457 bytes are more than the program passes at once: " + largest;
  EXPECT_EQ(written, Json::array({refused, refused}));
  EXPECT_FALSE(std::filesystem::exists(workspace / "too-large"));

  write_file(workspace / "after", pattern_file(kApart, 2));
  auto after = app->eval("main", "return (await window.__TAVRIN__.invoke('tauri_read_file_bytes', { path: " +
                                     json_quote(path_of("after")) + " })).length;");
  EXPECT_EQ(after, kApart);
}

// Only the bridge posts bytes, under a ticket for room it asked for; any
// other post is refused before its body is read, whatever the body (those
// made from a Blob fault this engine when read), and the program runs on.
TEST_F(BytesTransportTest, PostsNotFromTheBridgeAreRefusedUnread) {
  const std::string address = std::string(desktop::kAppOrigin) + std::string(desktop::kBytesApartPath);
  const std::string forged = address + std::string(32, 'a');
  auto seen = app->eval("main", "const addresses = " + to_json_text(Json::array({address, forged})) + R"(;
    const big = new Uint8Array(70000).fill(3);
    const bodies = {
      blob: () => new Blob([big]),
      emptyBlob: () => new Blob([]),
      formData: () => { const f = new FormData(); f.append('file', new Blob([big])); return f; },
      typed: () => big,
      text: () => 'text',
    };
    const out = {};
    for (const address of addresses) {
      for (const [name, body] of Object.entries(bodies)) {
        try {
          const r = await fetch(address, { method: 'POST', body: body(), cache: 'no-store' });
          out[name + (address.endsWith('/') ? '' : ' forged')] = r.status + ' ' + await r.text();
        } catch (e) { out[name] = String(e); }
      }
      out['xhr blob' + (address.endsWith('/') ? '' : ' forged')] = await new Promise((resolve) => {
        const x = new XMLHttpRequest();
        x.open('POST', address);
        x.onload = () => resolve(x.status + ' ' + x.responseText);
        x.onerror = () => resolve('failed');
        x.send(new Blob([big]));
      });
    }
    return out;)");
  const std::string bare = "403 bytes are taken here only from the page bridge, in room that it asked for";
  const std::string gone =
      "410 the room asked for these bytes is no longer held: the page was too slow to send them "
      "(room is held for 15 seconds after the page's last transfer)";
  ASSERT_EQ(seen.size(), 12u) << seen;
  for (const auto& [name, answer] : seen.items()) {
    EXPECT_EQ(answer, name.ends_with(" forged") ? gone : bare) << name;
  }
  // The program runs on and the bridge's own posts are kept whole.
  auto written = app->eval("main", "const path = " + json_quote(path_of("after")) + R"(;
    await window.__TAVRIN__.invoke('tauri_write_file_bytes', { path, bytes: new Uint8Array(70000).fill(3) });
    return null;)");
  EXPECT_EQ(written, nullptr);
  EXPECT_TRUE(read_file(workspace / "after") == std::string(70000, '\3'));
}

// The page's script that starts `count` reads or writes of `size` bytes at
// once with Promise.all and checks each: every answer is its file's bytes.
// Writes send typed arrays, or plain Arrays when `arrays`; `files` distinct
// files (or seeds of what is written) are shared among the calls.
std::string transfers_script(int count, std::size_t size, bool write, bool arrays, int files, const std::string& base) {
  return std::string(kPagePattern) + "const count = " + std::to_string(count) + ", size = " + std::to_string(size) +
         ", files = " + std::to_string(files) + ", write = " + (write ? "true" : "false") +
         ", arrays = " + (arrays ? "true" : "false") + ", base = " + json_quote(base) + R"(;
      const sources = [];
      if (write) {
        for (let f = 0; f < files; f++) {
          const bytes = new Uint8Array(size);
          for (let i = 0; i < size; i++) bytes[i] = pattern(i, f);
          sources.push(arrays ? Array.from(bytes) : bytes);
        }
      }
      const one = async (k) => {
        const seed = k % files;
        if (write) {
          await window.__TAVRIN__.invoke('tauri_write_file_bytes', { path: base + k, bytes: sources[seed] });
          return null;
        }
        const a = await window.__TAVRIN__.invoke('tauri_read_file_bytes', { path: base + seed });
        if (!Array.isArray(a) || a.length !== size) return 'read ' + k + ': ' + (Array.isArray(a) ? a.length : typeof a);
        for (let i = 0; i < size; i++) if (a[i] !== pattern(i, seed)) return 'read ' + k + ': wrong byte at ' + i;
        return null;
      };
      const start = performance.now();
      const done = await Promise.all(Array.from({ length: count }, (_, k) => one(k).catch((e) => String(e))));
      const failed = done.filter((d) => d !== null);
      return { ok: count - failed.length, failed: failed.slice(0, 5), ms: Math.round(performance.now() - start) };)";
}

// The most resident memory from now on is what peak_resident_kib answers
// next (writing "5" to clear_refs resets the process's high-water mark).
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

struct TransferRow {
  const char* name;
  int count;
  std::size_t size;
  bool write;
  bool arrays;
  int files;  // distinct files that the reads share, or contents that the writes share
};

// Runs the rows in turn in the main window, and tells how long each took and
// how far the program's memory rose.
void run_transfer_rows(AppDriver& app, const TempDir& workspace, std::span<const TransferRow> rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string prefix = std::string(row.write ? "written-" : "read-") + std::to_string(row.size) + "-";
    if (!row.write) {
      for (int f = 0; f < row.files; ++f) write_file(workspace / (prefix + std::to_string(f)), pattern_file(row.size, f));
    }
    const long idle = resident_kib(app.pid());
    reset_peak(app.pid());
    auto seen = app.eval("main", transfers_script(row.count, row.size, row.write, row.arrays, row.files,
                                                  (workspace / prefix).string()),
                         std::chrono::seconds(280));
    std::cout << row.name << ": " << seen["ok"] << " of " << row.count << " ok in " << seen["ms"]
              << " ms; the program's memory peaked " << (peak_resident_kib(app.pid()) - idle) / 1024
              << " MiB above the " << idle / 1024 << " MiB before" << std::endl;
    EXPECT_EQ(seen["ok"], row.count) << seen;
    if (row.write) {
      for (int k = 0; k < row.count; ++k) {
        EXPECT_TRUE(read_file(workspace / (prefix + std::to_string(k))) == pattern_file(row.size, k % row.files)) << k;
        std::filesystem::remove(workspace / (prefix + std::to_string(k)));
      }
    }
  }
}

// Many reads or writes started together with Promise.all all succeed, far
// more than one page may keep at once among them: every answer is its
// file's bytes and every written file is whole.
TEST_F(BytesTransportTest, ManyTransfersAtOnceAllSucceed) {
  const TransferRow rows[] = {
      {"1,100 reads of 16 KiB", 1100, 16u << 10, false, false, 64},
      {"2,000 reads of 16 KiB", 2000, 16u << 10, false, false, 64},
      {"100 reads of 3 MiB", 100, 3u << 20, false, false, 10},
      {"20 writes of 16 MiB", 20, 16u << 20, true, false, 20},
  };
  run_transfer_rows(*app, workspace, rows);
}

// The same with many times the bound in large files at once.
TEST_F(BytesTransportTest, ManyLargeTransfersAtOnceAllSucceed) {
  const TransferRow rows[] = {
      {"40 reads of 16 MiB", 40, 16u << 20, false, false, 10},
      {"100 reads of 16 MiB", 100, 16u << 20, false, false, 10},
      {"40 writes of 16 MiB from plain Arrays", 40, 16u << 20, true, true, 8},
  };
  run_transfer_rows(*app, workspace, rows);
}

// Calls with two large byte arguments, many at once, and one whose two
// arguments together are more than the bound: room for a call's bytes is
// held all at once, so no call waits for room that another call's first
// argument holds, and each is served.
TEST_F(BytesTransportTest, CallsWithSeveralLargeArgumentsAllSucceed) {
  auto seen = app->eval("main", std::string(kPagePattern) + "const base = " + json_quote(path_of("pair-")) + R"(;
    const make = (size, seed) => { const b = new Uint8Array(size); for (let i = 0; i < size; i++) b[i] = pattern(i, seed); return b; };
    const pair = [make(16 << 20, 1), make(16 << 20, 2)];
    const calls = Array.from({ length: 24 }, (_, k) =>
        window.__TAVRIN__.invoke('tauri_write_file_bytes', { path: base + k, bytes: pair[k % 2], extra: pair[1 - k % 2] })
            .then(() => null, (e) => String(e)));
    const large = make(150 << 20, 3);
    calls.push(window.__TAVRIN__.invoke('tauri_write_file_bytes', { path: base + 'large', bytes: large, extra: large })
        .then(() => null, (e) => String(e)));
    return (await Promise.all(calls)).filter((d) => d !== null);)",
                        std::chrono::seconds(280));
  EXPECT_EQ(seen, Json::array()) << seen;
  for (int k = 0; k < 24; ++k) {
    EXPECT_TRUE(read_file(workspace / ("pair-" + std::to_string(k))) == pattern_file(16u << 20, 1 + k % 2)) << k;
  }
  EXPECT_TRUE(read_file(workspace / "pair-large") == pattern_file(150u << 20, 3));
}

// Four pages at once, each reading and writing many large files, each within
// its own bound.
TEST_F(BytesTransportTest, FourPagesEachReadingAndWritingManyAtOnceAllSucceed) {
  constexpr std::size_t kSize = 16u << 20;
  const std::vector<std::string> windows = {"main", "second", "third", "fourth"};
  for (std::size_t w = 1; w < windows.size(); ++w) {
    app->request(Json{{"op", "open"}, {"window", windows[w]}});
    app->wait_loaded(windows[w]);
  }
  for (int f = 0; f < 5; ++f) write_file(workspace / ("read-" + std::to_string(f)), pattern_file(kSize, f));
  const auto start = std::chrono::steady_clock::now();
  for (const auto& w : windows) {
    app->eval(w, "window.__reads = (async () => { " +
                     transfers_script(20, kSize, false, false, 5, path_of("read-")) + " })();" +
                     "window.__writes = (async () => { " +
                     transfers_script(20, kSize, true, false, 4, path_of("written-" + w + "-")) + " })();" +
                     "return null;");
  }
  for (const auto& w : windows) {
    auto reads = app->eval(w, "return await window.__reads;", std::chrono::seconds(280));
    auto writes = app->eval(w, "return await window.__writes;", std::chrono::seconds(280));
    EXPECT_EQ(reads["ok"], 20) << w << " " << reads;
    EXPECT_EQ(writes["ok"], 20) << w << " " << writes;
    for (int k = 0; k < 20; ++k) {
      EXPECT_TRUE(read_file(workspace / ("written-" + w + "-" + std::to_string(k))) == pattern_file(kSize, k % 4))
          << w << " " << k;
    }
  }
  std::cout << "four pages, each 20 reads and 20 writes of 16 MiB: all done in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s" << std::endl;
}

// Bytes posted under tickets and never named by a request hold no more than
// the bound, and not for long: once their time is up, a read that waited for
// their room is served.
TEST_F(BytesTransportTest, PostsNeverUsedHoldNoMoreThanTheBoundAndNotForLong) {
  constexpr int kPosts = 16;
  constexpr std::size_t kSize = 16u << 20;  // 16 of them fill the bound
  const long idle = resident_kib(app->pid());
  ASSERT_GT(idle, 0);
  Json tickets = Json::array();
  for (int i = 0; i < kPosts; ++i) {
    tickets.push_back(app->request(Json{{"op", "bytes_room"}, {"window", "main"}, {"size", kSize}}));
  }
  try {
    app->request(Json{{"op", "bytes_room"}, {"window", "main"}, {"size", 1}});
    ADD_FAILURE() << "room past the bound";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "no room for the bytes now");
  }
  write_file(workspace / "large", pattern_file(kSize, 1));
  auto seen = app->eval("main", "const tickets = " + to_json_text(tickets) + ", size = " + std::to_string(kSize) +
                                    ", path = " + json_quote(path_of("large")) + R"(;
    const body = new Uint8Array(size).fill(7);
    const statuses = await Promise.all(tickets.map((t) =>
        fetch(t, { method: 'POST', body, cache: 'no-store' }).then((r) => r.status, () => 'failed')));
    window.__read = window.__TAVRIN__.invoke('tauri_read_file_bytes', { path })
        .then((a) => a.length, (e) => String(e));
    return statuses.filter((s) => s === 200).length;)");
  EXPECT_EQ(seen, kPosts);
  // The engine lets its own copies of the bodies go a moment after they are
  // answered; the kept bytes stay until their time is up, 15 s after the
  // last post.
  const auto start = std::chrono::steady_clock::now();
  const long bound_kib = 256 << 10;
  long now = resident_kib(app->pid());
  while (now > idle + bound_kib + bound_kib / 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = resident_kib(app->pid());
  }
  EXPECT_LE(now, idle + bound_kib + bound_kib / 2)
      << "idle " << idle << " KiB, the most while posting " << peak_resident_kib(app->pid()) << " KiB";
  EXPECT_EQ(app->eval("main", "return await window.__read;", std::chrono::seconds(60)), kSize);
  std::cout << "bytes never used: the program held " << (now - idle) / 1024 << " MiB above idle; a read waited "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            << " s for their room" << std::endl;
}

TEST_F(BytesTransportTest, ConcurrentLargeReadsFromSeveralWindowsGetTheirOwnBytes) {
  const std::vector<std::string> windows = {"main", "second", "third"};
  constexpr int kReadsPerWindow = 4;
  constexpr std::size_t kSize = (1u << 20) + 77;
  for (std::size_t w = 1; w < windows.size(); ++w) {
    app->request(Json{{"op", "open"}, {"window", windows[w]}});
    app->wait_loaded(windows[w]);
  }
  for (std::size_t w = 0; w < windows.size(); ++w) {
    for (int r = 0; r < kReadsPerWindow; ++r) {
      const unsigned seed = static_cast<unsigned>(w * kReadsPerWindow + r);
      write_file(workspace / ("many-" + std::to_string(seed)), pattern_file(kSize + seed, seed));
    }
  }
  // Every window starts all its reads before any window waits for one.
  for (std::size_t w = 0; w < windows.size(); ++w) {
    Json reads = Json::array();
    for (int r = 0; r < kReadsPerWindow; ++r) {
      const unsigned seed = static_cast<unsigned>(w * kReadsPerWindow + r);
      reads.push_back(Json{{"path", path_of("many-" + std::to_string(seed))}, {"seed", seed}});
    }
    app->eval(windows[w], "window.__reads = " + to_json_text(reads) +
                              ".map((r) => window.__TAVRIN__.invoke('tauri_read_file_bytes', { path: r.path })"
                              ".then((a) => ({ a, seed: r.seed }), (e) => ({ error: String(e) })));"
                              "return null;");
  }
  for (std::size_t w = 0; w < windows.size(); ++w) {
    auto seen = app->eval(windows[w], std::string(kPagePattern) + R"(
      const out = [];
      for (const done of await Promise.all(window.__reads)) {
        if (done.error) { out.push(done.error); continue; }
        let wrong = -1;
        for (let i = 0; i < done.a.length; i++) if (done.a[i] !== pattern(i, done.seed)) { wrong = i; break; }
        out.push({ length: done.a.length, wrong });
      }
      return out;)");
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kReadsPerWindow)) << windows[w] << " " << seen;
    for (int r = 0; r < kReadsPerWindow; ++r) {
      const unsigned seed = static_cast<unsigned>(w * kReadsPerWindow + r);
      EXPECT_EQ(seen[r]["length"], kSize + seed) << windows[w] << " read " << r << ": " << seen[r];
      EXPECT_EQ(seen[r]["wrong"], -1) << windows[w] << " read " << r;
    }
  }
}

TEST_F(BytesTransportTest, MemoryComesBackAfterLargeReads) {
  write_file(workspace / "large", pattern_file(16u << 20, 1));
  const long idle = resident_kib(app->pid());
  ASSERT_GT(idle, 0);
  app->eval("main", "const path = " + json_quote(path_of("large")) + R"(;
    for (let i = 0; i < 10; i++) {
      const a = await window.__TAVRIN__.invoke('tauri_read_file_bytes', { path });
      if (a.length !== 16777216) throw 'short read';
    }
    return null;)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  long now = resident_kib(app->pid());
  while (now > idle + idle / 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = resident_kib(app->pid());
  }
  EXPECT_LE(now, idle + idle / 10) << "idle " << idle << " KiB";
}

}  // namespace
}  // namespace tavrin::testing
