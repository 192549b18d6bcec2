#include "services/secure_store/secure_store.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/core/utf8.h"
#include "services/commands/commands.h"
#include "diagnostics/native_log.h"

namespace tavrin::services {
namespace {

using secret_store::SecretText;

// Created with the program; every change takes it before the lock file.
std::mutex secure_store_mutation_mutex;

// How long a change waits while another process holds the lock file. Another
// instance's change is a few calls to the store, each bounded by the store's
// 5 s limit, and a store that hangs costs one such call before it is given up
// on; so this covers that instance running into the limit once.
constexpr std::chrono::milliseconds kLockWaitLimit{6000};
// After a wait ran out, the holder is likely to keep the lock: for a while,
// changes wait only as long as a working instance's change takes, so that
// they answer at once instead of freezing the windows for the whole wait.
constexpr std::chrono::seconds kLockHeldCoolDown{30};
constexpr std::chrono::milliseconds kLockWaitWhileHeld{250};
// Guarded by the process-wide mutex.
std::chrono::steady_clock::time_point lock_held_until;

// Set once, to true, by the first successful probe.
std::atomic<bool> probe_result{false};

Error limit_failure(std::string_view attribute, std::size_t limit) {
  return make_error("Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
                    std::to_string(limit) + " chars");
}

void log_failure(const desktop::AppHandle& app, std::string message, std::string detail) {
  diagnostics::append_native_log(app, "error", "secure-store", std::move(message), std::move(detail));
}

// The value's JSON string literal, built in one buffer reserved up front so
// that no reallocation leaves a copy of the secret behind.
void append_json_literal(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size() * 6 + 2);
  append_json_string(out, text);
}

// Copies a text argument into secret storage and wipes the extracted copy.
Result<void> take_secret_arg(const Args& args, std::string_view key, SecretText& out) {
  args.wipe_payload_on_destroy();
  auto value = args.text(key);
  if (!value) return std::move(value).error();
  out.storage().assign(value.value());
  secret_store::wipe(value.value());
  return {};
}

Answer secure_store_get(CommandCall& call) {
  auto key = TAVRIN_TRY(call.args.text("key"));
  auto entry = TAVRIN_TRY(secure_store_entry(key));
  SecretText value;
  auto read = read_secure_store_value(entry, value);
  if (!read) {
    log_failure(call.app, "Failed to read secure-store key " + key, read.error().message);
    return std::move(read).error();
  }
  if (!read.value()) return answer_null();
  std::string literal;
  append_json_literal(value.view(), literal);
  return literal;
}

Answer secure_store_set(CommandCall& call) {
  auto key = TAVRIN_TRY(call.args.text("key"));
  SecretText value;
  TAVRIN_TRY_VOID(take_secret_arg(call.args, "value", value));

  auto guard = TAVRIN_TRY(lock_secure_store_mutation(call.app));
  // The answer is decided while the guard is held; the guard is released on
  // the way out, after the entry, before the answer leaves.
  Answer answer = [&]() -> Answer {
    auto entry = TAVRIN_TRY(secure_store_entry(key));
    SecretText stored;
    auto [written, read] = write_and_read_back_secure_store_value(entry, value.view(), stored);
    if (!written) {
      log_failure(call.app, "Failed to write secure-store key " + key, written.error().message);
      return std::move(written).error();
    }
    if (!read || !read.value()) {
      std::string cause = read ? std::string(kNoMatchingEntry) : read.error().message;
      std::string text = "Secure-store write for " + key + " reported success but the entry is unreadable (" + cause +
                         "). Most often this means the app signature changed since the entry was created \u2014 "
                         "common with ad-hoc-signed local builds.";
      log_failure(call.app, "Secure-store post-write read failed for " + key, text);
      return make_error(std::move(text));
    }
    if (stored.view() != value.view()) {
      std::string text = "Secure-store write for " + key +
                         " round-tripped a different value \u2014 the OS keychain accepted the write but cannot "
                         "return it back. If this is an ad-hoc-signed build, try a signed bundle or use a "
                         "per-session secret instead.";
      log_failure(call.app, "Secure-store round-trip mismatch for " + key, text);
      return make_error(std::move(text));
    }
    return answer_null();
  }();
  unlock_secure_store_mutation(std::move(guard));
  return answer;
}

Answer secure_store_delete(CommandCall& call) {
  auto key = TAVRIN_TRY(call.args.text("key"));
  auto guard = TAVRIN_TRY(lock_secure_store_mutation(call.app));
  Answer answer = [&]() -> Answer {
    auto entry = TAVRIN_TRY(secure_store_entry(key));
    auto deleted = delete_secure_store_value(entry);
    if (!deleted) {
      log_failure(call.app, "Failed to delete secure-store key " + key, deleted.error().message);
      return std::move(deleted).error();
    }
    return answer_null();
  }();
  unlock_secure_store_mutation(std::move(guard));
  return answer;
}

Answer secure_store_delete_if_value_matches(CommandCall& call) {
  auto key = TAVRIN_TRY(call.args.text("key"));
  SecretText expected;
  TAVRIN_TRY_VOID(take_secret_arg(call.args, "expectedValue", expected));

  auto guard = TAVRIN_TRY(lock_secure_store_mutation(call.app));
  Answer answer = [&]() -> Answer {
    auto entry = TAVRIN_TRY(secure_store_entry(key));
    SecretText stored;
    auto read = read_secure_store_value(entry, stored);
    if (!read) {
      log_failure(call.app, "Failed to compare secure-store key " + key + " before deletion", read.error().message);
      return std::move(read).error();
    }
    if (!read.value() || stored.view() != expected.view()) return answer_bool(false);
    auto deleted = delete_secure_store_value(entry);
    if (!deleted) {
      log_failure(call.app, "Failed to conditionally delete secure-store key " + key, deleted.error().message);
      return std::move(deleted).error();
    }
    return answer_bool(deleted.value());
  }();
  unlock_secure_store_mutation(std::move(guard));
  return answer;
}

}  // namespace

