// The painter's commands through the real dispatcher (lumdra-cmd), with the
// font search pointed at an empty folder so the pictures are the block-mark
// ones.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "promotion/png_io.hpp"
#include "promotion/preview_commands.hpp"
#include "promotion/support/promotion_support.hpp"

namespace lumdra::promotion {
namespace {

// Starts the command program through a shell, or calls the painter directly, and judges the
// outcome by exit status, reply text and painted pixels. A run gathers the child's merged output,
// whose last line is parsed as the JSON reply; the Base64 picture in it is then decoded and
// probed. Earlier lines hold the painter's reports, so the output is also kept whole. The program
// must already be built in LUMDRA_BUILD_DIR.
struct Reply {
  int status = -1;
  std::string last_line;
  std::string output;
};

// Only args is quoted for the shell; name goes in as it stands and must be a plain word.
Reply run_command(const std::string& name, const std::string& args) {
  static const std::string fonts = testing::scratch_folder("command-fonts");
  std::string escaped;
  // A single quote cannot appear inside a single-quoted shell word, so it closes the word, adds an
  // escaped quote and opens the word again: it's becomes it'\''s.
  for (char c : args) escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
  const std::string command = "LUMDRA_FONT_DIR='" + fonts + "' " + std::string(LUMDRA_BUILD_DIR) + "/lumdra-cmd " +
                              name + " '" + escaped + "' 2>&1";
  Reply reply;
  FILE* pipe = ::popen(command.c_str(), "r");
  // The status stays -1 here, which no exit code can equal, so the callers' status checks fail.
  if (!pipe) return reply;
  std::array<char, 65536> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) reply.output.append(buffer.data(), n);
  // Closing waits for the child, so it has to follow the read to end of file. The raw wait status
  // is then reduced to the exit code.
  reply.status = WEXITSTATUS(::pclose(pipe));
  std::string text = reply.output;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // With no newline the whole text is the last line; for "a\nb" the newline is at 1 and the cut
  // starts at 2, giving "b".
  reply.last_line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  return reply;
}

// The checks are non-fatal because gtest's ASSERT macros need a function returning void. A picture
// that cannot be decoded comes back as an empty Image, so the caller's size checks fail too.
Image picture_of(const std::string& base64_text) {
  auto png = base64::decode(base64_text);
  EXPECT_TRUE(png.ok());
  auto picture = decode_png(png.ok() ? *png : std::string());
  EXPECT_TRUE(picture.ok());
  return picture.ok() ? to_rgb(*picture) : Image{};
}

TEST(PromotionCommands, IconSheetThroughTheDispatcher) {
  const Reply reply = run_command("generate_icon_test_image", "{}");
  ASSERT_EQ(reply.status, 0) << reply.output;
  // This command replies with a bare JSON string, not a record, so the parsed value itself is the
  // Base64 text.
  const Image sheet = picture_of(Json::parse(reply.last_line).get<std::string>());
  EXPECT_EQ(sheet.width, 800);
  EXPECT_EQ(sheet.height, 600);
  EXPECT_EQ(sheet.pixel(60, 60), 0xFFCC66u);
  EXPECT_NE(reply.output.find("警告: 无法加载任何系统字体，将使用备用渲染方案"), std::string::npos);
}

// The painter's report lines are on standard output, where the program's
// console shows them; standard error holds none of them.
TEST(PromotionCommands, PainterLinesGoToStandardOutput) {
  // Runs in this process because run_command merges both streams and could not tell them apart.
  // The folder object stays alive until the test ends, past the painter's font search.
  const testing::FontFolder fonts(testing::FontFolder::Kind::pinned);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto reply = generate_theme_preview("预览", {"电影.mkv"}, true, "", "windows");
  // Both captures end before the assertion, which may leave the test early and would otherwise
  // keep the streams redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply.ok()) << reply.error();
  for (const char* line : {"成功加载字体: ", "主题预览图片生成成功，Base64长度: "}) {
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(err.find(line), std::string::npos) << err;
  }
}

TEST(PromotionCommands, ThemePreviewRepliesWithTheResultRecord) {
  const Reply reply = run_command(
      "generate_theme_preview",
      R"({"title":"预览","files":["电影.mkv","资料","setup.exe.txt"],"enableWatermark":true,"watermarkText":"","theme":"windows"})");
  ASSERT_EQ(reply.status, 0) << reply.output;
  const Json result = Json::parse(reply.last_line);
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  // The comparison depends on order, and the expected order is not alphabetical, so Json has to
  // keep keys in the order they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "image_path", "image_info", "message", "image_base64", "title",
                                            "files"}));
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["image_info"], "预览图片包含3个文件");
  EXPECT_EQ(result["message"], "主题预览生成成功");
  EXPECT_EQ(result["title"], "预览");
  const std::string path = result["image_path"].get<std::string>();
  EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("theme_preview_"));
  // The record names a picture path, yet no file remains there; the picture itself travels in
  // image_base64.
  EXPECT_FALSE(std::filesystem::exists(path));
  // Entries keep the order of the request, and the number in fid is the position in it, counted
  // from 0.
  EXPECT_EQ(result["files"].dump(),
            R"([{"file_name":"电影.mkv","size":2500000000,"dir":false,"fid":"preview_0"},)"
            R"({"file_name":"资料","size":0,"dir":true,"fid":"preview_1"},)"
            R"({"file_name":"setup.exe.txt","size":800000000,"dir":false,"fid":"preview_2"}])");
  // The folder comes first and is selected; the sample folder contents fill the right pane.
  const Image picture = picture_of(result["image_base64"].get<std::string>());
  EXPECT_EQ(picture.width, 600);
  EXPECT_EQ(picture.pixel(200, 62), 0xB4B4B4u);
  // Base64 is plain ASCII, so the string's byte size equals the character count in the report
  // line.
  EXPECT_NE(reply.output.find("主题预览图片生成成功，Base64长度: " +
                              std::to_string(result["image_base64"].get<std::string>().size()) + " 字符"),
            std::string::npos);
  EXPECT_EQ(reply.output.find("[水印]"), std::string::npos);  // empty text: no watermark
}

