// The Quark share-page capture against headless chromium on a local share
// page (a scrolling ".ant-table-body" list behind a sign-in dialog and a
// toast that only Escape dismisses): each way of capturing gives a picture
// of the right size whose bands show the right rows, and a stop at a pause
// answers cancelled. Skipped when /usr/bin/chromium is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "drives/quark/quark_capture.hpp"
#include "promotion/capture/capture_env.hpp"
#include "drives/support/share_capture_support.hpp"
#include "promotion/records.hpp"

namespace lumdra::drives {
namespace {

namespace fs = std::filesystem;
using namespace promotion::capture::testing_support;
using promotion::Image;
using promotion::capture::capture_pictures;

PromotionFileItem item(const std::string& name, bool dir = false) {
  PromotionFileItem out;
  out.name = name;
  out.is_folder = dir;
  return out;
}

std::vector<PromotionFileItem> items(const std::string& prefix, int n, const std::string& ext) {
  std::vector<PromotionFileItem> out;
  for (int i = 0; i < n; ++i) out.push_back(item(prefix + std::to_string(i) + "." + ext));
  return out;
}

class QuarkCaptureChromium : public ChromiumCaptureTest {
 protected:
  Result<PromotionImageResult> run(const std::string& mode, ShareContents share) {
    QuarkCaptureRequest request;
    request.edge_config = chromium_config(*chromium_);
    request.share_url = fixture_url("quark_share.html", "mode=" + mode);
    request.share = std::move(share);
    request.image_path = (folder_.path() / "capture.png").string();
    return capture_quark_share_page(request, rig_.env, capture_pictures());
  }
  std::string written() const {
    std::ifstream in(folder_.path() / "capture.png", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

ShareContents share_of(std::vector<PromotionFileItem> files) {
  ShareContents share;
  share.title = "分享";
  share.root_files = files;
  share.files = std::move(files);
  return share;
}

TEST_F(QuarkCaptureChromium, ScrollsALongListIntoOnePictureOfEveryBand) {
  auto reply = run("list", share_of(items("file", 30, "txt")));
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_TRUE(reply->success) << reply->message;
  EXPECT_EQ(reply->message.rfind("推广图片生成成功（原生夸克截图），共 30 个项目。文件列表: file0.txt (文件), file1.txt (文件)", 0), 0u)
      << reply->message;
  EXPECT_EQ(reply->image_info->rfind("截图, ", 0), 0u);
  EXPECT_EQ(base64::encode(written()), *reply->image_base64);

  // The header (40 px) and the body (500 px) in four bands: the top, two
  // steps of 460 px and the bottom.
  const Image picture = decoded(*reply->image_base64);
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.height, 4 * 540);
  EXPECT_TRUE(tone_at(picture, 200, 10, Tone::green));
  EXPECT_TRUE(tone_at(picture, 200, 65, Tone::red));
  EXPECT_EQ(picture.pixel_rgba(200, 65).g, 0);                    // the first row
  EXPECT_EQ(picture.pixel_rgba(200, picture.height - 25).g, 232);  // the last row
  EXPECT_FALSE(rig_.console.contains("ESC 关闭遮罩失败"));
}

TEST_F(QuarkCaptureChromium, ShortListShowsTheSelectedFolderBesideItsContent) {
  auto reply = run("short", share_of({item("文件夹A", true), item("文件夹B", true), item("说明.txt")}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_TRUE(reply->success) << reply->message;
  EXPECT_EQ(reply->message, "推广图片生成成功（原生夸克双页拼接截图），左侧列表 3 项，右侧来自点击进入：文件夹A");
  EXPECT_EQ(reply->image_info->rfind("双页截图, ", 0), 0u);
  const Image picture = decoded(*reply->image_base64);
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.height, 540);
  EXPECT_TRUE(tone_at(picture, 20, 65, Tone::yellow));  // the selected row's mark
  EXPECT_TRUE(tone_at(picture, 200, 65, Tone::red));    // the share's list on the left
  EXPECT_TRUE(tone_at(picture, 600, 65, Tone::blue));   // the opened folder on the right
  EXPECT_TRUE(rig_.console.contains("[native_quark] 双页递归检查 depth=0 rowCount=12"));
}

TEST_F(QuarkCaptureChromium, ShortListWhoseFoldersDoNotOpenIsCapturedAsOnePage) {
  auto reply = run("locked", share_of({item("文件夹A", true), item("文件夹B", true), item("说明.txt")}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_TRUE(reply->success) << reply->message;
  EXPECT_EQ(reply->message.rfind("推广图片生成成功（原生夸克截图），共 3 个项目。", 0), 0u) << reply->message;
  const Image picture = decoded(*reply->image_base64);
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.height, 540);
  EXPECT_TRUE(tone_at(picture, 200, 65, Tone::red));
  EXPECT_TRUE(tone_at(picture, 700, 65, Tone::red));
}

TEST_F(QuarkCaptureChromium, SingleFolderShareIsOpenedByNameBeforeTheCapture) {
  ShareContents share;
  share.title = "资料";
  share.entered_folder = true;
  share.root_files = std::vector<PromotionFileItem>{item("资料", true)};
  share.files = items("doc", 30, "pdf");
  auto reply = run("h5single", share);
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_TRUE(reply->success) << reply->message;
  const Image picture = decoded(*reply->image_base64);
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.height, 4 * 540);
  EXPECT_TRUE(tone_at(picture, 200, 65, Tone::blue));
  EXPECT_TRUE(rig_.console.contains("[native_quark] wait_enter_round=0 rowCount=30 firstText=doc0.pdf url="));
}

TEST_F(QuarkCaptureChromium, StopDuringTheCaptureAnswersCancelledAndClosesTheTab) {
  // The pause after the navigation, an overlay pass, a list poll.
  for (const int at : {1500, 220, 400}) {
    SCOPED_TRACE(at);
    rig_.after_sleep = [at](browser::Millis pause) {
      if (pause.count() == at) browser::request_automation_cancel();
    };
    auto reply = run("list", share_of(items("file", 30, "txt")));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(promotion::to_json(*reply).dump(), R"({"success":false,"message":"已取消"})");
    EXPECT_FALSE(browser::get_active_tab().has_value());
    EXPECT_FALSE(fs::exists(folder_.path() / "capture.png"));
  }
  browser::reset_automation_cancel();
}

}  // namespace
}  // namespace lumdra::drives
