// File-type icons, type colours and labels, and the icon test sheet.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "promotion/icons.hpp"
#include "promotion/png_io.hpp"
#include "promotion/support/promotion_support.hpp"

namespace lumdra::promotion {
namespace {

using testing::failed_probes;
using testing::FontFolder;
using testing::Probe;

TEST(IconKey, IsTheLowerCasedTextAfterTheLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"README", "readme"}, {"Notes.MD", "md"}, {"archive.tar.gz", "gz"}, {"photo.webp", "webp"},
      {"trailing.", ""},    {"", ""},           {"ÉTÉ.TXT", "txt"},      {"Ünï.ÄB", "äb"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(icon_key(name), key) << name;
}

// Pixels that tell each kind's drawing apart, icon at (10, 10).
TEST(FileIcon, EachKindPaintsItsDocumentAndMark) {
  struct Case {
    const char* key;
    std::vector<Probe> probes;
  } cases[] = {
      {"readme", {{12 + 20, 12 + 20, 0xA0A0A0}, {10 + 3, 10 + 6, 0x000000}, {10 + 20, 10 + 10, 0xA0A0A0},
                  {10 + 1, 10 + 10, 0xF0F0F0}}},
      {"md", {{10 + 8, 10 + 16, 0x000000}, {10 + 9, 10 + 16, 0xFFFFFF}}},
      {"tx", {{10 + 3, 10 + 6, 0x808080}, {10 + 17, 10 + 7, 0x808080}, {10 + 5, 10 + 5, 0xF5F5F5}}},
      {"txtx", {{10 + 3, 10 + 6, 0x808080}}},
      {"jpeg", {{10 + 18, 10 + 3, 0xFFD700}, {10 + 5, 10 + 6, 0x32CD32}, {10 + 2, 10 + 19, 0x32CD32},
                {10 + 20, 10 + 1, 0xE0FFE0}, {10 + 19, 10 + 1, 0x228B22}}},
      {"zip", {{10 + 11, 10 + 3, 0x654321}, {10 + 13, 10 + 9, 0x654321}, {10 + 11, 10 + 4, 0xF5F5DC},
               {10 + 23, 10 + 23, 0xD0D0D0}, {10 + 21, 10 + 5, 0xD0D0D0}}},
      {"exe", {{10 + 11, 10 + 12, 0xFFE4E1}, {10 + 13, 10 + 12, 0x8B0000}, {10 + 21, 10 + 3, 0xCD5C5C},
               {10 + 20, 10 + 2, 0xCD5C5C}}},
      {"mp3", {{10 + 8, 10 + 3, 0x4B0082}, {10 + 7, 10 + 17, 0x4B0082}, {10 + 5, 10 + 20, 0x4B0082}}},
      {"mkv", {{10 + 18, 10 + 12, 0xB8860B}, {10 + 19, 10 + 12, 0xFFF8DC}, {10 + 4, 10 + 5, 0xB8860B},
               {10 + 5, 10 + 5, 0xFFF8DC}, {10 + 11, 10 + 15, 0xB8860B}, {10 + 12, 10 + 15, 0xFFF8DC}}},
      {"pdf", {{10 + 3, 10 + 19, 0x8B0000}, {10 + 5, 10 + 15, 0x8B0000}, {10 + 4, 10 + 15, 0xFFE4E4}}},
      {"docx", {{10 + 3, 10 + 4, 0x000080}, {10 + 4, 10 + 6, 0x000080}, {10 + 4, 10 + 5, 0xE6F3FF}}},
      {"xlsx", {{10 + 18, 10 + 7, 0x006400}, {10 + 6, 10 + 19, 0x006400}, {10 + 10, 10 + 10, 0xF0FFF0}}},
  };
  for (const auto& c : cases) {
    Image canvas = make_canvas(40, 40);
    draw_file_icon(canvas, 10, 10, c.key);
    for (const auto& failure : failed_probes(canvas, c.probes)) ADD_FAILURE() << c.key << " " << failure;
  }
}

TEST(FolderIcon, SizesTwentyAndTwentyFour) {
  Image canvas = make_canvas(80, 40);
  draw_folder_icon(canvas, 5, 5, 24);
  draw_folder_icon(canvas, 45, 5, 20);
  const std::vector<Probe> probes = {
      // 24: shadow (6, 10, 22 x 17), body (5, 9, 21 x 18), tab (5, 6, 12 x 4)
      {27, 26, 0xCCA352}, {28, 26, 0xFFFFFF}, {15, 15, 0xFFCC66}, {5 + 20, 9, 0x997A3D},
      {5, 5 + 21, 0x997A3D}, {6, 15, 0xFFE699}, {10, 7, 0xFFE699}, {16, 6, 0x997A3D}, {17, 6, 0xFFFFFF},
      // 20: shadow (46, 10, 18 x 13), tab to x = 54
      {63, 22, 0xCCA352}, {64, 22, 0xFFFFFF}, {54, 6, 0x997A3D}, {55, 6, 0xFFFFFF},
  };
  for (const auto& failure : failed_probes(canvas, probes)) ADD_FAILURE() << failure;
}

TEST(TypeColoursAndLabels, FollowTheNamesEnding) {
  struct Case {
    const char* name;
    bool dir;
    const char* label;
    Rgb colour;
    Rgb mac;
  } cases[] = {
      {"movie.MKV", false, "视频文件", 0xD7463C, 0xFF3B30},
      {"readme.txt", false, "文本文档", 0x969696, 0x8E8E93},
      {"clip.mov", false, "视频文件", 0xD7463C, 0x8E8E93},
      {"setup.msi", false, "MSI 文件", 0x969696, 0x007AFF},
      {"notes.markdown", false, "文件", 0x969696, 0x8E8E93},
      {"data.json", false, "JSON 文件", 0x969696, 0x8E8E93},
      {"disc.iso", false, "ISO 文件", 0x969696, 0x8E8E93},
      {"ending.", false, "文件", 0x969696, 0x8E8E93},
      {".7z", false, "压缩文件", 0x965AC8, 0xAF52DE},
      {"book.EPUB", false, "电子书", 0x969696, 0x8E8E93},
      {"photo.webp", false, "图像文件", 0x3CAA5A, 0x8E8E93},
      {"album.zip", true, "文件夹", 0x965AC8, 0xAF52DE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_type_label(c.name, c.dir), c.label) << c.name;
    EXPECT_EQ(file_type_colour(c.name), c.colour) << c.name;
    EXPECT_EQ(mac_file_colour(c.name), c.mac) << c.name;
  }
}

TEST(IconSheet, PlacesEveryIconWithItsLabelBelow) {
  FontFolder none(FontFolder::Kind::none);
  const Image sheet = paint_icon_test_sheet();
  ASSERT_EQ(sheet.width, 800);
  ASSERT_EQ(sheet.height, 600);
  const std::vector<Probe> probes = {
      {60, 60, 0xFFCC66},                 // folder at (50, 50)
      {51, 80, 0x000000},                 // its label's first block at (50, 79)
      {63, 142, 0x8B0000},                // the executable's ring at (50, 130)
      {293, 136, 0x808080},               // the unknown type's bar at (290, 130)
      {131, 80, 0x000000}, {531, 80, 0x000000},  // labels of row 0, columns 1 and 6
      {612, 60, 0xFFFFFF},                // no eighth cell
  };
  for (const auto& failure : failed_probes(sheet, probes)) ADD_FAILURE() << failure;
}

TEST(IconSheet, CommandRepliesWithThePngInBase64) {
  FontFolder none(FontFolder::Kind::none);
  ::testing::internal::CaptureStdout();
  auto reply = generate_icon_test_image();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_NE(out.find("图标测试图片生成成功，Base64长度: " + std::to_string(reply->size()) + " 字符\n"), std::string::npos);
  auto png = base64::decode(*reply);
  ASSERT_TRUE(png.ok());
  auto picture = decode_png(*png);
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(to_rgb(*picture).data, paint_icon_test_sheet().data);
}

}  // namespace
}  // namespace lumdra::promotion
