// What the share-page capture tests share: a capture environment on a
// manual clock whose pauses let some real time pass, so the page's scripts
// meet a loaded page (the pause after the navigation, a second or more,
// passes whole; every other a tenth of its length), the fixture pages'
// addresses, a suite fixture on one headless chromium, and pixel checks on
// the PNG a capture answers.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "browser/browser_config.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/manual_clock.hpp"
#include "promotion/canvas.hpp"
#include "promotion/capture/capture_env.hpp"
#include "promotion/png_io.hpp"

namespace lumdra::promotion::capture::testing_support {

struct CaptureRig {
  testing::ManualClock clock;
  testing::LogLines console;
  CaptureEnv env;
  std::function<void(browser::Millis)> after_sleep;  // with each pause's length

  CaptureRig() {
    clock.on_sleep([this](browser::Millis pause) {
      std::this_thread::sleep_for(pause >= browser::Millis(1000) ? pause : pause / 10);
      if (after_sleep) after_sleep(pause);
    });
    testing::use_clock_and_log(env, clock, console);
  }
};

// One headless chromium for the whole suite, a capture rig and a scratch
// folder for each test; each test skips when chromium is absent.
class ChromiumCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testing::chromium_available()) chromium_ = std::make_unique<testing::ChromiumInstance>();
  }
  static void TearDownTestSuite() { chromium_.reset(); }
  void SetUp() override {
    if (!chromium_) GTEST_SKIP() << "no /usr/bin/chromium";
    ASSERT_TRUE(chromium_->started()) << chromium_->failure();
  }

  inline static std::unique_ptr<testing::ChromiumInstance> chromium_;
  CaptureRig rig_;
  testing::TempFolder folder_;
};

inline std::string fixture_url(const std::string& page, const std::string& query) {
  return "file://" + (std::filesystem::path(LUMDRA_SOURCE_DIR) / "tests/drives/common/fixtures" / page).string() + "?" +
         query;
}

inline Image decoded(const std::string& base64_png) {
  auto bytes = base64::decode(base64_png);
  EXPECT_TRUE(bytes.ok());
  auto image = decode_png(bytes ? *bytes : std::string());
  EXPECT_TRUE(image.ok()) << (image ? "" : image.error());
  return image ? *image : Image{};
}

enum class Tone { red, blue, green, yellow };

// Whether the pixel is of the fixtures' row colour family.
inline bool tone_at(const Image& image, int x, int y, Tone tone) {
  if (!image.contains(x, y)) return false;
  const auto p = image.pixel_rgba(x, y);
  switch (tone) {
    case Tone::red: return p.r > 180 && p.b < 80;
    case Tone::blue: return p.b > 180 && p.r < 80;
    case Tone::green: return p.g > 100 && p.r < 30 && p.b < 30;
    case Tone::yellow: return p.r > 200 && p.g > 200 && p.b < 60;
  }
  return false;
}

}  // namespace lumdra::promotion::capture::testing_support
