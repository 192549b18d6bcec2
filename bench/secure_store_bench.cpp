// Secure-store round trips against bare libsecret calls on the same keyring,
// and the mutation lock's share of a set. Run inside tools/with-session.sh:
//   bash tools/with-session.sh ./build/bench/secure_store_bench [rounds]

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/json.h"
#include "services/secure_store/secure_store.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the bodies in turn, `rounds` times, so that a keyring that slows down
// or speeds up during the run affects them all alike; answers the median of
// each, in microseconds.
std::vector<double> interleaved_medians_us(int rounds, const std::vector<std::function<void()>>& bodies) {
  // One sample list per body, in the same order as `bodies`, so the medians come back index for
  // index with the list the caller passed.
  std::vector<std::vector<double>> samples(bodies.size());
  for (int i = 0; i < rounds; ++i) {
    // Within a round the bodies always run in list order, so each round times every body exactly
    // once and a drift in the keyring spreads over all of them.
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      auto start = Clock::now();
      bodies[b]();
      samples[b].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  std::vector<double> medians;
  for (auto& s : samples) {
    std::sort(s.begin(), s.end());
    // With an even count this takes the upper of the two middle samples: for 60 rounds it is index
    // 30, the 31st smallest.
    medians.push_back(s[s.size() / 2]);
  }
  return medians;
}

const SecretSchema* bare_schema() {
  // Built once on first call. The entry with a null name ends the attribute list.
  // SECRET_SCHEMA_DONT_MATCH_NAME lets items match by their attributes alone, whatever schema name
  // they were stored under.
  static const SecretSchema schema = {
      "com.tavrin.docs.secure-storage.bench",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Exits the whole process on the first failure, so the keyring cleanup at the end of main is
// skipped when any step fails.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "secure_store_bench: %s failed (is a Secret Service running?)\n", what);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // At least 5 rounds: a non-numeric argument reads as 0 and becomes 5.
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  // 17 bytes of prefix, 600 of 'r' and 2 of suffix make a 619-byte value, the size printed later.
  const std::string value = "{\"refreshToken\":\"" + std::string(600, 'r') + "\"}";

  tavrin::testing::TempDir data;
  tavrin::testing::FakeApp app;
  app.data_dir = data.path();

  const std::string bare_key = "bench-bare";
  // Used as both the item's label and its "target" attribute, so lookup and clear find it by that
  // attribute.
  const std::string bare_target = bare_key + ".com.tavrin.docs.secure-storage";
  auto bare_store = [&] {
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(bare_schema(), SECRET_COLLECTION_DEFAULT, bare_target.c_str(),
                                             value.c_str(), nullptr, &error, "service",
                                             "com.tavrin.docs.secure-storage", "username", bare_key.c_str(),
                                             "target", bare_target.c_str(), nullptr);
    // The error is freed before `check`, since only the returned flag decides success.
    if (error != nullptr) g_error_free(error);
    check(ok, "bare store");
  };
  auto bare_lookup = [&] {
    GError* error = nullptr;
    // Looks up by service and target only; the username attribute is not needed to find the item.
    gchar* found = secret_password_lookup_sync(bare_schema(), nullptr, &error, "service",
                                               "com.tavrin.docs.secure-storage", "target", bare_target.c_str(),
                                               nullptr);
    if (error != nullptr) g_error_free(error);
    check(found != nullptr, "bare lookup");
    // Reached only when `found` is non-null, because `check` exits otherwise.
    secret_password_free(found);
  };

  const std::string key = "bench-ours";
  // Both payloads are serialized once, outside the timed bodies.
  const std::string set_payload = tavrin::to_json_text(tavrin::Json{{"key", key}, {"value", value}});
  const std::string get_payload = tavrin::to_json_text(tavrin::Json{{"key", key}});
  auto ours_set = [&] { check(app.invoke("tauri_secure_store_set", set_payload).ok(), "set command"); };
  auto ours_get = [&] { check(app.invoke("tauri_secure_store_get", get_payload).ok(), "get command"); };

  // The set's work without the lock: write and read back.
  auto entry = tavrin::services::secure_store_entry(key);
  check(entry.ok(), "entry");
  // The same write and read-back a set does, for the same key, so its time minus the set's shows
  // what the lock and command layer add.
  auto unlocked_set = [&] {
    tavrin::secret_store::SecretText back;
    auto [written, read] = tavrin::services::write_and_read_back_secure_store_value(*entry, value, back);
    check(written.ok(), "write");
    check(read.ok() && read.value(), "read back");
  };
  auto lock_only = [&] {
    // Times just taking and releasing the mutation lock; the guard is moved into the unlock call.
    auto guard = tavrin::services::lock_secure_store_mutation(app);
    check(guard.ok(), "lock");
    tavrin::services::unlock_secure_store_mutation(std::move(*guard));
  };

  // Warm up: service, session and the items exist before timing.
  bare_store();
  ours_set();

  auto medians = interleaved_medians_us(rounds, {bare_store, bare_lookup, ours_set, ours_get, unlocked_set, lock_only});
  // The indices follow the order of the body list above.
  double t_bare_store = medians[0], t_bare_lookup = medians[1], t_set = medians[2], t_get = medians[3];
  double t_unlocked_set = medians[4], t_lock = medians[5];

  std::printf("rounds %d, value of %zu bytes (medians)\n", rounds, value.size());
  std::printf("bare libsecret store          %10.1f us\n", t_bare_store);
  std::printf("bare libsecret lookup         %10.1f us\n", t_bare_lookup);
  std::printf("tauri_secure_store_get        %10.1f us  (%.2fx bare lookup)\n", t_get, t_get / t_bare_lookup);
  std::printf("set without the lock          %10.1f us\n", t_unlocked_set);
  // For example a 30 us lock against a 600 us set prints 5 %.
  std::printf("lock and unlock alone         %10.1f us  (%.2f %% of a set; target at most 20 %%)\n", t_lock,
              100.0 * t_lock / t_set);
  // The set writes and reads the value back, so its baseline is a bare
  // store followed by a bare lookup.
  std::printf("tauri_secure_store_set        %10.1f us: %.2fx bare store + lookup (target <= 1.2x)\n", t_set,
              t_set / (t_bare_store + t_bare_lookup));

  // Leave nothing behind in the keyring.
  (void)tavrin::services::delete_secure_store_value(*entry);
  GError* error = nullptr;
  // Clears the bare item by the same attributes the lookup uses; any error is freed and otherwise
  // ignored.
  secret_password_clear_sync(bare_schema(), nullptr, &error, "service", "com.tavrin.docs.secure-storage", "target",
                             bare_target.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  // Returns 0 whatever the ratios; the targets are only printed.
  return 0;
}
