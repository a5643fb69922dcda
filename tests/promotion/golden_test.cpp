// Every style's picture rendered with the pinned face and a seeded
// watermark, written to build/promotion-pictures/ for a person to look at
// and compared with its golden PNG (tests/promotion/golden/) within a small
// tolerance. LUMDRA_UPDATE_GOLDEN=1 rewrites the goldens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "promotion/icons.hpp"
#include "promotion/painter.hpp"
#include "promotion/png_io.hpp"
#include "promotion/support/promotion_support.hpp"

namespace lumdra::promotion {
namespace {

using testing::file;
using testing::folder;
using testing::FontFolder;

// Paints one picture per style and layout, plus the icon sheet, saves each for viewing and then
// either stores it as the new golden or measures it against the old one. The sample files feed
// golden_cases(), which fills the requests; the test paints them in order, and read_file() and
// difference() serve the comparison. All requests share one seeded generator, so the order of the
// cases is part of the expected result.
std::vector<PromotionFileItem> sample_files() {
  return {folder("第一季"),
          folder("花絮与幕后"),
          file("电影.2024.1080p.mkv", 2'500'000'000ULL),
          file("字幕 简体中文.srt", 48'000),
          file("封面.jpg", 350'000),
          file("原声音乐.flac", 31'000'000),
          file("资料合集.zip", 1'200'000'000ULL),
          file("说明.pdf", 1'048'576),
          file("a very long file name that needs to be cut with the ellipsis rule of the painter.docx", 9'000),
          file("readme.txt", 0),
          file("表格.xlsx", 20'480)};
}

// The name is also the PNG's base name, so renaming a case needs its golden renamed too.
struct GoldenCase {
  const char* name;
  PictureStyle style;
  PictureRequest request;
};

// Each request keeps the address of random, which must outlive the returned cases. Numbers drawn
// for one picture move the start of the next one's sequence, so a case inserted in the middle can
// shift the watermarks after it.
std::vector<GoldenCase> golden_cases(RandomSource& random) {
  PictureRequest plain;
  plain.title = "推广示例 · 影视合集";
  plain.files = sample_files();
  plain.watermark = {true, "@Lumdra 水印"};
  plain.drive_name = "夸克网盘";
  plain.random = &random;
  PictureRequest short_list = plain;
  // Three entries with a folder are few enough for the sample pane; the eleven of the full list
  // are not.
  short_list.files = {folder("第一季"), file("电影.mkv", 2'500'000'000ULL), file("资料.zip", 900'000)};
  PictureRequest split = plain;
  split.files = {folder("第一季"), file("海报.png", 120'000)};
  // The left pane repeats the request's own files, and index 0 selects the folder.
  split.split = SplitDisplayData{0, split.files,
                                 std::vector<PromotionFileItem>{file("第01集.mp4", 700'000'000), file("第02集.mp4", 710'000'000),
                                                                folder("特典")}};
  return {{"windows", PictureStyle::windows, plain},       {"windows-pane", PictureStyle::windows, short_list},
          {"windows-split", PictureStyle::windows, split}, {"mac", PictureStyle::mac, short_list},
          {"mac-split", PictureStyle::mac, split},         {"win7", PictureStyle::win7, plain},
          {"win10", PictureStyle::win10, plain},           {"win2000", PictureStyle::win2000, plain}};
}

// Binary mode keeps the PNG's bytes intact. A file that cannot be opened reads as an empty string
// and shows up at the decode check.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Share of pixels whose channels differ by more than 48, and the largest
// difference.
std::pair<double, int> difference(const Image& a, const Image& b) {
  std::size_t off = 0;
  int largest = 0;
  // Three bytes make a pixel, and b is indexed by a's length, so both pictures must have the same
  // size.
  for (std::size_t i = 0; i < a.data.size(); i += 3) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.data[i + c] - b.data[i + c]));
    largest = std::max(largest, worst);
    // One channel is enough: (10, 20, 30) against (10, 80, 30) has a worst of 60 and counts, while
    // a difference of exactly 48 does not.
    if (worst > 48) ++off;
  }
  return {static_cast<double>(off) / static_cast<double>(a.data.size() / 3), largest};
}

TEST(GoldenPictures, EveryStyleMatchesItsGolden) {
  // A missing font fails the test instead of skipping it, since other glyphs could not match the
  // goldens.
  ASSERT_FALSE(testing::pinned_font_file().empty()) << "scripts/setup installs fonts-noto-cjk";
  FontFolder pinned(FontFolder::Kind::pinned);
  RandomSource random(2024);
  const std::filesystem::path golden_dir = std::filesystem::path(LUMDRA_SOURCE_DIR) / "tests/promotion/golden";
  // Being set is what counts: a value of 0 also rewrites the goldens.
  const bool update = std::getenv("LUMDRA_UPDATE_GOLDEN") != nullptr;
  auto cases = golden_cases(random);
  // Only the name is used for this entry; its style and empty request are never painted.
  cases.push_back({"icons", PictureStyle::windows, {}});
  for (auto& c : cases) {
    Image picture;
    if (std::string_view(c.name) == "icons") {
      picture = paint_icon_test_sheet();
    } else {
      auto painted = painter_for(c.style).paint(c.request);
      ASSERT_TRUE(painted.ok()) << c.name << ": " << painted.error();
      picture = std::move(painted).value();
    }
    const std::string file_name = std::string(c.name) + ".png";
    // Saved before the comparison, so a picture that fails can still be looked at.
    ASSERT_TRUE(write_png_file(picture, testing::picture_folder() + "/" + file_name).ok());
    if (update) {
      ASSERT_TRUE(write_png_file(picture, (golden_dir / file_name).string()).ok());
      continue;
    }
    auto golden = decode_png(read_file(golden_dir / file_name));
    ASSERT_TRUE(golden.ok()) << file_name << ": " << golden.error();
    const Image expected = to_rgb(*golden);
    // Unequal sizes must stop here, before difference() walks both buffers.
    ASSERT_EQ(picture.width, expected.width) << c.name;
    ASSERT_EQ(picture.height, expected.height) << c.name;
    const auto [share, largest] = difference(picture, expected);
    // The limit is 0.2 percent: the 800 by 600 icon sheet may have 960 pixels off. The largest
    // difference is only reported.
    EXPECT_LE(share, 0.002) << c.name << ": " << share * 100 << "% of pixels differ (largest " << largest << ")";
  }
}

}  // namespace
}  // namespace lumdra::promotion
