// The painted picture commands against the Quark drive's fake: where the
// picture lands, what the reply states about it, and the requests made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "drives/baidu/baidu_share_pages.hpp"
#include "promotion/content/picture_commands.hpp"
#include "promotion/content/quark_fake_fixture.hpp"
#include "promotion/png_io.hpp"

namespace lumdra::promotion::content {
namespace {

namespace fs = std::filesystem;

// Paints shares held by the drive's fake, or plain lists of names, and checks the reply against
// the file written to disk. The fixture gives each test its own root folder, under which the
// commands create their picture folders. Request counts are taken from the fake's record, so a
// test that counts has to clear it between cases. The closing tests cover the rules for folders,
// entry kinds and file names without the fake.
Json file(const std::string& name, int size = 1) { return {{"name", name}, {"size", size}}; }
Json folder(const std::string& name, Json children) { return {{"name", name}, {"children", std::move(children)}}; }
Json files(int n, const std::string& prefix) {
  Json items = Json::array();
  // Numbering from 10 gives names of equal length, so sorting by name keeps the order of creation:
  // n10, n11 and so on.
  for (int i = 0; i < n; ++i) items.push_back(file(prefix + std::to_string(10 + i) + ".txt"));
  return items;
}

std::string read_all(const fs::path& path) {
  // Binary mode keeps the bytes exact for the Base64 comparison. A file that cannot be opened
  // reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PictureCommands : public testing::QuarkFake {
 protected:
  void SetUp() override {
    QuarkFake::SetUp();
    // Process id and test name keep the folders of parallel runs apart.
    root_ = fs::temp_directory_path() / ("lumdra-pictures-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override {
    fs::remove_all(root_);
    QuarkFake::TearDown();
  }
  PromotionImageArgs args(const std::string& link, const std::string& theme) {
    return {link, "", true, "水印", theme, ""};
  }
  // Counts since the last clear(), which SetUp calls once; loops over several shares call it
  // again.
  std::size_t token_requests() {
    std::size_t n = 0;
    for (const auto& request : sent()) n += request.path.ends_with("/token");
    return n;
  }
  fs::path root_;
};

TEST_F(PictureCommands, PaintsIntoTheApplicationFolderAndStatesThePicturesOwnSize) {
  const struct {
    std::string theme;
    Json items;
    // Twelve plain entries need one token, for reading the share. A short share with a folder
    // needs a second, for the folder's contents.
    std::size_t token_requests;
  } cases[] = {
      {"win10", files(12, "n"), 1},
      {"default", files(12, "n"), 1},
      {"win7", Json::array({file("a.txt"), folder("卷", files(3, "v"))}), 2},
      {"Win7", Json::array({folder("资料", files(2, "v")), file("b.txt")}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    clear();
    const auto reply = promotion_image(pages_, env_, root_, args(add_share(c.items), c.theme));
    ASSERT_TRUE(reply.ok()) << reply.error();
    // A refusal also arrives as an ok reply, with success set to false, so both checks are needed.
    ASSERT_TRUE((*reply)["success"].get<bool>()) << reply->dump();
    const fs::path path = (*reply)["image_path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), root_ / "generated_images");
    EXPECT_TRUE(path.filename().string().starts_with("folder_view_"));
    const std::string bytes = read_all(path);
    // The reply's picture and the file must be the same bytes, not merely the same image.
    EXPECT_EQ(base64::encode(bytes), (*reply)["image_base64"].get<std::string>());
    const auto picture = decode_png(bytes);
    ASSERT_TRUE(picture.ok()) << picture.error();
    const std::string info = (*reply)["image_info"].get<std::string>();
    // The stated size is compared with the decoded picture, so a fixed text would fail as soon as
    // the layout changed its size.
    EXPECT_TRUE(info.starts_with(std::to_string(picture->width) + "×" + std::to_string(picture->height) + " 像素, "))
        << info;
    EXPECT_EQ((*reply)["files"].size(), c.items.size());
    EXPECT_EQ(token_requests(), c.token_requests);
  }
}

TEST_F(PictureCommands, MessageListsTheFirstFiveEntries) {
  Json items = Json::array({folder("资料", files(1, "x"))});
  for (const auto& f : files(6, "f")) items.push_back(f);
  // Seven entries are counted but five are named: the folder and f10 to f13, leaving out f14 and
  // f15.
  const auto reply = promotion_image(pages_, env_, root_, args(add_share(items), "win2000"));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["message"],
            "推广图片生成成功，共 7 个项目。文件列表: 资料 (目录), f10.txt (文件), f11.txt (文件), f12.txt (文件), "
            "f13.txt (文件)");
}

TEST_F(PictureCommands, TwoRunsWithinOneSecondWriteTwoFiles) {
  const std::string link = add_share(files(11, "n"));
  const auto first = promotion_image(pages_, env_, root_, args(link, "win10"));
  // Link and theme are the same as before, so the file name needs more than these and the second
  // to stay unique; otherwise this run would overwrite the first picture.
  const auto second = promotion_image(pages_, env_, root_, args(link, "win10"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE((*first)["image_path"], (*second)["image_path"]);
  EXPECT_TRUE(fs::exists((*first)["image_path"].get<std::string>()));
  EXPECT_TRUE(fs::exists((*second)["image_path"].get<std::string>()));
}

TEST_F(PictureCommands, RefusalsAndFailures) {
  // Two kinds of failure are told apart here: a refused link or missing application folder gives a
  // reply with success false, while a link without a usable id gives an error.
  EXPECT_EQ(promotion_image(pages_, env_, root_, args("https://example.invalid/s/abc", "win10"))->dump(),
            R"({"success":false,"message":"无效的夸克网盘分享链接格式"})");
  const std::string link = add_share(files(12, "n"));
  EXPECT_EQ(promotion_image(pages_, env_, Result<fs::path>(fail("no home")), args(link, "win10"))->dump(),
            R"({"success":false,"message":"获取应用目录失败: no home"})");
  // Adding 3 keeps "/s/" itself, so the link still looks like a share of this drive but has no id
  // after it.
  const std::string no_id = link.substr(0, link.find("/s/") + 3) + "!!";
  EXPECT_EQ(promotion_image(pages_, env_, root_, args(no_id, "win10")).error(), "提取pwd_id失败: 无法从URL中提取pwd_id");
  EXPECT_FALSE(fs::exists(root_ / "generated_images"));
}

TEST_F(PictureCommands, EnhancedPictureNamesItsThemeAndSplit) {
  // A short share with a folder gets the split note in image_info; the twelve plain files further
  // down do not.
  const std::string split_link = add_share(Json::array({folder("卷", files(3, "v")), file("a.txt")}));
  const auto reply = enhanced_promotion_image(pages_, env_, root_, split_link, false, "", "mac", std::nullopt);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["message"], "图片生成成功");
  EXPECT_EQ((*reply)["image_info"], "mac风格推广图片（增强分割显示）");
  const fs::path path = (*reply)["image_path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), root_ / "temp");
  EXPECT_TRUE(path.filename().string().ends_with("_enhanced.png")) << path;
  EXPECT_EQ(base64::encode(read_all(path)), (*reply)["image_base64"].get<std::string>());

  const std::string plain_link = add_share(files(12, "n"));
  const auto plain = enhanced_promotion_image(pages_, env_, root_, plain_link, true, "w", "win10", std::nullopt);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ((*plain)["image_info"], "win10风格推广图片");

  // Clears the earlier pictures, so whatever is found afterwards comes from the refused themes.
  fs::remove_all(root_ / "temp");
  for (const std::string theme : {"Windows", "win7"}) {
    EXPECT_EQ(enhanced_promotion_image(pages_, env_, root_, plain_link, false, "", theme, std::nullopt).error(),
              "不支持的主题类型");
  }
  // is_empty throws when the path is missing, so this also requires that the folder is created
  // before the theme is refused.
  EXPECT_TRUE(fs::is_empty(root_ / "temp"));
}

TEST(EnhancedDataFolder, AppdataThenHomeThenData) {
  const struct {
    std::optional<std::string> appdata, home;
    fs::path folder;
  } cases[] = {
      {"/a", "/h", "/a/Lumdra"},
      {std::nullopt, "/h", "/h/.lumdra"},
      {"\xff", "/h", "/h/.lumdra"},
      {std::nullopt, std::nullopt, "./data"},
  };
  for (const auto& c : cases) {
    // Names other than APPDATA are answered with the home value.
    const platform::EnvLookup env = [&](const char* name) { return std::string(name) == "APPDATA" ? c.appdata : c.home; };
    EXPECT_EQ(enhanced_data_folder(env), c.folder);
  }
}

TEST(ListedPicture, EntryKindByName) {
  // No dot in the name, or a slash at the end, makes a folder, even for "a.b/"; a leading dot
  // counts as a file.
  const std::pair<std::string, bool> cases[] = {
      {"资料", true}, {"a.b/", true}, {"a.txt", false}, {".hidden", false}, {"", true}};
  for (const auto& [name, dir] : cases) EXPECT_EQ(listed_entry(name).is_folder, dir) << name;
}

TEST(ListedPicture, PaintsTheNamesIntoTheApplicationFolder) {
  const fs::path root = fs::temp_directory_path() / ("lumdra-baidu-pictures-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const drives::SharePages& pages = drives::baidu_share_pages();
  ListedPictureArgs args{"https://example.invalid/s/1", "", "标题", {"卷一", "a.txt"}, std::nullopt, 0, false, "",
                         "default"};
  const struct {
    std::string name;
    // Absent and empty are separate cases, and both must be accepted.
    std::optional<std::vector<std::string>> right;
  } cases[] = {{"no right pane", std::nullopt}, {"empty right pane", std::vector<std::string>{}},
               {"right pane", std::vector<std::string>{"内.txt", "子"}}};
  std::vector<std::string> pictures;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    args.right_files = c.right;
    const auto reply = listed_promotion_image(pages, root, args);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["message"], "百度网盘推广图片生成成功");
    EXPECT_EQ((*reply)["image_info"], "生成了 2 个文件的预览图");
    // The entries come from names alone, so there is no id to report and fid is null.
    EXPECT_EQ((*reply)["files"].dump(),
              R"([{"file_name":"卷一","size":0,"dir":true,"fid":null},{"file_name":"a.txt","size":0,"dir":false,"fid":null}])");
    const fs::path path = (*reply)["image_path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), root / "generated_images");
    pictures.push_back(read_all(path));
    EXPECT_EQ(base64::encode(pictures.back()), (*reply)["image_base64"].get<std::string>());
  }
  // Equal pictures here would mean that the right pane's names were not painted.
  EXPECT_NE(pictures[0], pictures[2]);

  // Title and files are both empty, so the title's error shows which is checked first. The list is
  // checked next, and the application folder after both.
  args.title = "";
  args.files = {};
  EXPECT_EQ(listed_promotion_image(pages, root, args).error(), "标题不能为空");
  args.title = "t";
  EXPECT_EQ(listed_promotion_image(pages, root, args).error(), "文件列表不能为空");
  args.files = {"x"};
  EXPECT_EQ(listed_promotion_image(pages, Result<fs::path>(fail("gone")), args).error(), "获取应用目录失败: gone");
  fs::remove_all(root);
}

TEST(PictureNamePart, KeepsLettersDigitsBlanksAndDashesUpToTwenty) {
  // Chinese characters count as letters, the blank inside stays, and brackets and exclamation
  // marks are dropped.
  EXPECT_EQ(picture_name_part("《合集》2024 最新!!"), "合集2024 最新");
  EXPECT_EQ(picture_name_part("!!!"), "");
  // Ten letters, the dash and nine more letters make twenty; the rest is cut.
  EXPECT_EQ(picture_name_part("abcdefghij-klmnopqrstuvwxyz"), "abcdefghij-klmnopqrs");
}

}  // namespace
}  // namespace lumdra::promotion::content
