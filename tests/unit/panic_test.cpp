/*
 * Checks that the default panic hook writes a one-line report to standard error, giving file, line
 * and column when known and saying when no message was given.
 */
#include "platform/core/panic.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(DefaultPanicReport, NamesTheLocationAndTheMessageInPlainWords) {
  struct Case {
    PanicInfo info;
    std::string report;
  };
  const Case cases[] = {
      {{std::string("boom"), PanicLocation{"src/a.cpp", 12, 5}}, "tavrin: fatal error at src/a.cpp:12:5: boom\n"},
      {{std::nullopt, PanicLocation{"src/a.cpp", 12, 5}}, "tavrin: fatal error at src/a.cpp:12:5, with no message\n"},
      {{std::nullopt, std::nullopt}, "tavrin: fatal error at <unknown>, with no message\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // Standard error is captured around each single call, so each case's report is compared alone.
    default_panic_hook(c.info);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report);
  }
}

}  // namespace
}  // namespace tavrin
