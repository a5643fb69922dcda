// The picture commands reach a drive only through its share pages: a test
// drive records the capture request its theme sends, refuses links with its
// own text and is named by its display name; one without a share reader is
// told so. No request leaves the process and no browser starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/page_driver.hpp"
#include "promotion/content/content_commands.hpp"
#include "promotion/content/picture_commands.hpp"

namespace lumdra::promotion::content {
namespace {

namespace fs = std::filesystem;

// Hands the picture commands a drive made of two recording objects and checks what reaches them.
// The reader notes the links it is asked to read and answers with one fixed listing; the pages
// note capture requests and echo the image path without writing a file. A command's route then
// shows in the records: a capture adds a request, while a painting or a refusal leaves that list
// empty. The interface methods are const, so the records are mutable.
ShareContents listing() {
  ShareContents share;
  share.title = "资料";
  share.share_title = "资料";
  share.share_id = "id1";
  share.files = {listed_entry("卷一"), listed_entry("a.txt")};
  return share;
}

class RecordingReader final : public drives::ShareReader {
 public:
  std::optional<std::string> refuse_link(std::string_view link) const override {
    // No value means the link is accepted; a text is the refusal shown to the user.
    if (link.starts_with("https://test.example/s/")) return std::nullopt;
    return "不是测试网盘的链接";
  }
  // The id is fixed, whatever the link says, and matches the one in listing().
  Result<std::string> share_id(std::string_view) const override { return std::string("id1"); }
  std::string link_passcode(std::string_view) const override { return {}; }
  Result<ShareContents> read_share(const drives::DriveHttp&, const std::string& link) const override {
    read_links.push_back(link);
    return listing();
  }
  Result<std::string> share_token(const drives::DriveHttp&, const std::string&, const std::string&) const override {
    return std::string("token");
  }
  drives::SplitDisplayData split_display(const drives::DriveHttp&, const ShareContents&, const std::string&,
                                         const std::optional<std::string>&) const override {
    // An empty result leaves the painter without contents for a second pane.
    return {};
  }

  mutable std::vector<std::string> read_links;
};

// A drive whose capture records its request; `reads` says whether it gives
// its share reader.
class RecordingPages final : public drives::SharePages {
 public:
  explicit RecordingPages(bool reads = true) : reads_(reads) {}
  std::string_view display_name() const override { return "测试网盘"; }
  // A theme equal to this name selects the capture; other names lead to painting.
  std::string_view capture_theme() const override { return "native_test"; }
  Result<PromotionImageResult> capture(const drives::SharePageCapture& request, const browser::CaptureEnv&,
                                       const drives::CapturePictures&) const override {
    captured.push_back(request);
    PromotionImageResult result;
    result.success = true;
    result.message = "已截图";
    // Echoing the path lets a test see that the reply carries the one the command chose.
    result.image_path = request.image_path;
    return result;
  }
  // Null is how a drive says it cannot read shares. Otherwise the pointer leads to this object's
  // own member and is valid as long as the object lives.
  const drives::ShareReader* share_reader() const override { return reads_ ? &reader : nullptr; }

  RecordingReader reader;
  mutable std::vector<drives::SharePageCapture> captured;

 private:
  bool reads_;
};

class SharePagesCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name give each test a folder of its own, even when programs run side by
    // side.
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
  // This refers into the vector, which the second capture below may reallocate, so the checks on
  // it have to come before that call.
  const auto& request = pages_.captured[0];
  // For reading, the code is joined to the link as ?pwd=c0de; the capture gets the bare link and
  // the code separately.
  EXPECT_EQ(pages_.reader.read_links, std::vector<std::string>{"https://test.example/s/id1?pwd=c0de"});
  EXPECT_EQ(request.share_link, "https://test.example/s/id1");
  EXPECT_EQ(request.extract_code, "c0de");
  EXPECT_EQ(request.title, "资料");
  ASSERT_TRUE(request.share);
  // The listing that was read is passed along, so the capture has the entries without reading the
  // share again.
  EXPECT_EQ(request.share->files, listing().files);
  EXPECT_EQ(fs::path(request.image_path).parent_path(), root_ / "generated_images");
  EXPECT_EQ((*reply)["image_path"], request.image_path);
  EXPECT_TRUE(request.enable_watermark);
  EXPECT_EQ(request.watermark_text, "水印");

