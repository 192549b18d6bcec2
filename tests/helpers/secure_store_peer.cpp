// A second instance of the secure store for the tests: runs the commands
// through the real dispatcher in a process of its own and reports each answer
// on stdout, one line per step.
//
//   secure_store_peer contend <data-dir> <key> <value>
//   secure_store_peer rounds <data-dir> <key> <tag> <count>
//   secure_store_peer no-service

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/core/json.h"
#include "support/fake_app.h"

using tavrin::testing::FakeApp;

namespace {

std::string answer_text(const tavrin::testing::JsonAnswer& answer) {
  return answer ? answer.value() : "ERR " + answer.error().message;
}

std::string key_payload(const std::string& key) { return tavrin::to_json_text(tavrin::Json{{"key", key}}); }
std::string set_payload(const std::string& key, const std::string& value) {
  return tavrin::to_json_text(tavrin::Json{{"key", key}, {"value", value}});
}
std::string cond_payload(const std::string& key, const std::string& value) {
  return tavrin::to_json_text(tavrin::Json{{"key", key}, {"expectedValue", value}});
}

long long monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void say(const std::string& line) { std::cout << line << std::endl; }

// Answers the get at once, then sets (waiting for the lock while the test
// holds it), then reads the value back.
int contend(FakeApp& app, const std::string& key, const std::string& value) {
  say("get " + answer_text(app.invoke("tauri_secure_store_get", key_payload(key))));
  say("set " + answer_text(app.invoke("tauri_secure_store_set", set_payload(key, value), nullptr,
                                      std::chrono::seconds(60))));
  say("after " + answer_text(app.invoke("tauri_secure_store_get", key_payload(key))));
  return 0;
}

// Each round stores a value of its own and deletes it only if it is still
// there. Every step is reported with the monotonic times around it.
int rounds(FakeApp& app, const std::string& key, const std::string& tag, int count) {
  for (int r = 0; r < count; ++r) {
    std::string value = tag + "-" + std::to_string(r);
    long long t0 = monotonic_us();
    std::string set = answer_text(app.invoke("tauri_secure_store_set", set_payload(key, value)));
    long long t1 = monotonic_us();
    std::string del = answer_text(app.invoke("tauri_secure_store_delete_if_value_matches", cond_payload(key, value)));
    long long t2 = monotonic_us();
    say(std::to_string(r) + " " + std::to_string(t0) + " " + std::to_string(t1) + " " + std::to_string(t2) + " " +
        set + " " + del);
  }
  return 0;
}

// Runs on a session bus without a Secret Service, then starts one on it.
int no_service(FakeApp& app) {
  const std::string key = "peer-no-service";
  for (int i = 0; i < 2; ++i) say("supported " + answer_text(app.invoke("tauri_secure_store_supported", "{}")));
  say("get " + answer_text(app.invoke("tauri_secure_store_get", key_payload(key))));
  say("set " + answer_text(app.invoke("tauri_secure_store_set", set_payload(key, "v"))));
  say("delete " + answer_text(app.invoke("tauri_secure_store_delete", key_payload(key))));
  say("cond " + answer_text(app.invoke("tauri_secure_store_delete_if_value_matches", cond_payload(key, "v"))));

  // A keyring of this process's own (HOME and XDG folders are private to it).
  if (std::system("printf 'peer-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 && "
                  "gdbus wait --session --timeout 10 org.freedesktop.secrets") != 0) {
    say("keyring-failed");
    return 1;
  }
  say("supported " + answer_text(app.invoke("tauri_secure_store_supported", "{}")));
  say("set " + answer_text(app.invoke("tauri_secure_store_set", set_payload(key, "v"))));

  // A locked collection must fail, not read as absent; the probe's
  // remembered true needs no store at all.
  if (std::system("timeout 10 gdbus call --session --dest org.freedesktop.secrets --object-path "
                  "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                  "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null") != 0) {
    say("lock-failed");
    return 1;
  }
  say("get " + answer_text(app.invoke("tauri_secure_store_get", key_payload(key))));
  say("set " + answer_text(app.invoke("tauri_secure_store_set", set_payload(key, "w"))));
  say("supported " + answer_text(app.invoke("tauri_secure_store_supported", "{}")));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  FakeApp app;
  if (mode == "no-service") {
    if (const char* data = std::getenv("XDG_DATA_HOME")) app.data_dir = std::filesystem::path(data) / "com.tavrin.docs";
    return no_service(app);
  }
  if (argc < 3) return 2;
  app.data_dir = std::filesystem::path(argv[2]);
  if (mode == "contend" && argc == 5) return contend(app, argv[3], argv[4]);
  if (mode == "rounds" && argc == 6) return rounds(app, argv[3], argv[4], std::atoi(argv[5]));
  return 2;
}