void SecureStoreMutationGuard::release() {
  if (!mutex_hold_.owns_lock() && !lock_file_.is_open()) return;
  lock_file_.unlock();
  if (mutex_hold_.owns_lock()) mutex_hold_.unlock();
  lock_file_.close();
}

Result<SecureStoreMutationGuard> lock_secure_store_mutation(const desktop::AppHandle& app) {
  std::unique_lock<std::mutex> hold(secure_store_mutation_mutex, std::defer_lock);
  try {
    hold.lock();
  } catch (const std::system_error&) {
    return make_error("Secure-store mutation lock is unavailable.");
  }
  // Every early return below releases the mutex through `hold`.
  auto dir = TAVRIN_TRY(app.app_data_dir());
  std::filesystem::path lock_path = dir / kSecureStoreLockFileName;
  std::error_code ec;
  std::filesystem::create_directories(lock_path.parent_path(), ec);
  if (ec) return Error::os(ec.value());
  auto lock_file = TAVRIN_TRY(fs_lock::LockFile::open(lock_path));
  const auto now = std::chrono::steady_clock::now();
  const auto limit = now < lock_held_until ? kLockWaitWhileHeld : kLockWaitLimit;
  // On failure the file closes here, then the mutex is released.
  const bool locked = TAVRIN_TRY(lock_file.lock_exclusive(limit));
  if (!locked) {
    if (limit == kLockWaitLimit) lock_held_until = std::chrono::steady_clock::now() + kLockHeldCoolDown;
    return make_error("Secure-store mutation lock is held by another process.");
  }
  lock_held_until = {};
  return SecureStoreMutationGuard(std::move(lock_file), std::move(hold));
}

void unlock_secure_store_mutation(SecureStoreMutationGuard&& guard) { guard.release(); }

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = utf8::decode(text, pos);
    units += c >= 0x10000 ? 2 : 1;
  }
  return units;
}

Result<SecureStoreEntry> secure_store_entry(std::string_view key) {
  if (key.size() > kMaxKeyBytes) return limit_failure("user", kMaxKeyBytes);
  // The store's attributes are NUL-terminated UTF-8: a key with a NUL would be
  // cut short and share its entry with another key.
  if (key.find('\0') != std::string_view::npos || !utf8::is_valid(key)) {
    return make_error("Attribute 'user' holds a character that platform secure storage cannot keep");
  }
  std::string target = std::string(key) + "." + std::string(kSecureStoreService);
  return SecureStoreEntry{{std::string(kSecureStoreService), std::string(key), std::move(target)}};
}

secret_store::WriteResult write_and_read_back_secure_store_value(const SecureStoreEntry& entry, std::string_view value,
                                                                 SecretText& back) {
  if (utf16_length(value) * 2 > kMaxValueUtf16Bytes) {
    return {limit_failure("password encoded as UTF-16", kMaxValueUtf16Bytes)};
  }
  return secret_store::write_secret_and_read_back(entry.address, value, back);
}

Result<bool> read_secure_store_value(const SecureStoreEntry& entry, SecretText& out) {
  return secret_store::read_secret(entry.address, out);
}

Result<bool> delete_secure_store_value(const SecureStoreEntry& entry) {
  return secret_store::delete_secret(entry.address);
}

bool probe_secure_store() {
  if (probe_result.load()) return true;
  std::string key = "tavrin-secure-store-probe-" + std::to_string(diagnostics::unix_time_ms());
  std::string value = "probe-" + std::to_string(diagnostics::unix_time_ms());
  auto entry = secure_store_entry(key);
  if (!entry) return false;
  SecretText stored;
  auto [written, read] = write_and_read_back_secure_store_value(*entry, value, stored);
  if (!written) return false;
  bool supported = read && read.value() && stored.view() == value;
  (void)delete_secure_store_value(*entry);
  if (supported) probe_result.store(true);
  return supported;
}

void add_secure_store_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_secure_store_supported", RunsOn::ui,
                  [](CommandCall&) -> Answer { return answer_bool(probe_secure_store()); }});
  rows.push_back({"tauri_secure_store_get", RunsOn::ui, secure_store_get});
  rows.push_back({"tauri_secure_store_set", RunsOn::ui, secure_store_set});
  rows.push_back({"tauri_secure_store_delete", RunsOn::ui, secure_store_delete});
  rows.push_back({"tauri_secure_store_delete_if_value_matches", RunsOn::ui, secure_store_delete_if_value_matches});
}

}  // namespace tavrin::services
