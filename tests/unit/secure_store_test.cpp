// The secure store against the real Secret Service of the test session
// (tools/with-session.sh). Test cases may run in parallel processes on the one
// keyring, so every key carries the process id.

#include "services/secure_store/secure_store.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/core/json.h"
#include "support/fake_app.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"
#include "diagnostics/native_log.h"

namespace tavrin {
namespace {

using testing::FakeApp;
using testing::PrivateBus;
using testing::TempDir;

constexpr std::string_view kService = "com.tavrin.docs.secure-storage";

std::string unique_key(const std::string& name) { return "test-" + std::to_string(getpid()) + "-" + name; }
std::string target_of(const std::string& key) { return key + "." + std::string(kService); }

std::string answer_text(const testing::JsonAnswer& answer) {
  return answer ? answer.value() : "ERR " + answer.error().message;
}

std::string json_text(const std::string& text) { return to_json_text(Json(text)); }

// Runs a shell command with its standard input fed from `input`; answers its
// standard output. The arguments are quoted by the caller.
std::string run_shell(const std::string& command, const std::string& input = "", bool with_stderr = false) {
  TempDir dir;
  testing::write_file(dir / "in", input);
  std::string full = "( " + command + " ) < '" + (dir / "in").string() + (with_stderr ? "' 2>&1" : "' 2>/dev/null");
  std::string output;
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What another program sees in the store, by the documented attributes.
std::string secret_tool_lookup(const std::string& key) {
  return run_shell("secret-tool lookup service " + shell_quote(std::string(kService)) + " target " +
                   shell_quote(target_of(key)));
}
std::string secret_tool_search(const std::string& key) {
  return run_shell("secret-tool search --all service " + shell_quote(std::string(kService)) + " target " +
                       shell_quote(target_of(key)),
                   "", true);
}

// A child process with its standard output on a pipe, read line by line with
// bounded waits. Killed and reaped when it goes out of scope.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (!env_overrides.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : env_overrides) env.push_back(name + "=" + value);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The next line, or none when the child printed none within the timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit status, or -1 when it did not end within the timeout.
  int wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class SecureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { app.data_dir = data.path(); }

  std::string get(const std::string& key) {
    return answer_text(app.invoke("tauri_secure_store_get", to_json_text(Json{{"key", key}})));
  }
  std::string set(const std::string& key, const std::string& value) {
    return answer_text(app.invoke("tauri_secure_store_set", to_json_text(Json{{"key", key}, {"value", value}})));
  }
  std::string del(const std::string& key) {
    return answer_text(app.invoke("tauri_secure_store_delete", to_json_text(Json{{"key", key}})));
  }
  std::string del_if(const std::string& key, const std::string& expected) {
    return answer_text(app.invoke("tauri_secure_store_delete_if_value_matches",
                                  to_json_text(Json{{"key", key}, {"expectedValue", expected}})));
  }

  std::filesystem::path lock_path() const { return data.path() / "secure-store-mutation.lock"; }

  TempDir data;
  FakeApp app;
};

std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST_F(SecureStoreTest, ValuesRoundTripAndAreStoredUnderTheDocumentedAttributes) {
  struct Case {
    const char* name;
    std::string value;
  };
  const Case cases[] = {
      {"letter", "v"},
      {"empty", ""},
      {"non-ascii", "Grüße, 東京 \u2014 ok"},
      {"astral", "key \U0001F511 and \U0001F600"},
      {"json-with-escapes", "{\"token\":\"a\\\"b\"}\n\t\x01"},
      {"ascii-1280-units", repeat("a", 1280)},
      {"astral-1280-units", repeat("\U0001F600", 640)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string key = unique_key(c.name);
    EXPECT_EQ(set(key, c.value), "null");
    EXPECT_EQ(get(key), json_text(c.value));
    EXPECT_EQ(secret_tool_lookup(key), c.value);
    EXPECT_EQ(del(key), "null");
    EXPECT_EQ(get(key), "null");
  }

  // The item as another program finds it: label and the three attributes.
  std::string key = unique_key("k");
  ASSERT_EQ(set(key, "v"), "null");
  std::string found = secret_tool_search(key);
  EXPECT_NE(found.find("label = " + target_of(key)), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.username = " + key), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.service = " + std::string(kService)), std::string::npos) << found;
  EXPECT_NE(found.find("attribute.target = " + target_of(key)), std::string::npos) << found;
  // Setting again replaces the value in place: still one item.
  ASSERT_EQ(set(key, "w"), "null");
  found = secret_tool_search(key);
  EXPECT_EQ(found.find("[/"), found.rfind("[/")) << found;
  EXPECT_EQ(get(key), json_text("w"));
  EXPECT_EQ(del(key), "null");
}

TEST_F(SecureStoreTest, LimitsAreAppliedBeforeTheStoreIsCalled) {
  const std::string too_long_value = "ERR Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  std::string key = unique_key("limits");
  EXPECT_EQ(set(key, repeat("a", 1281)), too_long_value);
  // 1279 units and one pair of surrogates: 1281 units, 1283 bytes of UTF-8.
  EXPECT_EQ(set(key, repeat("a", 1279) + "\U0001F600"), too_long_value);
  EXPECT_EQ(get(key), "null");

  // 513 bytes of key are accepted by every command.
  std::string longest = unique_key("");
  longest += repeat("\u00e9", (513 - longest.size()) / 2);
  longest += repeat("x", 513 - longest.size());
  ASSERT_EQ(longest.size(), 513u);
  EXPECT_EQ(set(longest, "v"), "null");
  EXPECT_EQ(get(longest), json_text("v"));
  EXPECT_EQ(del_if(longest, "v"), "true");
  EXPECT_EQ(del(longest), "null");

  const std::string too_long_key = "ERR Attribute 'user' is longer than platform limit of 513 chars";
  std::string over = longest + "x";
  EXPECT_EQ(get(over), too_long_key);
  EXPECT_EQ(set(over, "v"), too_long_key);
  EXPECT_EQ(del(over), too_long_key);
  EXPECT_EQ(del_if(over, "v"), too_long_key);

  // The empty key is allowed: its target is the full stop and the service.
  EXPECT_EQ(set("", "for the empty key"), "null");
  EXPECT_EQ(secret_tool_lookup(""), "for the empty key");
  EXPECT_EQ(del_if("", "for the empty key"), "true");

  // A NUL would cut the key short in the store and alias another entry.
  std::string with_nul = unique_key("nul") + std::string(1, '\0') + "tail";
  EXPECT_EQ(set(with_nul, "v").rfind("ERR Attribute 'user'", 0), 0u);
  EXPECT_EQ(get(unique_key("nul")), "null");
}

TEST_F(SecureStoreTest, AbsentEntriesAndConditionalDelete) {
  std::string key = unique_key("cond");
  EXPECT_EQ(get(key), "null");
  EXPECT_EQ(del(key), "null");
  EXPECT_EQ(del_if(key, "anything"), "false");

  ASSERT_EQ(set(key, "session-1"), "null");
  struct Case {
    const char* expected;
    const char* answer;
    const char* left;
  };
  const Case cases[] = {
      {"session-2", "false", "session-1"},
      {"session-1 ", "false", "session-1"},  // a trailing space differs
      {"", "false", "session-1"},
      {"session-1", "true", nullptr},
      {"session-1", "false", nullptr},  // already gone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(del_if(key, c.expected), c.answer);
    EXPECT_EQ(get(key), c.left ? json_text(c.left) : "null");
  }
}

TEST_F(SecureStoreTest, ReadsAnEntryWrittenByAnEarlierRun) {
  std::string key = unique_key("earlier");
  std::string stored = run_shell("secret-tool store --label=" + shell_quote(target_of(key)) + " service " +
                                     shell_quote(std::string(kService)) + " username " + shell_quote(key) +
                                     " target " + shell_quote(target_of(key)) + " && echo stored",
                                 "{\"refreshToken\":\"r\u00e9\"}");
  ASSERT_EQ(stored, "stored\n");
  EXPECT_EQ(get(key), json_text("{\"refreshToken\":\"r\u00e9\"}"));
  EXPECT_EQ(del_if(key, "{\"refreshToken\":\"r\u00e9\"}"), "true");
  EXPECT_EQ(secret_tool_search(key), "");
}

// Other programs may leave more than one item under a target: the newest one
// is read, a set leaves one, and a delete removes them all so that no older
// value comes back.
TEST_F(SecureStoreTest, SeveralItemsUnderOneTargetActAsOneEntry) {
  std::string key = unique_key("several");
  std::string where = " service " + shell_quote(std::string(kService)) + " target " + shell_quote(target_of(key));
  run_shell("secret-tool store --label=old" + where + " username other", "old");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // modification times count seconds
  run_shell("secret-tool store --label=new" + where, "new");
  EXPECT_EQ(get(key), json_text("new"));
  EXPECT_EQ(del(key), "null");
  EXPECT_EQ(get(key), "null");

  run_shell("secret-tool store --label=old" + where + " username other", "old");
  ASSERT_EQ(set(key, "mine"), "null");
  std::string found = secret_tool_search(key);
  EXPECT_EQ(found.find("[/"), found.rfind("[/")) << found;
  EXPECT_EQ(secret_tool_lookup(key), "mine");
  EXPECT_EQ(del(key), "null");
}

TEST_F(SecureStoreTest, ValueThatIsNotUtf8IsADecodingFailure) {
  std::string key = unique_key("binary");
  run_shell("secret-tool store --label=x service " + shell_quote(std::string(kService)) + " target " +
                shell_quote(target_of(key)),
            "\xff\xfe");
  EXPECT_EQ(get(key), "ERR Data is not UTF-8 encoded");
  EXPECT_EQ(del_if(key, "x"), "ERR Data is not UTF-8 encoded");
  EXPECT_EQ(del(key), "null");
}

TEST_F(SecureStoreTest, LockFileIsCreatedByTheFirstChangeAndKept) {
  std::string key = unique_key("lockfile");
  EXPECT_EQ(get(key), "null");
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
  ASSERT_EQ(set(key, "v"), "null");
  EXPECT_TRUE(std::filesystem::is_regular_file(lock_path()));
  EXPECT_EQ(del_if(key, "v"), "true");
  EXPECT_EQ(del(key), "null");
  EXPECT_EQ(set(key, repeat("a", 1281)).substr(0, 4), "ERR ");  // a failing change keeps it too
  EXPECT_TRUE(std::filesystem::is_regular_file(lock_path()));
  EXPECT_EQ(std::filesystem::file_size(lock_path()), 0u);

  // The lock is released after every change: another handle gets it at once.
  auto other = fs_lock::LockFile::open(lock_path());
  ASSERT_TRUE(other);
  auto locked = other->lock_exclusive(std::chrono::milliseconds(0));
  ASSERT_TRUE(locked);
  EXPECT_TRUE(locked.value());
}

TEST_F(SecureStoreTest, ChangesNeedTheDataFolderWhileReadsDoNot) {
  std::string key = unique_key("nodir");
  ASSERT_EQ(set(key, "v"), "null");
  app.data_dir.reset();
  const std::string unresolved = "ERR Could not resolve the user's data directory";
  EXPECT_EQ(set(key, "w"), unresolved);
  EXPECT_EQ(del(key), unresolved);
  EXPECT_EQ(del_if(key, "v"), unresolved);
  EXPECT_EQ(get(key), json_text("v"));
  EXPECT_EQ(answer_text(app.invoke("tauri_secure_store_supported", "{}")), "true");

  // A lock folder that cannot be created gives the system's text.
  app.data_dir = data.path() / "file" / "sub";
  testing::write_file(data.path() / "file", "");
  EXPECT_EQ(set(key, "w"), "ERR Not a directory (os error 20)");
  app.data_dir = data.path();
  EXPECT_EQ(del(key), "null");
}

TEST_F(SecureStoreTest, ProbeSucceedsAndLeavesNoEntry) {
  auto before = diagnostics::unix_time_ms();
  EXPECT_EQ(answer_text(app.invoke("tauri_secure_store_supported", "{}")), "true");
  EXPECT_TRUE(services::probe_secure_store());
  auto after = diagnostics::unix_time_ms();
  // No probe entry of this run's time window is left behind.
  std::istringstream found(run_shell("secret-tool search --all service " + shell_quote(std::string(kService)), "", true));
  const std::string prefix = "attribute.username = tavrin-secure-store-probe-";
  for (std::string line; std::getline(found, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    auto ms = std::stoull(line.substr(prefix.size()));
    EXPECT_FALSE(ms >= before && ms <= after) << line;
  }
}

// A Secret Service of its own: a keyring daemon on a private bus, whose
// default collection is its in-memory session collection. The daemon
// rewrites, re-encrypts (with a fresh key derivation) and syncs a keyring
// file on every change to a stored collection, which is most of what a set
// or a delete costs; in the session collection a change costs it a few
// look-ups. The daemon ends with its bus.
class PrivateKeyring {
 public:
  PrivateKeyring() {
    if (bus_.address().empty()) return;
    env_ = bus_.session_env();
    // Unset, so that the daemon looks for no other one to hand over to.
    std::string session = "unset GNOME_KEYRING_CONTROL; export";
    for (const auto& [name, value] : env_) session += " " + name + "=" + shell_quote(value);
    const std::string service =
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.";
    // An empty password would make the daemon prompt.
    alias_ = run_shell(session +
                           "; gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"
                           " && gdbus wait --session --timeout 60 org.freedesktop.secrets"
                           " && " + service + "SetAlias default /org/freedesktop/secrets/collection/session >/dev/null"
                           " && " + service + "ReadAlias default",
                       "tavrin-private-keyring", true);
  }
  // What the default alias names: the session collection once it is ready.
  const std::string& alias() const { return alias_; }
  bool ready() const { return alias_ == "(objectpath '/org/freedesktop/secrets/collection/session',)\n"; }
  const std::map<std::string, std::string>& env() const { return env_; }

 private:
  PrivateBus bus_;
  std::map<std::string, std::string> env_;
  std::string alias_;
};

TEST(SecureStoreWithoutService, EveryCommandFailsQuicklyAndTheProbeRetries) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  Child peer({SECURE_STORE_PEER, "no-service"}, bus.session_env());
  auto line = [&] { return peer.read_line(std::chrono::seconds(15)).value_or("<nothing>"); };
  const std::string no_access = "ERR Couldn't access platform secure storage: ";
  EXPECT_EQ(line(), "supported false");
  EXPECT_EQ(line(), "supported false");
  for (const char* command : {"get ", "set ", "delete ", "cond "}) {
    std::string answer = line();
    EXPECT_EQ(answer.rfind(command + no_access, 0), 0u) << answer;
  }
  // Once a Secret Service appears, the next probe finds it.
  EXPECT_EQ(line(), "supported true");
  EXPECT_EQ(line(), "set null");
  // Locked: a failure rather than absence; the probe's true is remembered.
  EXPECT_EQ(line(), "get " + no_access + "The secret item is locked");
  // A write into the locked collection is refused without waiting for the user.
  EXPECT_EQ(line(), "set " + no_access + "The default secret collection is locked");
  EXPECT_EQ(line(), "supported true");
  EXPECT_EQ(peer.wait(std::chrono::seconds(10)), 0);
}

TEST_F(SecureStoreTest, AnotherInstanceHoldingTheLockDelaysChangesButNotReads) {
  std::string key = unique_key("contend");
  ASSERT_EQ(set(key, "before"), "null");
  auto guard = services::lock_secure_store_mutation(app);
  ASSERT_TRUE(guard);

  Child peer({SECURE_STORE_PEER, "contend", data.path().string(), key, "after"});
  EXPECT_EQ(peer.read_line(std::chrono::seconds(10)), "get " + json_text("before"));
  // The peer's set waits for our lock...
  EXPECT_EQ(peer.read_line(std::chrono::milliseconds(500)), std::nullopt);
  EXPECT_EQ(get(key), json_text("before"));
  services::unlock_secure_store_mutation(std::move(*guard));
  // ...and completes once it is released.
  EXPECT_EQ(peer.read_line(std::chrono::seconds(10)), "set null");
  EXPECT_EQ(peer.read_line(std::chrono::seconds(10)), "after " + json_text("after"));
  EXPECT_EQ(peer.wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(get(key), json_text("after"));
  EXPECT_EQ(del(key), "null");
}

// Whether the thread has gone to sleep in the kernel, as a thread does that
// waits for a lock; false once it has ended.
bool thread_sleeps(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The state follows the name, which is in parentheses and may hold spaces.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

TEST_F(SecureStoreTest, WaitingThreadsOfOneProcessTakeTurns) {
  auto guard = services::lock_secure_store_mutation(app);
  ASSERT_TRUE(guard);
  std::atomic<bool> second_has_it{false};
  std::atomic<pid_t> second_tid{0};
  std::thread second([&] {
    second_tid = static_cast<pid_t>(syscall(SYS_gettid));
    auto g = services::lock_secure_store_mutation(app);
    second_has_it = g.ok();
  });
  // The second thread does nothing but take the lock: once it sleeps, it waits for it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto settled = [&] { return second_has_it || (second_tid != 0 && thread_sleeps(second_tid)); };
  while (!settled() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(second_has_it);
  EXPECT_TRUE(thread_sleeps(second_tid)) << "the second thread never waited";
  services::unlock_secure_store_mutation(std::move(*guard));
  second.join();
  EXPECT_TRUE(second_has_it);
}

// Two instances take turns on one key: each stores a value of its own and
// then deletes it only if it is still there. A conditional delete must never
// remove the other instance's value; that would show as the other instance
// finding its value gone with no set of ours that could have replaced it.
// The instances share a keyring of their own, kept in memory: the rounds
// test the lock between instances, not the keyring's file, and they neither
// wait for nor hold up the test cases on the shared keyring.
TEST_F(SecureStoreTest, ConditionalDeletesOfTwoInstancesNeverRemoveTheOthersValue) {
  constexpr int kRounds = 500;
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready()) << keyring.alias();
  std::string key = unique_key("rounds");
  Child a({SECURE_STORE_PEER, "rounds", data.path().string(), key, "a", std::to_string(kRounds)}, keyring.env());
  Child b({SECURE_STORE_PEER, "rounds", data.path().string(), key, "b", std::to_string(kRounds)}, keyring.env());

  struct Round {
    long long set_start, set_end, del_end;
    std::string set, del;
  };
  auto collect = [&](Child& child) {
    std::vector<Round> rounds;
    for (int r = 0; r < kRounds; ++r) {
      auto line = child.read_line(std::chrono::seconds(60));
      if (!line) break;
      std::istringstream in(*line);
      int index = 0;
      Round round;
      in >> index >> round.set_start >> round.set_end >> round.del_end >> round.set >> round.del;
      rounds.push_back(round);
    }
    return rounds;
  };
  std::vector<Round> ra, rb;
  std::thread reader([&] { rb = collect(b); });
  ra = collect(a);
  reader.join();
  ASSERT_EQ(ra.size(), static_cast<std::size_t>(kRounds));
  ASSERT_EQ(rb.size(), static_cast<std::size_t>(kRounds));

  auto check = [](const std::vector<Round>& mine, const std::vector<Round>& other, const char* who) {
    int lost = 0;
    for (const auto& r : mine) {
      ASSERT_EQ(r.set, "null");
      ASSERT_TRUE(r.del == "true" || r.del == "false") << r.del;
      if (r.del == "true") continue;
      // Only a set of the other instance that overlaps the window from our
      // set to our delete can have replaced our value.
      bool explained = false;
      for (const auto& o : other) {
        if (o.set_start < r.del_end && o.set_end > r.set_start) explained = true;
      }
      if (!explained) ++lost;
    }
    EXPECT_EQ(lost, 0) << who << " lost values that no set of the other instance replaced";
  };
  check(ra, rb, "a");
  check(rb, ra, "b");
  EXPECT_EQ(a.wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(b.wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace tavrin