  // No names are given, which the capture theme accepts; the title comes from the caller and not
  // from a share.
  ListedPictureArgs listed{"https://test.example/s/id2", "k9", "合集", {}, std::nullopt, std::nullopt, false, "",
                           "native_test"};
  ASSERT_TRUE(listed_promotion_image(pages_, root_, listed).ok());
  ASSERT_EQ(pages_.captured.size(), 2u);
  const auto& named = pages_.captured[1];
  EXPECT_EQ(named.share_link, "https://test.example/s/id2");
  EXPECT_EQ(named.extract_code, "k9");
  EXPECT_EQ(named.title, "合集");
  // This command reads no share, so the request has none to pass on.
  EXPECT_FALSE(named.share);
  // The title becomes part of the file name, between the fixed start and the part that follows.
  EXPECT_TRUE(fs::path(named.image_path).filename().string().starts_with("share_list_合集_"));
  EXPECT_FALSE(named.enable_watermark);
}

TEST_F(SharePagesCommands, OtherThemesPaintWithoutTheCapture) {
  // "native_quark" is a capture theme of another drive; here it is painted like any unmatched
  // name.
  for (const std::string theme : {"native_quark", "win10"}) {
    PromotionImageArgs args{"https://test.example/s/id1", "", false, "", theme, ""};
    const auto reply = promotion_image(pages_, drives::DriveHttp{}, root_, args);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["message"], "推广图片生成成功，共 2 个项目。文件列表: 卷一 (目录), a.txt (文件)") << theme;
  }
  EXPECT_TRUE(pages_.captured.empty());
}

TEST_F(SharePagesCommands, ALinkTheDriveRefusesGetsItsTextUnchanged) {
  // The theme would select the capture, so this also shows that the link is checked before the
  // theme takes effect.
  PromotionImageArgs args{"https://pan.other.example/s/id1", "", false, "", "native_test", ""};
  const auto reply = promotion_image(pages_, drives::DriveHttp{}, root_, args);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The refusal is a normal reply with success false, and the drive's text is passed on with
  // nothing added.
  EXPECT_EQ(reply->dump(), R"({"success":false,"message":"不是测试网盘的链接"})");
  EXPECT_TRUE(pages_.reader.read_links.empty());
  EXPECT_TRUE(pages_.captured.empty());
}

TEST_F(SharePagesCommands, TheListedPictureNamesTheDriveByItsDisplayName) {
  // Same kind of arguments as for the capture, but a painted theme needs the title and at least
  // one name.
  ListedPictureArgs listed{"https://test.example/s/id2", "", "合集", {"卷一", "a.txt"}, std::nullopt, std::nullopt,
                           false, "", "default"};
  const auto reply = listed_promotion_image(pages_, root_, listed);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The message begins with display_name(), so a drive's name is not fixed in the command.
  EXPECT_EQ((*reply)["message"], "测试网盘推广图片生成成功");
  EXPECT_TRUE(fs::path((*reply)["image_path"].get<std::string>()).filename().string().starts_with("listed_promotion_"));
  EXPECT_TRUE(pages_.captured.empty());
}

TEST_F(SharePagesCommands, ADriveWithoutAShareReaderIsToldSoByEveryReadingCommand) {
  // With false, share_reader() answers null.
  const RecordingPages capture_only(false);
  const std::string link = "https://test.example/s/id1";
  PromotionImageArgs args{link, "", false, "", "win10", ""};
  const auto painted = promotion_image(capture_only, drives::DriveHttp{}, root_, args);
  ASSERT_TRUE(painted.ok()) << painted.error();
  // promotion_image reports the missing reader inside a reply, while the two enhanced commands
  // below return it as an error.
  EXPECT_EQ(painted->dump(), R"({"success":false,"message":"该网盘不支持读取分享页"})");
  EXPECT_EQ(enhanced_promotion_image(capture_only, drives::DriveHttp{}, root_, link, false, "", "win10", std::nullopt)
                .error(),
            drives::kNoShareReading);
  EXPECT_EQ(enhanced_file_list_for_ai(capture_only, drives::DriveHttp{}, link, std::nullopt).error(),
            drives::kNoShareReading);
  EXPECT_TRUE(capture_only.captured.empty());
  // The check for a reader comes before the picture folder is created, so nothing is left on disk.
  EXPECT_FALSE(fs::exists(root_ / "generated_images"));
}

}  // namespace
}  // namespace lumdra::promotion::content
