// The secure store when what it waits on does not answer: a Secret Service
// that owns its name on the bus and then stays silent, and a mutation lock
// that another process keeps. Each costs the windows one bounded wait, after
// which the store's commands answer at once and the rest of the program never
// stopped answering.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "support/app_driver.h"
#include "support/private_bus.h"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The store's own limit on one wait; a call that answers well below it did
// not wait for the silent party again.
constexpr double kStoreLimitSeconds = 5.0;
// Far below the 50 s that one call cost when the waits were GLib's defaults,
// with room for a loaded machine.
constexpr double kFirstCallBoundSeconds = 20.0;

// The silent Secret Service on that bus, in one of its modes; it ends when
// its standard input closes.
class SilentService {
 public:
  SilentService(const PrivateBus& bus, const std::string& mode) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
      execl(SILENT_SECRET_SERVICE, SILENT_SECRET_SERVICE, mode.c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    // It says "ready" once it owns the name.
    pollfd p{out[0], POLLIN, 0};
    char line[16] = {};
    if (poll(&p, 1, 60000) == 1 && read(out[0], line, sizeof line - 1) > 0) ready_ = std::string(line) == "ready\n";
    close(out[0]);
  }
  ~SilentService() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool ready_ = false;
};

struct Timed {
  Json answer;
  double seconds;
};

Timed timed(AppDriver& app, const std::string& command, const Json& args = Json::object()) {
  const auto start = Clock::now();
  Json answer = app.invoke("main", command, args);
  return {answer, std::chrono::duration<double>(Clock::now() - start).count()};
}

std::string error_of(const Timed& call) {
  return call.answer.contains("error") ? call.answer["error"].get<std::string>() : "<answered " + call.answer.dump() + ">";
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

const Json kKey = {{"key", "stalled"}};
const Json kSet = {{"key", "stalled"}, {"value", "v"}};
const Json kCond = {{"key", "stalled"}, {"expectedValue", "v"}};

AppDriver::Options on_bus(const PrivateBus& bus) {
  AppDriver::Options options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  return options;
}

// Answers of the program's other commands do not wait for the store.
void expect_other_commands_answer(AppDriver& app) {
  const auto config = timed(app, "tauri_get_desktop_config");
  EXPECT_TRUE(config.answer.contains("ok")) << config.answer.dump();
  EXPECT_LT(config.seconds, kStoreLimitSeconds);
}

TEST(SecureStoreStall, ASilentServiceCostsOneBoundedWaitThenEveryCallAnswersAtOnce) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  SilentService service(bus, "silent");
  ASSERT_TRUE(service.ready());
  TempDir home;
  AppDriver app(home.path(), on_bus(bus));
  app.wait_loaded("main");

  const std::string no_access = "Couldn't access platform secure storage: Timeout was reached";
  const auto first = timed(app, "tauri_secure_store_supported");
  EXPECT_EQ(first.answer, Json({{"ok", false}}));
  EXPECT_LT(first.seconds, kFirstCallBoundSeconds);
  std::printf("first call: %.2f s\n", first.seconds);
  expect_other_commands_answer(app);

  const std::vector<std::pair<std::string, Json>> calls = {{"tauri_secure_store_get", kKey},
                                                           {"tauri_secure_store_set", kSet},
                                                           {"tauri_secure_store_delete", kKey},
                                                           {"tauri_secure_store_delete_if_value_matches", kCond}};
  for (const auto& [command, args] : calls) {
    const auto call = timed(app, command, args);
    EXPECT_TRUE(starts_with(error_of(call), no_access)) << command << ": " << error_of(call);
    EXPECT_LT(call.seconds, kStoreLimitSeconds) << command;
    std::printf("%s: %.2f s\n", command.c_str(), call.seconds);
  }
  const auto info = timed(app, "tauri_get_desktop_runtime_info");
  EXPECT_EQ(info.answer["ok"]["secureStoreSupported"], false) << info.answer.dump();
  EXPECT_LT(info.seconds, kStoreLimitSeconds);
  std::printf("tauri_get_desktop_runtime_info: %.2f s\n", info.seconds);
  expect_other_commands_answer(app);
}