TEST(PromotionCommands, ThemePreviewThemesAndArguments) {
  struct Case {
    const char* theme;
    // Theme names are case-sensitive: "mac" gives the 900 by 500 picture, while "Mac" gets the
    // same size as "windows" and is not refused.
    int width, height;
  } cases[] = {{"mac", 900, 500}, {"Mac", 600, 191}, {"windows", 600, 191}};
  for (const auto& c : cases) {
    const Reply reply = run_command("generate_theme_preview",
                                    std::string(R"({"title":"t","files":["a.txt","b","c.txt"],"enableWatermark":false,)") +
                                        R"("watermarkText":"w","theme":")" + c.theme + R"("})");
    ASSERT_EQ(reply.status, 0) << reply.output;
    const Image picture = picture_of(Json::parse(reply.last_line)["image_base64"].get<std::string>());
    EXPECT_EQ(picture.width, c.width) << c.theme;
    EXPECT_EQ(picture.height, c.height) << c.theme;
  }
  // An empty list and an unknown theme are both accepted; the reply is still a success, with an
  // empty files array.
  const Reply empty = run_command(
      "generate_theme_preview", R"({"title":"t","files":[],"enableWatermark":false,"watermarkText":"","theme":"x"})");
  ASSERT_EQ(empty.status, 0) << empty.output;
  EXPECT_EQ(Json::parse(empty.last_line)["files"].dump(), "[]");
  EXPECT_EQ(Json::parse(empty.last_line)["image_info"], "预览图片包含0个文件");

  // Leaving out arguments, or giving a string where the list of files belongs, ends the program
  // with status 1.
  const Reply missing = run_command("generate_theme_preview", R"({"title":"t","files":[]})");
  EXPECT_EQ(missing.status, 1);
  const Reply mistyped = run_command(
      "generate_theme_preview", R"({"title":"t","files":"a","enableWatermark":false,"watermarkText":"","theme":"x"})");
  EXPECT_EQ(mistyped.status, 1);
}

TEST(PromotionCommands, PreviewEntrySizes) {
  // Kind and size follow from the name alone. A name without an extension, the empty one included,
  // is a folder of size 0. "setup.exe.txt" is sized 800000000 although it ends in .txt, and
  // "Movie.MKV" does not get the size of "电影.mkv".
  const std::tuple<const char*, bool, std::uint64_t> cases[] = {
      {"电影.mkv", false, 2500000000ULL}, {"资料", true, 0},          {"setup.exe.txt", false, 800000000ULL},
      {"Movie.MKV", false, 150000000ULL}, {"", true, 0},              {"disk.iso", false, 4200000000ULL},
      {"a.7z", false, 1100000000ULL},     {"b.msi", false, 600000000ULL}, {"c.rar", false, 900000000ULL},
      {"d.zip", false, 1200000000ULL},
  };
  std::size_t i = 0;
  for (const auto& [name, dir, size] : cases) {
    // The index passed in becomes the id's suffix, so the third case gets "preview_2".
    const PromotionFileItem item = preview_entry(name, i);
    EXPECT_EQ(item.is_folder, dir) << name;
    EXPECT_EQ(item.size, size) << name;
    EXPECT_EQ(item.id, "preview_" + std::to_string(i)) << name;
    ++i;
  }
}

}  // namespace
}  // namespace lumdra::promotion
