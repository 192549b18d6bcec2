#pragma once
// One error type for the whole program: an English text meant for the client,
// built once where the failure happens. Results carry either a value or it.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

struct _GError;

namespace tavrin {

struct Error {
  std::string message;

  // The text the client sees for a failed system call: the system's message
  // followed by " (os error N)".
  static Error os(int errnum);
  // Same, for a GError; the error is freed.
  static Error from_gerror(::_GError* error);
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(data_); }
  Error&& error() && { return std::get<1>(std::move(data_)); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace tavrin

// Propagates a failed result out of the enclosing function, which must itself
// return a Result. Yields the value otherwise.
#define TAVRIN_TRY(expr)                                   \
  ({                                                       \
    auto&& tavrin_try_result_ = (expr);                    \
    if (!tavrin_try_result_.ok())                          \
      return std::move(tavrin_try_result_).error();        \
    std::move(tavrin_try_result_).value();                 \
  })
#define TAVRIN_TRY_VOID(expr)                              \
  do {                                                     \
    auto&& tavrin_try_result_ = (expr);                    \
    if (!tavrin_try_result_.ok())                          \
      return std::move(tavrin_try_result_).error();        \
  } while (0)