// A service that opens a session and then stops answering: the first change
// waits once, and the failure is the service's, not a missing store.
TEST(SecureStoreStall, AServiceSilentAfterItsSessionCostsOneBoundedWait) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  SilentService service(bus, "session");
  ASSERT_TRUE(service.ready());
  TempDir home;
  AppDriver app(home.path(), on_bus(bus));
  app.wait_loaded("main");

  const std::string failure = "Platform secure storage failure: Timeout was reached";
  const auto first = timed(app, "tauri_secure_store_set", kSet);
  EXPECT_TRUE(starts_with(error_of(first), failure)) << error_of(first);
  EXPECT_LT(first.seconds, kFirstCallBoundSeconds);
  std::printf("first set: %.2f s\n", first.seconds);
  expect_other_commands_answer(app);

  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{{"tauri_secure_store_get", kKey},
                                                                              {"tauri_secure_store_set", kSet}}) {
    const auto call = timed(app, command, args);
    EXPECT_TRUE(starts_with(error_of(call), failure)) << command << ": " << error_of(call);
    EXPECT_LT(call.seconds, kStoreLimitSeconds) << command;
    std::printf("%s: %.2f s\n", command.c_str(), call.seconds);
  }
}

// Another process keeps the lock between instances: a change waits a bounded
// time and fails with the lock's text, the next one fails at once, reads go
// on, and once the lock is free changes proceed again at once.
TEST(SecureStoreStall, ALockKeptByAnotherProcessCostsOneBoundedWait) {
  TempDir home;
  AppDriver app(home.path());
  app.wait_loaded("main");
  ASSERT_EQ(app.invoke("main", "tauri_secure_store_set", {{"key", "held"}, {"value", "before"}}), Json({{"ok", nullptr}}));

  const auto lock_path = app.data_dir() / "secure-store-mutation.lock";
  ASSERT_TRUE(std::filesystem::exists(lock_path));
  const int fd = open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0);

  const std::string held = "Secure-store mutation lock is held by another process";
  const auto first = timed(app, "tauri_secure_store_set", {{"key", "held"}, {"value", "after"}});
  EXPECT_TRUE(starts_with(error_of(first), held)) << error_of(first);
  EXPECT_LT(first.seconds, kFirstCallBoundSeconds);
  std::printf("first set: %.2f s\n", first.seconds);
  for (const auto& [command, args] :
       std::vector<std::pair<std::string, Json>>{{"tauri_secure_store_delete", {{"key", "held"}}},
                                                 {"tauri_secure_store_set", {{"key", "held"}, {"value", "after"}}}}) {
    const auto call = timed(app, command, args);
    EXPECT_TRUE(starts_with(error_of(call), held)) << command << ": " << error_of(call);
    EXPECT_LT(call.seconds, kStoreLimitSeconds) << command;
    std::printf("%s: %.2f s\n", command.c_str(), call.seconds);
  }
  const auto read = timed(app, "tauri_secure_store_get", {{"key", "held"}});
  EXPECT_EQ(read.answer, Json({{"ok", "before"}}));
  EXPECT_LT(read.seconds, kStoreLimitSeconds);
  expect_other_commands_answer(app);

  close(fd);
  const auto after = timed(app, "tauri_secure_store_set", {{"key", "held"}, {"value", "after"}});
  EXPECT_EQ(after.answer, Json({{"ok", nullptr}}));
  EXPECT_LT(after.seconds, kStoreLimitSeconds);
  EXPECT_EQ(app.invoke("main", "tauri_secure_store_get", {{"key", "held"}}), Json({{"ok", "after"}}));
  EXPECT_EQ(app.invoke("main", "tauri_secure_store_delete", {{"key", "held"}}), Json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace tavrin::testing
