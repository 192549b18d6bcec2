#pragma once
// Tests that point the program at their own update server, key and CA, or set
// the timings of Quick Capture's delayed close and of the print throttle,
// need a build with TAVRIN_TEST_SEAMS: any other build ignores the variables
// they set (the updater would ask the real release server). There they skip
// with the reason.

#include <gtest/gtest.h>

#if defined(TAVRIN_TEST_SEAMS)
#define TAVRIN_SKIP_WITHOUT_TEST_SEAMS() static_cast<void>(0)
#else
#define TAVRIN_SKIP_WITHOUT_TEST_SEAMS() \
  GTEST_SKIP() << "needs a build configured with TAVRIN_TEST_SEAMS=ON (the ci and asan presets)"
#endif
