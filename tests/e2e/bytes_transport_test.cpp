// Bytes between page and host: answers and arguments on both sides of the
// size from which they travel apart from the message channel, the one-shot
// addresses that carry them, and many large reads at once.

#include <gtest/gtest.h>

#include <fstream>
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

// What one page may keep at once is bounded: past the bound a bare post of
// bytes is refused as finding no room, and the bridge's calls still succeed,
// their bytes travelling in the message; a new page of the view starts with
// nothing kept.
TEST_F(BytesTransportTest, PastTheBoundBytesTravelInTheMessage) {
  const std::string bound =
      "too many bytes are waiting for this page: it may keep at most 256 MiB in 1024 transfers at once";
  const Json keep{{"op", "keep_bytes"}, {"window", "main"}, {"size", 0}, {"lifetime_ms", 600000}};
  for (int i = 0; i < 1024; ++i) app->request(keep);
  try {
    app->request(keep);
    ADD_FAILURE() << "a 1025th entry was kept";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), bound);
  }
  const std::string bare_post = "const r = await fetch(" +
                                json_quote(std::string(desktop::kAppOrigin) + std::string(desktop::kBytesApartPath)) +
                                ", { method: 'POST', body: new Uint8Array(" + std::to_string(kApart) +
                                "), cache: 'no-store' }); return [r.status, await r.text()];";
  EXPECT_EQ(app->eval("main", bare_post), Json::array({desktop::kBytesNoRoomStatus, bound}));

  const std::size_t size = kApart + 3;
  write_file(workspace / "to-read", pattern_file(size, 4));
  auto seen = app->eval("main", std::string(kPagePattern) + "const n = " + std::to_string(size) +
                                    "; const dir = " + json_quote(workspace.path().string()) + R"(;
    const typed = new Uint8Array(n);
    for (let i = 0; i < n; i++) typed[i] = pattern(i, 6);
    const out = {};
    const write = async (name, bytes) => {
      try { out[name] = await window.__TAVRIN__.invoke('tauri_write_file_bytes', { path: dir + '/' + name, bytes }); }
      catch (e) { out[name] = String(e); }
    };
    await write('typed', typed);
    await write('array', Array.from(typed));
    const a = await window.__TAVRIN__.invoke('tauri_read_file_bytes', { path: dir + '/to-read' });
    let wrong = Array.isArray(a) && a.length === n ? -1 : -2;
    for (let i = 0; wrong === -1 && i < n; i++) if (a[i] !== pattern(i, 4)) wrong = i;
    out.read = wrong;
    // A raw body reaches the command as a small one does, and is refused alike.
    const refusal = async (length) => {
      try { await window.__TAVRIN__.invoke('tauri_remove_path', new Uint8Array(length)); return 'answered'; }
      catch (e) { return String(e); }
    };
    out.raw = await refusal(n);
    out.small_raw = await refusal(3);
    return out;)");
  EXPECT_EQ(seen["typed"], nullptr) << seen;
  EXPECT_EQ(seen["array"], nullptr) << seen;
  EXPECT_EQ(seen["read"], -1) << seen;
  EXPECT_EQ(seen["raw"], seen["small_raw"]) << seen;
  EXPECT_TRUE(read_file(workspace / "typed") == pattern_file(size, 6));
  EXPECT_TRUE(read_file(workspace / "array") == pattern_file(size, 6));

  reload("main");
  auto fresh = app->eval("main", bare_post);
  EXPECT_EQ(fresh[0], 200) << fresh;
}

