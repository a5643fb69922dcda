// File-type icons, type colours and labels, and the icon test sheet.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "promotion/icons.hpp"
#include "promotion/png_io.hpp"
#include "promotion/support/promotion_support.hpp"

namespace lumdra::promotion {
namespace {

using testing::FontFolder;

// Checks how a file name turns into an icon key, an icon, colours and a label, and that the icon
// sheet shows them. Most checks draw on a small white canvas and compare whole buffers or look for
// pixels that are no longer white. kKinds is the shared table: the first key of a row stands for
// its kind, and the tests on files, folders and the sheet walk it. A name without a dot is its own
// key, so "README" gives "readme".
TEST(IconKey, IsTheLowerCasedTextAfterTheLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"README", "readme"}, {"Notes.MD", "md"}, {"archive.tar.gz", "gz"}, {"photo.webp", "webp"},
      {"trailing.", ""},    {"", ""},           {"ÉTÉ.TXT", "txt"},      {"Ünï.ÄB", "äb"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(icon_key(name), key) << name;
}

// Every extension of one kind, by its name's ending; unknown endings share
// the plain document.
const std::vector<std::vector<const char*>> kKinds = {
    {"txt", "log", "md", "readme"},
    {"exe", "msi", "app", "com"},
    {"png", "jpg", "jpeg", "gif", "bmp", "ico", "svg"},
    {"mp3", "wav", "aac", "ogg", "wma", "flac"},
    {"mp4", "avi", "mkv", "mov", "wmv", "flv"},
    {"zip", "rar", "tar", "7z", "gz"},
    {"pdf"},
    {"doc", "docx"},
    {"xls", "xlsx"},
    {"unknown", "", "tx", "txtx", "docxx", "7"},
};

constexpr int kIconSize = 24;

// Takes a key, not a file name; names go through icon_key() first.
Image file_icon(std::string_view key) {
  Image canvas = make_canvas(kIconSize, kIconSize);
  draw_file_icon(canvas, 0, 0, key);
  return canvas;
}

// The painted pixels outside the square of `size` from (x, y), as "(x, y)".
std::vector<std::string> painted_outside(const Image& canvas, int x, int y, int size) {
  std::vector<std::string> out;
  for (int yy = 0; yy < canvas.height; ++yy) {
    for (int xx = 0; xx < canvas.width; ++xx) {
      // The square is half open: size 24 at 18 covers 18 to 41. White counts as unpainted, so a
      // white pixel drawn outside would go unnoticed.
      const bool inside = xx >= x && xx < x + size && yy >= y && yy < y + size;
      if (inside || canvas.pixel(xx, yy) == 0xFFFFFF) continue;
      out.push_back("(" + std::to_string(xx) + ", " + std::to_string(yy) + ")");
    }
  }
  return out;
}

bool painted(const Image& canvas) {
  for (int yy = 0; yy < canvas.height; ++yy) {
    for (int xx = 0; xx < canvas.width; ++xx) {
      if (canvas.pixel(xx, yy) != 0xFFFFFF) return true;
    }
  }
  return false;
}

// Whether `part` appears whole somewhere in `picture`.
bool shows(const Image& picture, const Image& part) {
  // Tries every position at which part fits entirely; a part larger than the picture is never
  // found. Its white background has to match as well, so an icon on a tinted area does not count.
  for (int y = 0; y + part.height <= picture.height; ++y) {
    for (int x = 0; x + part.width <= picture.width; ++x) {
      bool same = true;
      for (int py = 0; same && py < part.height; ++py) {
        // The first differing pixel ends both inner loops, which keeps the search over the 800 by
        // 600 sheet short.
        for (int px = 0; same && px < part.width; ++px) same = picture.pixel(x + px, y + py) == part.pixel(px, py);
      }
      if (same) return true;
    }
  }
  return false;
}

TEST(FileIcon, OneIconPerKindTheSameForEveryEndingOfIt) {
  std::vector<Image> icons;
  for (const auto& kind : kKinds) {
    const Image first = file_icon(kind.front());
    for (const char* key : kind) EXPECT_EQ(file_icon(key).data, first.data) << key << " is drawn as " << kind.front();
    // Only earlier kinds are compared, so each pair is checked once: ten kinds make 45 pairs.
    for (std::size_t other = 0; other < icons.size(); ++other) {
      EXPECT_NE(first.data, icons[other].data) << kind.front() << " is drawn as " << kKinds[other].front();
    }
    // Added after the comparison, or the kind would be compared with itself. The order keeps
    // icons[i] in step with kKinds[i] for the message above.
    icons.push_back(first);
  }
  // A file's name picks its icon by the key of its ending.
  const std::pair<const char*, const char*> names[] = {
      {"Holiday.JPEG", "png"},       {"archive.tar.GZ", "zip"}, {"README", "txt"},
      {"report.final.docx", "doc"}, {"Makefile", "unknown"},
  };
  // Traced for one name: "archive.tar.GZ" has the key "gz", which must draw the same icon as
  // "zip".
  for (const auto& [name, kind] : names) EXPECT_EQ(file_icon(icon_key(name)).data, file_icon(kind).data) << name;
}

TEST(FileIcon, EveryKindDrawsInsideItsSquare) {
  for (const auto& kind : kKinds) {
    // An icon of 24 at 18 leaves 18 free pixels on every side of the 60, room for stray pixels to
    // show.
    Image canvas = make_canvas(60, 60);
    draw_file_icon(canvas, 18, 18, kind.front());
    // Without this, an icon that draws nothing would pass the check below.
    EXPECT_TRUE(painted(canvas)) << kind.front();
    for (const auto& pixel : painted_outside(canvas, 18, 18, kIconSize)) {
      ADD_FAILURE() << kind.front() << " paints " << pixel;
    }
  }
  // Off the picture's edge the icon is cut, never wrapped.
  Image corner = make_canvas(30, 30);
  // Only 12 of the 24 columns and rows fit here. Wrapped pixels would land at a low x or y,
  // outside the square.
  draw_file_icon(corner, 18, 18, "zip");
  EXPECT_TRUE(painted_outside(corner, 18, 18, kIconSize).empty());
}

TEST(FolderIcon, EachSizeDrawsInsideItsSquare) {
  std::vector<Image> sizes;
  for (const int size : {20, 24}) {
    Image canvas = make_canvas(60, 60);
    draw_folder_icon(canvas, 18, 18, size);
    EXPECT_TRUE(painted(canvas)) << size;
    for (const auto& pixel : painted_outside(canvas, 18, 18, size)) ADD_FAILURE() << size << " paints " << pixel;
    sizes.push_back(std::move(canvas));
  }
  // The sizes must give different pictures, so a size that is ignored is caught.
  EXPECT_NE(sizes[0].data, sizes[1].data);
  Image folder = make_canvas(kIconSize, kIconSize);
  draw_folder_icon(folder, 0, 0, kIconSize);
  // A folder must not look like any kind of document.
  for (const auto& kind : kKinds) EXPECT_NE(folder.data, file_icon(kind.front()).data) << kind.front();
}

// The label depends on the folder flag, the colours on the name alone: "album.zip" as a folder is
// labelled "文件夹" but keeps the archive colours. The two colour rules also know different endings:
// "clip.mov" has the video colour in the first and the plain grey on mac, while "movie.MKV" has a
// video colour in both.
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

// The sheet's layout is pinned by its golden picture (golden_test).
TEST(IconSheet, ShowsTheFolderAndEveryKindOfDocument) {
  FontFolder none(FontFolder::Kind::none);
  const Image sheet = paint_icon_test_sheet();
  ASSERT_EQ(sheet.width, 800);
  ASSERT_EQ(sheet.height, 600);
  Image folder = make_canvas(kIconSize, kIconSize);
  draw_folder_icon(folder, 0, 0, kIconSize);
  EXPECT_TRUE(shows(sheet, folder));
  // The search needs an exact match, so the sheet has to draw its icons at 24 pixels on white.
  for (const auto& kind : kKinds) EXPECT_TRUE(shows(sheet, file_icon(kind.front()))) << kind.front();
}

TEST(IconSheet, CommandRepliesWithThePngInBase64) {
  FontFolder none(FontFolder::Kind::none);
  ::testing::internal::CaptureStdout();
  auto reply = generate_icon_test_image();
  // Capturing ends before the first ASSERT, which could otherwise leave the test with the output
  // still redirected.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The printed length is that of the base64 text, not of the PNG's bytes.
  EXPECT_NE(out.find("图标测试图片生成成功，Base64长度: " + std::to_string(reply->size()) + " 字符\n"), std::string::npos);
  auto png = base64::decode(*reply);
  ASSERT_TRUE(png.ok());
  auto picture = decode_png(*png);
  ASSERT_TRUE(picture.ok());
  // PNG is lossless, so the decoded reply must equal a freshly painted sheet. Both are painted
  // under the same font setting, and the sheet must come out the same each time.
  EXPECT_EQ(to_rgb(*picture).data, paint_icon_test_sheet().data);
}

}  // namespace
}  // namespace lumdra::promotion
