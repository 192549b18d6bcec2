#pragma once
// The user's secret store (the Secret Service on the session bus). One item
// per entry, written to the default collection and found, wherever it is, by
// its service and target attributes. Every call is bounded in time and never waits for a prompt: a
// store that would need the user (locked, no default collection) is a failure.

#include <string>
#include <string_view>
#include <utility>

#include "platform/core/result.h"

namespace tavrin::secret_store {

// Overwrites the whole storage of the text with zeros and empties it.
void wipe(std::string& text);

// A text that holds a secret. Its storage is wiped before it is freed, so it
// can be neither copied nor moved (a move would leave a copy of a short text
// behind in the source).
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : text_(text) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(text_); }

  std::string_view view() const { return text_; }
  // For filling in place (e.g. reading into it).
  std::string& storage() { return text_; }

 private:
  std::string text_;
};

// How one entry is stored and found.
struct ItemAddress {
  std::string service;   // attribute "service"
  std::string username;  // attribute "username"
  std::string target;    // attribute "target", and the item's label
};

// Failure texts. The slot of each holds the cause.
inline constexpr std::string_view kNoAccessPrefix = "Couldn't access platform secure storage: ";
inline constexpr std::string_view kPlatformFailurePrefix = "Platform secure storage failure: ";
inline constexpr std::string_view kNotUtf8 = "Data is not UTF-8 encoded";

// A write and its read-back: what a lookup finds right after the write
// (false: nothing). The read-back is meaningful only when the write succeeded.
struct WriteResult {
  Result<void> written;
  Result<bool> read_back = false;
};

// Stores the value as the item's secret (UTF-8 text), replacing the value of
// an existing item with the same service and target; then reads the value
// back into `back` as read_secret finds it, in one search for both.
WriteResult write_secret_and_read_back(const ItemAddress& address, std::string_view value, SecretText& back);

// Reads the item's value into `out`; false when no item has this service and
// target. When several do (written by other programs), the newest one counts.
Result<bool> read_secret(const ItemAddress& address, SecretText& out);

// Removes every item with this service and target; false when there was none.
Result<bool> delete_secret(const ItemAddress& address);

}  // namespace tavrin::secret_store
