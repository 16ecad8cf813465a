// Xvfb for a whole test program, started before the application is made on it:
//   const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new TXvfbEnvironment);
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/peers/xvfb.h"

namespace tarvik::conf {

class TXvfbEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        xvfb_ = std::make_unique<peers::TXvfb>("1280x1024x24");
        ::setenv("DISPLAY", xvfb_->Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

  private:
    std::unique_ptr<peers::TXvfb> xvfb_;
};

}  // namespace tarvik::conf
