#pragma once
// The secure store: short secret texts of the web client, one entry per key,
// in the user's secret store. Changes are serialised within the process by a
// mutex and between running instances by a lock on secure-store-mutation.lock.

#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/desktop/app.h"
#include "platform/fs_lock/fs_lock.h"
#include "platform/secret_store/secret_store.h"

namespace tavrin::services {

inline constexpr std::string_view kSecureStoreService = "com.tavrin.docs.secure-storage";
inline constexpr std::string_view kSecureStoreLockFileName = "secure-store-mutation.lock";
inline constexpr std::size_t kMaxKeyBytes = 513;
inline constexpr std::size_t kMaxValueUtf16Bytes = 2560;
inline constexpr std::string_view kNoMatchingEntry = "No matching entry found in secure storage";

// Proof that a change may proceed: the held process-wide mutex and the lock
// file locked exclusively. Released in the order file range, mutex, file.
class SecureStoreMutationGuard {
 public:
  SecureStoreMutationGuard(fs_lock::LockFile lock_file, std::unique_lock<std::mutex> mutex_hold)
      : lock_file_(std::move(lock_file)), mutex_hold_(std::move(mutex_hold)) {}
  SecureStoreMutationGuard(SecureStoreMutationGuard&&) = default;
  SecureStoreMutationGuard& operator=(SecureStoreMutationGuard&&) = delete;
  ~SecureStoreMutationGuard() { release(); }

 private:
  friend void unlock_secure_store_mutation(SecureStoreMutationGuard&& guard);
  void release();

  fs_lock::LockFile lock_file_;
  std::unique_lock<std::mutex> mutex_hold_;
};

Result<SecureStoreMutationGuard> lock_secure_store_mutation(const desktop::AppHandle& app);
void unlock_secure_store_mutation(SecureStoreMutationGuard&& guard);

// An entry prepared for a key; the store is not called. Fails with the limit
// text when the key is too long.
struct SecureStoreEntry {
  secret_store::ItemAddress address;
};
Result<SecureStoreEntry> secure_store_entry(std::string_view key);

// The three operations on an entry. Absence is not a failure of read and delete.
Result<bool> read_secure_store_value(const SecureStoreEntry& entry, secret_store::SecretText& out);
// Write value followed by read value, sharing the store's search between the two.
secret_store::WriteResult write_and_read_back_secure_store_value(const SecureStoreEntry& entry, std::string_view value,
                                                                 secret_store::SecretText& back);
Result<bool> delete_secure_store_value(const SecureStoreEntry& entry);

// Whether a test entry can be written, read back equal and deleted. Once true,
// remembered for the life of the process; false is computed afresh each time.
bool probe_secure_store();

// The number of UTF-16 code units of valid UTF-8 text.
std::size_t utf16_length(std::string_view text);

}  // namespace tavrin::services
