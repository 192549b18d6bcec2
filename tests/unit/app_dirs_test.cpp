/*
 * Checks app_cache_dir against the base-directory rules using a table of XDG_CACHE_HOME and HOME
 * settings, with ScopedEnv restoring both variables after every case.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/core/system.h"

namespace tavrin::sys {
namespace {

// Sets or unsets one variable for the life of the object.
class ScopedEnv {
 public:
  // saved_ is read before set runs, so the destructor puts back the value from before
  // construction, including leaving the variable unset.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), saved_(env(name)) {
    set(value);
  }
  ~ScopedEnv() { set(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(AppCacheDir, FollowsTheBaseDirectoryRules) {
  struct Case {
    std::optional<std::string> xdg_cache_home;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  // An absolute XDG_CACHE_HOME wins; an unset, empty or relative one falls back to HOME/.cache,
  // and with no usable HOME the call fails, e.g. relative with an empty HOME gives an error.
  const Case cases[] = {
      {"/x/cache", "/home/u", "/x/cache/com.tavrin.docs"},
      {std::nullopt, "/home/u", "/home/u/.cache/com.tavrin.docs"},
      {"", "/home/u", "/home/u/.cache/com.tavrin.docs"},
      {"relative/cache", "/home/u", "/home/u/.cache/com.tavrin.docs"},
      {"/x/cache", std::nullopt, "/x/cache/com.tavrin.docs"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative", "", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv cache("XDG_CACHE_HOME", c.xdg_cache_home);
    ScopedEnv home("HOME", c.home);
    const auto dir = app_cache_dir("com.tavrin.docs");
    const std::string label = c.xdg_cache_home.value_or("(unset)") + " " + c.home.value_or("(unset)");
    ASSERT_EQ(dir.ok(), c.expected.has_value()) << label;
    if (c.expected) {
      EXPECT_EQ(dir->string(), *c.expected) << label;
    }
  }
}

}  // namespace
}  // namespace tavrin::sys
