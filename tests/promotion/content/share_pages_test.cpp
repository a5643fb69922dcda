// The picture commands reach a drive only through its share pages: a test
// drive records the capture request its theme sends and refuses links with
// its own text. No request leaves the process and no browser starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/page_driver.hpp"
#include "promotion/content/picture_commands.hpp"

namespace lumdra::promotion::content {
namespace {

namespace fs = std::filesystem;

ShareContents listing() {
  ShareContents share;
  share.title = "资料";
  share.share_title = "资料";
  share.share_id = "id1";
  share.files = {listed_entry("卷一"), listed_entry("a.txt")};
  return share;
}

class RecordingPages final : public drives::SharePages {
 public:
  std::string_view display_name() const override { return "测试网盘"; }
  std::string_view capture_theme() const override { return "native_test"; }
  Result<PromotionImageResult> capture(const drives::SharePageCapture& request, const browser::CaptureEnv&,
                                       const drives::CapturePictures&) const override {
    captured.push_back(request);
    PromotionImageResult result;
    result.success = true;
    result.message = "已截图";
    result.image_path = request.image_path;
    return result;
  }
  std::optional<std::string> refuse_link(std::string_view link) const override {
    if (link.starts_with("https://test.example/s/")) return std::nullopt;
    return "不是测试网盘的链接";
  }
  Result<std::string> share_id(std::string_view) const override { return std::string("id1"); }
  Result<std::string> share_token(const drives::DriveHttp&, const std::string&, const std::string&) const override {
    return std::string("token");
  }
  Result<ShareContents> read_share(const drives::DriveHttp&, const std::string& link) const override {
    read_links.push_back(link);
    return listing();
  }

  mutable std::vector<drives::SharePageCapture> captured;
  mutable std::vector<std::string> read_links;
};

class SharePagesCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("lumdra-share-pages-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  RecordingPages pages_;
  fs::path root_;
};

TEST_F(SharePagesCommands, TheDrivesCaptureThemeHandsItTheNeutralRequest) {
  PromotionImageArgs args{"https://test.example/s/id1", "c0de", true, "水印", "native_test", ""};
  const auto reply = promotion_image(pages_, drives::DriveHttp{}, root_, args);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["message"], "已截图");
  ASSERT_EQ(pages_.captured.size(), 1u);
  const auto& request = pages_.captured[0];
  EXPECT_EQ(pages_.read_links, std::vector<std::string>{"https://test.example/s/id1?pwd=c0de"});
  EXPECT_EQ(request.share_link, "https://test.example/s/id1");
  EXPECT_EQ(request.extract_code, "c0de");
  EXPECT_EQ(request.title, "资料");
  ASSERT_TRUE(request.share);
  EXPECT_EQ(request.share->files, listing().files);
  EXPECT_EQ(fs::path(request.image_path).parent_path(), root_ / "generated_images");
  EXPECT_EQ((*reply)["image_path"], request.image_path);
  EXPECT_TRUE(request.enable_watermark);
  EXPECT_EQ(request.watermark_text, "水印");

  ListedPictureArgs listed{"https://test.example/s/id2", "k9", "合集", {}, std::nullopt, std::nullopt, false, "",
                           "native_test"};
  ASSERT_TRUE(listed_promotion_image(pages_, root_, listed).ok());
  ASSERT_EQ(pages_.captured.size(), 2u);
  const auto& named = pages_.captured[1];
  EXPECT_EQ(named.share_link, "https://test.example/s/id2");
  EXPECT_EQ(named.extract_code, "k9");
  EXPECT_EQ(named.title, "合集");
  EXPECT_FALSE(named.share);
  EXPECT_TRUE(fs::path(named.image_path).filename().string().starts_with("baidu_list_合集_"));
  EXPECT_FALSE(named.enable_watermark);
}

TEST_F(SharePagesCommands, OtherThemesPaintWithoutTheCapture) {
  for (const std::string theme : {"native_quark", "win10"}) {
    PromotionImageArgs args{"https://test.example/s/id1", "", false, "", theme, ""};
    const auto reply = promotion_image(pages_, drives::DriveHttp{}, root_, args);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["message"], "推广图片生成成功，共 2 个项目。文件列表: 卷一 (目录), a.txt (文件)") << theme;
  }
  EXPECT_TRUE(pages_.captured.empty());
}

TEST_F(SharePagesCommands, ALinkTheDriveRefusesGetsItsTextUnchanged) {
  PromotionImageArgs args{"https://pan.other.example/s/id1", "", false, "", "native_test", ""};
  const auto reply = promotion_image(pages_, drives::DriveHttp{}, root_, args);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"success":false,"message":"不是测试网盘的链接"})");
  EXPECT_TRUE(pages_.read_links.empty());
  EXPECT_TRUE(pages_.captured.empty());
}

}  // namespace
}  // namespace lumdra::promotion::content
