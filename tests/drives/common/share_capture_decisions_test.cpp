// The share-page captures' decisions against a scripted DevTools endpoint: which
// failure ends a run and with what text, where the cancel flag is reset,
// and that a list that never loads is never photographed.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "drives/baidu/baidu_capture.hpp"
#include "drives/quark/quark_capture.hpp"
#include "promotion/capture/capture_env.hpp"
#include "promotion/records.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/devtools_fake.hpp"
#include "fakes/manual_clock.hpp"

namespace lumdra::drives {
namespace {

using testing::FakeDevtools;
using browser::CaptureEnv;
using promotion::capture::capture_pictures;

// Tells the page scripts apart by a word each contains.
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Runs a capture against a fake browser whose page has no file list and, if a test wishes, an
// overlay that never goes away. Tests set the state first, start the capture, then count the
// commands the fake recorded.
class CaptureDecisions : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.on_method("Runtime.evaluate", [this](const Json& command) {
      const std::string script = command["params"]["expression"];
      std::lock_guard lock(m_);
      // The reply for a script that matches none of the words below. A later match overwrites an
      // earlier one, so the order of these checks matters for a script containing two of the
      // words.
      Json value = Json{{"found", false}};
      if (has(script, "hasOverlay")) value = {{"hasOverlay", overlay_}, {"hasToast", overlay_}};
      if (has(script, "imgsReady")) value = {{"ok", true}, {"rowCount", 0}, {"imgsReady", true}, {"ddCount", 0}};
      if (has(script, "firstName")) value = {{"ok", false}, {"reason", "no_list"}};
      if (has(script, "needExtract")) value = {{"needExtract", false}};
      return FakeDevtools::reply(command, {{"result", {{"type", "object"}, {"value", value}}}});
    });
    // Waits and log lines go through the fixture's clock and console, so the repeated passes can
    // run without real delays and the log can be searched.
    testing::use_clock_and_log(env_, clock_, console_);
    // The DevTools port below is the fake's, so the commands of the capture land there.
    config_.executable_path = "/bin/sh";
    config_.user_data_dir = (profile_root_.path() / "capture").string();
    config_.debug_port = fake_.port();
  }
  // The cancel flag outlives a single fixture, so a stop requested in one test would otherwise
  // reach the next.
  void TearDown() override { browser::reset_automation_cancel(); }

  Result<PromotionImageResult> quark() {
    drives::QuarkCaptureRequest request;
    request.edge_config = config_;
    request.share_url = "https://pan.example/s/abc";
    // The folder does not exist, since no test here expects a picture to be written.
    request.image_path = "/nonexistent-folder/never.png";
    return drives::capture_quark_share_page(request, env_, capture_pictures());
  }
  // Counts the commands with this method and type. A command without a type reads as "", so pass
  // "" for methods such as Page.captureScreenshot.
  int sent(const std::string& method, const std::string& type) const {
    int n = 0;
    for (const auto& f : fake_.frames_after_enables()) n += f["method"] == method && f["params"].value("type", "") == type;
    return n;
  }

  FakeDevtools fake_;
  testing::ManualClock clock_;
  testing::LogLines console_;
  CaptureEnv env_;
  ::lumdra::testing::TempFolder profile_root_;
  browser::EdgeConfig config_;
  std::mutex m_;
  bool overlay_ = false;
};

TEST_F(CaptureDecisions, CaptureResetsAStopOfEarlierWorkAndReportsAFailedNavigation) {
  // The stop is requested before the capture starts. The navigation error below shows that the run
  // cleared it and went on; otherwise it would have ended as cancelled.
  browser::request_automation_cancel();
  fake_.on_method("Page.navigate", [](const Json& c) { return FakeDevtools::error(c, {{"code", -1}, {"message", "no"}}); });
  auto reply = quark();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), R"(打开分享页失败: 协议错误: CDP 错误: {"code":-1,"message":"no"})");
}

TEST_F(CaptureDecisions, OverlayThatNeverLeavesEndsAfterThirtyPasses) {
  overlay_ = true;
  auto reply = quark();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "弹窗/遮罩无法通过 ESC 关闭");
  // Each of the thirty passes sends one key press and one mouse press, so both counts are 30.
  EXPECT_EQ(sent("Input.dispatchKeyEvent", "keyDown"), 30);
  EXPECT_EQ(sent("Input.dispatchMouseEvent", "mousePressed"), 30);
  EXPECT_TRUE(console_.contains(R"([native_quark] ESC 关闭遮罩失败，overlay状态: {"hasOverlay":true,"hasToast":true})"));
}

TEST_F(CaptureDecisions, PageWithoutAListFailsToLocateItAfterThreeClearPasses) {
  auto reply = quark();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "无法定位文件列表区域");
  // With no overlay reported the clearing still makes three passes, and the missing list ends the
  // run before any screenshot.
  EXPECT_EQ(sent("Input.dispatchKeyEvent", "keyDown"), 3);
  EXPECT_EQ(sent("Page.captureScreenshot", ""), 0);
}

TEST_F(CaptureDecisions, BaiduListThatNeverLoadsIsNotPhotographedAndItsTabIsClosed) {
  drives::BaiduCaptureRequest request;
  request.edge_config = config_;
  request.share_link = "https://pan.example/s/1x";
  request.image_path = "/nonexistent-folder/never.png";
  auto reply = drives::capture_baidu_share_page(request, env_, capture_pictures());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "生成失败：资源列表未在限定时间内加载完成，已避免截到错误页面。");
  EXPECT_EQ(sent("Page.captureScreenshot", ""), 0);
  bool closed = false;
  // The tab is closed through the HTTP side of DevTools, so the evidence is in the HTTP requests
  // and not among the command frames.
  for (const auto& r : fake_.http_requests()) closed |= r.target.starts_with("/json/close/");
  EXPECT_TRUE(closed);
  EXPECT_FALSE(browser::get_active_tab().has_value());
}

}  // namespace
}  // namespace lumdra::drives
