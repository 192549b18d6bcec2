#pragma once
// A fixture for tests that drive one running program: the real program starts
// in a home folder of its own, and each test begins once the main window's
// page has loaded.

#include <gtest/gtest.h>

#include <memory>

#include "support/app_driver.h"

namespace tavrin::testing {

class RunningAppTest : public ::testing::Test {
 protected:
  // How the program is started; a fixture may set variables of its own.
  virtual AppDriver::Options options() { return {}; }
  void SetUp() override {
    app = std::make_unique<AppDriver>(home.path(), options());
    app->wait_loaded("main");
  }

  TempDir home;
  std::unique_ptr<AppDriver> app;
};

}  // namespace tavrin::testing