// Many reads or writes started together with Promise.all all succeed, more
// than one page may keep at once among them: every answer is its file's
// bytes and every written file is whole.
TEST_F(BytesTransportTest, ManyTransfersAtOnceAllSucceed) {
  struct Row {
    const char* name;
    int count;
    std::size_t size;
    bool write;
    int files;  // distinct files that the reads share
  };
  const Row rows[] = {
      {"1,100 reads of 16 KiB", 1100, 16u << 10, false, 64},
      {"2,000 reads of 16 KiB", 2000, 16u << 10, false, 64},
      {"100 reads of 3 MiB", 100, 3u << 20, false, 10},
      {"20 writes of 16 MiB", 20, 16u << 20, true, 20},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string prefix = std::string(row.write ? "written-" : "read-") + std::to_string(row.size) + "-";
    if (!row.write) {
      for (int f = 0; f < row.files; ++f) write_file(workspace / (prefix + std::to_string(f)), pattern_file(row.size, f));
    }
    auto seen = app->eval("main", std::string(kPagePattern) + "const count = " + std::to_string(row.count) +
                                      ", size = " + std::to_string(row.size) + ", files = " + std::to_string(row.files) +
                                      ", write = " + (row.write ? "true" : "false") +
                                      ", base = " + json_quote(path_of(prefix)) + R"(;
      const one = async (k) => {
        const seed = k % files;
        const path = base + seed;
        if (write) {
          const bytes = new Uint8Array(size);
          for (let i = 0; i < size; i++) bytes[i] = pattern(i, seed);
          await window.__TAVRIN__.invoke('tauri_write_file_bytes', { path, bytes });
          return null;
        }
        const a = await window.__TAVRIN__.invoke('tauri_read_file_bytes', { path });
        if (!Array.isArray(a) || a.length !== size) return 'read ' + k + ': ' + (Array.isArray(a) ? a.length : typeof a);
        for (let i = 0; i < size; i++) if (a[i] !== pattern(i, seed)) return 'read ' + k + ': wrong byte at ' + i;
        return null;
      };
      const done = await Promise.all(Array.from({ length: count }, (_, k) => one(k).catch((e) => String(e))));
      const failed = done.filter((d) => d !== null);
      return { ok: count - failed.length, failed: failed.slice(0, 5) };)",
                          std::chrono::seconds(240));
    EXPECT_EQ(seen["ok"], row.count) << seen;
    if (row.write) {
      for (int f = 0; f < row.files; ++f) {
        EXPECT_TRUE(read_file(workspace / (prefix + std::to_string(f))) == pattern_file(row.size, f)) << f;
      }
    }
  }
}

// Bytes posted and never named by a request hold no more than the bound:
// posts past it are refused as finding no room, and once they are answered
// the program holds little more than the bound above what it held before.
// (While they arrive, the engine itself holds their bodies for a moment.)
TEST_F(BytesTransportTest, PostsNeverUsedHoldNoMoreThanTheBound) {
  constexpr int kPosts = 40;
  constexpr std::size_t kSize = 16u << 20;  // 40 of them are 640 MiB, 16 fit the bound
  const long idle = resident_kib(app->pid());
  ASSERT_GT(idle, 0);
  auto seen = app->eval("main", "const count = " + std::to_string(kPosts) + ", size = " + std::to_string(kSize) +
                                    ", address = " +
                                    json_quote(std::string(desktop::kAppOrigin) + std::string(desktop::kBytesApartPath)) +
                                    R"(;
    const body = new Uint8Array(size).fill(7);
    const statuses = await Promise.all(Array.from({ length: count }, () =>
        fetch(address, { method: 'POST', body, cache: 'no-store' }).then((r) => r.status, () => 'failed')));
    const out = {};
    for (const s of statuses) out[s] = (out[s] || 0) + 1;
    return out;)");
  EXPECT_EQ(seen.value("200", 0), 16) << seen;
  EXPECT_EQ(seen.value(std::to_string(desktop::kBytesNoRoomStatus), 0), kPosts - 16) << seen;
  const long now = resident_kib(app->pid());
  const long bound_kib = 256 << 10;
  EXPECT_LE(now, idle + bound_kib + bound_kib / 2)
      << "idle " << idle << " KiB, the most while posting " << peak_resident_kib(app->pid()) << " KiB";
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
