// The Baidu share-page capture against headless chromium on a local share
// page (an extract-code page, a list in its own scroller behind a spinner,
// an openable folder row): each branch gives a 1200 × 900 join, or the
// viewport, whose panes show the right rows; a wrong code never gets
// photographed; a stop at a pause answers cancelled. Skipped when
// /usr/bin/chromium is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "drives/baidu/baidu_capture.hpp"
#include "promotion/capture/capture_env.hpp"
#include "drives/support/share_capture_support.hpp"

namespace lumdra::drives {
namespace {

namespace fs = std::filesystem;
using namespace promotion::capture::testing_support;
using promotion::Image;
using promotion::capture::capture_pictures;

class BaiduCaptureChromium : public ChromiumCaptureTest {
 protected:
  Result<PromotionImageResult> run(const std::string& mode, const std::string& code = "") {
    BaiduCaptureRequest request;
    request.edge_config = chromium_config(*chromium_);
    request.share_link = fixture_url("baidu_share.html", "mode=" + mode);
    request.extract_code = code;
    request.title = "百度分享";
    request.image_path = (folder_.path() / "capture.png").string();
    return capture_baidu_share_page(request, rig_.env, capture_pictures());
  }
};

TEST_F(BaiduCaptureChromium, ScrolledListIsJoinedWithItself) {
  auto reply = run("list");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->message, "百度网盘推广图片生成成功（原生截图）");
  EXPECT_EQ(reply->image_info->rfind("截图, ", 0), 0u);
  EXPECT_EQ(reply->title, "百度分享");
  EXPECT_TRUE(reply->files && reply->files->empty());
  EXPECT_TRUE(fs::file_size(folder_.path() / "capture.png") > 0);
  EXPECT_TRUE(rig_.console.contains("[Host][native_baidu] ✅ 检测到已自动进入文件列表页，跳过提取码输入（文件数: 20）"));

  const Image picture = decoded(*reply->image_base64);
  EXPECT_EQ(picture.width, 1200);
  EXPECT_EQ(picture.height, 900);
  // Left pane (480 px) and right pane: the header, then the first rows.
  for (const int x : {100, 700}) {
    EXPECT_TRUE(tone_at(picture, x, 20, Tone::green));
    EXPECT_TRUE(tone_at(picture, x, 65, Tone::red));
    EXPECT_EQ(picture.pixel_rgba(x, 65).g, 0);
  }
  // The second piece (scrolled by 450 px, its top 50 px cut) starts at 540
  // with the row at 500 px of the list: row 10.
  EXPECT_EQ(picture.pixel_rgba(100, 560).g, 80);
}

TEST_F(BaiduCaptureChromium, ShortListIsJoinedWithTheFolderItOpens) {
  auto reply = run("short");
  ASSERT_TRUE(reply.ok()) << reply.error();
  const Image picture = decoded(*reply->image_base64);
  EXPECT_EQ(picture.width, 1200);
  EXPECT_EQ(picture.height, 900);
  // Both 800 × 540 captures are enlarged by 900 / 540 to cover their panes.
  EXPECT_TRUE(tone_at(picture, 100, 50, Tone::green));
  EXPECT_TRUE(tone_at(picture, 100, 120, Tone::red));
  EXPECT_TRUE(tone_at(picture, 900, 120, Tone::blue));
}

TEST_F(BaiduCaptureChromium, ExtractCodeIsTypedBeforeTheListIsCaptured) {
  auto reply = run("code", "8k2p");
  ASSERT_TRUE(reply.ok()) << reply.error();
  const Image picture = decoded(*reply->image_base64);
  EXPECT_TRUE(tone_at(picture, 100, 65, Tone::red));
}

TEST_F(BaiduCaptureChromium, WrongExtractCodeFailsWithoutAPictureAndClosesTheTab) {
  auto reply = run("code", "0000");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "生成失败：仍停留在提取码页（可能需要验证码或提取码无效），已避免截到错误页面。");
  EXPECT_FALSE(browser::get_active_tab().has_value());
  EXPECT_FALSE(fs::exists(folder_.path() / "capture.png"));
}

TEST_F(BaiduCaptureChromium, ListWithoutItsUsualMarkupFallsBackToTheViewport) {
  auto reply = run("noheader");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->message, "百度网盘推广图片生成成功（原生截图：兜底视口）");
  const Image picture = decoded(*reply->image_base64);
  EXPECT_EQ(picture.width, 1920);
  EXPECT_EQ(picture.height, 1080);
  EXPECT_TRUE(tone_at(picture, 100, 80, Tone::red));
}

TEST_F(BaiduCaptureChromium, StopDuringTheCaptureAnswersCancelledAndClosesTheTab) {
  // The pause after the navigation, a poll of the list wait, an image wait.
  for (const int at : {1200, 400, 160}) {
    SCOPED_TRACE(at);
    rig_.after_sleep = [at](browser::Millis pause) {
      if (pause.count() == at) browser::request_automation_cancel();
    };
    auto reply = run("list");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "已取消");
    EXPECT_FALSE(browser::get_active_tab().has_value());
    EXPECT_FALSE(fs::exists(folder_.path() / "capture.png"));
  }
  browser::reset_automation_cancel();
}

}  // namespace
}  // namespace lumdra::drives
