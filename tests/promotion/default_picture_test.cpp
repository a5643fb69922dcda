// The default explorer picture (normal and split) and the mac picture,
// probed pixel by pixel with the block marks of the no-font path.
#include <gtest/gtest.h>

#include "promotion/painter.hpp"
#include "promotion/text.hpp"
#include "promotion/support/promotion_support.hpp"

namespace lumdra::promotion {
namespace {

using testing::failed_probes;
using testing::file;
using testing::files_named;
using testing::folder;
using testing::FontFolder;
using testing::Probe;

// Paints small listings in the windows and mac styles and checks chosen pixels, sizes, whole
// buffers, messages and errors. The helpers build requests, cases() pairs them with the expected
// size and probes, and the first test paints them and reports the wrong pixels. Coordinates are
// absolute: windows row i covers y 62 + 32i to 93 + 32i, and mac rows are 35 apart. Text probes
// rely on the no-font blocks, so those tests hold a FontFolder of kind none while they paint.
constexpr Rgb kWhite = 0xFFFFFF;
constexpr Rgb kStripe = 0xF8F8F8;
constexpr Rgb kSelected = 0xB4B4B4;

// ASSERT macros need a void function, so a refused request is recorded with EXPECT and an empty
// image is returned for the caller's own checks to fail on.
Image paint(PictureStyle style, const PictureRequest& request) {
  auto canvas = painter_for(style).paint(request);
  EXPECT_TRUE(canvas.ok()) << canvas.error();
  return canvas.ok() ? std::move(canvas).value() : Image{};
}

PictureRequest listing(std::vector<PromotionFileItem> files, std::string title = "分享") {
  PictureRequest request;
  request.title = std::move(title);
  request.files = std::move(files);
  return request;
}

// x of the k-th block of a fallback text drawn at x0.
int cell(int x0, int k) { return x0 + 9 * k + 1; }

// Each probe is x, y and the expected colour. Text probes take their x from cell(): blocks are 9
// pixels apart, so cell(25, 22) is 25 + 198 + 1 = 224.
struct PictureCase {
  const char* name;
  PictureStyle style;
  PictureRequest request;
  int width, height;
  std::vector<Probe> probes;
};

// Nine entries is the longest list here that still gets the sample pane; ten with a folder do not,
// as the row preparation test shows.
std::vector<PromotionFileItem> nine_with_folder_at_four() {
  auto files = files_named("f", 9);
  files[4] = folder("文件夹");
  return files;
}

// The ending adds four characters, so 96 gives a name of 100.
std::vector<PromotionFileItem> with_long_name(std::size_t chars) {
  return {file(std::string(chars, 'n') + ".txt")};
}

SplitDisplayData split_of(std::vector<PromotionFileItem> left, std::optional<std::vector<PromotionFileItem>> right,
                          std::optional<std::size_t> selected) {
  // The struct takes the selection first, unlike this function's parameters.
  return {selected, std::move(left), std::move(right)};
}

PictureRequest split_request(SplitDisplayData split) {
  // The left files are copied into the listing before split is moved from; the other order would
  // list nothing.
  PictureRequest request = listing(split.left_files);
  request.split = std::move(split);
  return request;
}

std::vector<PictureCase> cases() {
  std::vector<PictureCase> out;
  // With no rows the height is 95 and the status bar's line lies 30 above the bottom, at y 65. The
  // text begins "0 个": cell 0 is painted, the space leaves cell 1 in the bar's colour, cell 2 is
  // painted. The frame leaves out the bottom right pixel (449, 94), which stays white.
  out.push_back({"empty listing", PictureStyle::windows, listing({}), 450, 95,
                 {{0, 0, 0xCCCCCC}, {448, 94, 0xCCCCCC}, {449, 94, kWhite}, {449, 93, 0xCCCCCC},
                  {5, 40, 0xCCCCCC}, {5, 39, 0xF0F0F0}, {5, 65, 0xCCCCCC}, {5, 66, 0xF0F0F0},
                  {cell(25, 0), 74, 0x666666}, {cell(25, 1), 74, 0xF0F0F0}, {cell(25, 2), 74, 0x666666},
                  {cell(50, 0), 13, 0x333333}}});
  // Even rows are striped. The height is 95 + 32 * 15 = 575, and row 14, at y 510, is the last
  // one.
  out.push_back({"15 files", PictureStyle::windows, listing(files_named("f", 15)), 450, 575,
                 {{420, 62, kStripe}, {420, 93, kStripe}, {420, 94, kWhite}, {420, 126, kStripe},
                  {420, 32 * 14 + 62, kStripe}, {cell(61, 0), 74, 0x000000}, {5, 545, 0xCCCCCC}}});
  // 95 + 32 * 16 would be 607, but the picture stops at 600 and shows 15 rows. They end at y 541,
  // leaving white down to the status line at 570.
  out.push_back({"16 files", PictureStyle::windows, listing(files_named("f", 16)), 450, 600,
                 {{420, 32 * 14 + 62, kStripe}, {420, 542, kWhite}, {420, 569, kWhite}, {5, 570, 0xCCCCCC},
                  // "0 个文件夹, 16 个文件 (显示前15项)": 23 characters, the last at cell 22
                  {cell(25, 22), 579, 0x666666}, {cell(25, 23), 579, 0xF0F0F0}}});
  // The folder is entry 4 of the request, yet the selection grey is expected in row 0. The pane
  // widens the picture to 600 and holds the six long samples in rows 0 to 5, so the spot in row 6
  // is white.
  out.push_back({"nine with a folder", PictureStyle::windows, listing(nine_with_folder_at_four()), 600, 383,
                 {{200, 62, kSelected}, {200, 93, kSelected}, {cell(61, 0), 74, kWhite}, {200, 94, kWhite},
                  {200, 126, kStripe}, {250, 62, kStripe}, {583, 62, kStripe}, {584, 62, kWhite},
                  {255 + 1 + 4, 32 * 5 + 71 + 4, 0xF5F5F5}, {255 + 4, 32 * 6 + 71 + 4, kWhite},
                  {cell(291, 0), 32 * 5 + 74, 0x000000}}});
  out.push_back({"ten entries", PictureStyle::windows, listing(files_named("f", 10)), 450, 415,
                 {{420, 62, kStripe}}});
  auto zip_files = files_named("f", 3);
  zip_files[1] = file("x.zip");
  // Here the grey stays in row 1, the archive's own index. Pane row 2 is "config", the folder
  // among the short samples, with its name in 0x000080 where the file in row 0 has black.
  out.push_back({"three with an archive", PictureStyle::windows, listing(zip_files), 600, 191,
                 {{200, 94, kSelected}, {200, 62, kStripe}, {255 + 10, 32 * 2 + 71 + 10, 0xFFCC66},
                  {cell(291, 0), 32 * 2 + 74, 0x000080}, {cell(291, 0), 74, 0x000000}}});
  auto long_left = with_long_name(96);
  long_left.push_back(folder("sub"));
  // The long name is probed in row 1, though it comes first in the request. Cell 19 (x 233) is
  // painted and cell 20 (x 242) is white, so the 100 characters are cut to 20 cells.
  out.push_back({"a long name beside the pane", PictureStyle::windows, listing(long_left), 600, 159,
                 {{cell(61, 19), 32 + 74, 0x000000}, {cell(61, 20), 32 + 74, kWhite}, {237, 32 + 74, 0x000000}}});
  // The longer right side sets the height, capped at 600. Left stripes go on to row 14 although
  // only two files are there.
  out.push_back({"split 2 + 20", PictureStyle::windows,
                 split_request(split_of(files_named("l", 2), files_named("r", 20), 0)), 600, 600,
                 {{200, 62, kSelected}, {200, 32 * 14 + 62, kStripe}, {580, 32 * 14 + 62, kStripe},
                  {cell(291, 0), 32 * 14 + 74, 0x000000}, {240, 40, 0xCCCCCC}, {240, 569, 0xCCCCCC},
                  {240, 570, 0xCCCCCC}, {5, 575, 0xE6E6E6},
                  // "2 项 | 右侧: 20 项": 14 characters
                  {cell(25, 13), 579, 0x333333}, {cell(25, 14), 579, 0xE6E6E6}}});
  // Without right files the picture is 450 by 300 and the left rows are not drawn, but the status
  // bar still counts them: "3 项" fills cells 0 to 2.
  out.push_back({"split without a right pane", PictureStyle::windows,
                 split_request(split_of(files_named("l", 3), std::nullopt, std::nullopt)), 450, 300,
                 {{420, 62, kWhite}, {30, 80, kWhite}, {5, 275, 0xE6E6E6}, {cell(25, 0), 279, 0x333333},
                  {cell(25, 3), 279, 0xE6E6E6}}});
  // mac
  out.push_back({"mac, 12 entries", PictureStyle::mac, listing(files_named("m", 12)), 700, 500,
                 {{0, 0, 0xF8F9FA}, {31, 31, 0xFAFBFC}, {31, 100, kWhite}, {31, 89, 0xE1E5E9},
                  {45, 45, 0xFF5F57}, {65, 56, 0xFFBD2E}, {96, 56, 0x28C940}, {670, 100, 0xE1E5E9},
                  {65, 35 * 9 + 110, 0x8E8E93}, {65, 35 * 10 + 110, kWhite}, {cell(580, 0), 35 * 9 + 109, 0x9CA3AF},
                  {360, 200, kWhite}}});
  auto mac_three = files_named("m", 3);
  mac_three[2] = folder("子目录");
  // Unlike in the windows picture the folder keeps row 2. The pane widens the picture from 700 to
  // 900, and the size column moves from x 580 to 840, which leaves the old place white.
  out.push_back({"mac, folder at index 2", PictureStyle::mac, listing(mac_three), 900, 500,
                 {{56, 167, kSelected}, {344, 199, kSelected}, {345, 167, kWhite}, {cell(94, 0), 35 * 2 + 106, kWhite},
                  {65, 35 * 2 + 110, 0x3FAAE5}, {360, 200, 0xC8C8C8}, {385, 35 * 5 + 110, 0x8E8E93},
                  {cell(840, 0), 109, 0x9CA3AF}, {cell(580, 0), 109, kWhite}}});
  // 36 letters, three spaces and an x make 40 bytes; a fourth space makes 41. Spaces paint
  // nothing, so they show where a name was cut: the shorter name has a gap at cell 38 and its x at
  // 39, while the longer one has a mark at 38, where its uncut form has a space.
  const std::string forty = std::string(36, 'a') + "   x";
  const std::string forty_one = std::string(36, 'a') + "    x";
  out.push_back({"mac, 40 and 41 bytes", PictureStyle::mac, listing({file(forty), file(forty_one)}), 700, 500,
                 {{cell(94, 38), 106, kWhite}, {cell(94, 39), 106, 0x000000}, {cell(94, 38), 35 + 106, 0x000000},
                  {cell(94, 40), 35 + 106, kWhite}}});
  out.push_back({"mac, empty file and folder show no size", PictureStyle::mac,
                 listing({file("empty.bin", 0), {"dir", 4096, true, std::nullopt}}), 900, 500,
                 {{cell(580, 0), 109, kWhite}, {cell(580, 0), 35 + 109, kWhite}}});
  // The selection follows the given index: row 1 is grey. The right pane's first icon has the
  // folder blue.
  out.push_back({"mac split", PictureStyle::mac,
                 split_request(split_of(files_named("l", 2), std::vector{folder("r")}, 1)), 900, 500,
                 {{56, 35 + 98, kSelected}, {385, 110, 0x3FAAE5}}});
  return out;
}

TEST(ExplorerPictures, PixelProbesOfEveryCase) {
  FontFolder none(FontFolder::Kind::none);
  for (const auto& c : cases()) {
    const Image canvas = paint(c.style, c.request);
    EXPECT_EQ(canvas.width, c.width) << c.name;
    EXPECT_EQ(canvas.height, c.height) << c.name;
    if (c.style == PictureStyle::windows) {
      // The windows frame's missing corner pixel is checked at every size; mac pictures have no
      // such rule here.
      EXPECT_EQ(canvas.pixel(c.width - 1, c.height - 1), kWhite) << c.name;
    }
    for (const auto& failure : failed_probes(canvas, c.probes)) ADD_FAILURE() << c.name << " " << failure;
  }
}

TEST(ExplorerPictures, ANameOverSixtyCharactersKeepsSixty) {
  FontFolder pinned(FontFolder::Kind::pinned);
  // The y is the 60th character, so a cut one place too early or late changes the picture.
  const std::string kept = std::string(59, 'x') + "y";
  const Image cut = paint(PictureStyle::windows, listing({file(kept + "zzzz")}));
  // The expected picture is the same listing with an empty name and the text drawn over it. The
  // buffers must match byte for byte, so the two listings may differ in nothing but the name, the
  // icon included.
  Image expected = paint(PictureStyle::windows, listing({file("")}));
  draw_picture_text(expected, kept + "...", 61, 73, 14, 0x000000);
  EXPECT_EQ(cut.data, expected.data);
  Image whole = paint(PictureStyle::windows, listing({file("")}));
  draw_picture_text(whole, kept, 61, 73, 14, 0x000000);
  // Exactly 60 characters are kept whole, with no dots added.
  EXPECT_EQ(paint(PictureStyle::windows, listing({file(kept)})).data, whole.data);
}

TEST(ExplorerPictures, RowPreparationPicksTheSamplePane) {
  ShareContents share;
  share.files = nine_with_folder_at_four();
  auto rows = prepare_folder_view_rows(share);
  // The index refers to the files in the order given: the folder is still at 4, although the
  // windows picture shows its selection in row 0.
  EXPECT_EQ(rows.selected_index, std::optional<std::size_t>(4));
  EXPECT_EQ(rows.right_files, simulated_right_files_long());
  share.files = files_named("f", 3);
  // The upper-case ending checks that the archive rule ignores case here too.
  share.files[2].name = "Backup.ZIP";
  rows = prepare_folder_view_rows(share);
  EXPECT_EQ(rows.selected_index, std::optional<std::size_t>(2));
  EXPECT_EQ(rows.right_files, simulated_right_files_short());
  share.files = files_named("f", 10);
  share.files[0] = folder("d");
  rows = prepare_folder_view_rows(share);
  // Ten entries get no pane even with a folder first, and the files pass through unchanged.
  EXPECT_FALSE(rows.right_files.has_value());
  EXPECT_FALSE(rows.selected_index.has_value());
  EXPECT_EQ(rows.left_files, share.files);
}

TEST(ExplorerPictures, WatermarkSwitchAndEmptyText) {
  FontFolder none(FontFolder::Kind::none);
  // Requests hold only a pointer to this generator, so it has to outlive their painting.
  RandomSource random(7);
  PictureRequest plain = listing(files_named("f", 12));
  const Image bare = paint(PictureStyle::windows, plain);
  PictureRequest empty_text = plain;
  empty_text.watermark = {true, ""};
  empty_text.random = &random;
  // An empty text must leave the picture identical to one with the watermark off.
  EXPECT_EQ(paint(PictureStyle::windows, empty_text).data, bare.data);
  PictureRequest marked = plain;
  marked.watermark = {true, "水印"};
  marked.random = &random;
  EXPECT_NE(paint(PictureStyle::windows, marked).data, bare.data);

  // The split picture calls the side watermarks even for an empty text.
  PictureRequest split = split_request(split_of(files_named("l", 2), files_named("r", 3), 0));
  split.watermark = {true, ""};
  split.random = &random;
  ::testing::internal::CaptureStdout();
  // Only the printed lines matter here, so the image is dropped.
  paint(PictureStyle::windows, split);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[水印] left 区域水印"), std::string::npos) << out;
  EXPECT_NE(out.find("[水印] right 区域水印"), std::string::npos) << out;
  EXPECT_NE(out.find("🎨 已添加左右两个随机位置的用户水印"), std::string::npos) << out;
}

TEST(ExplorerPictures, AListOverTheCapIsRefused) {
  PictureRequest request = listing(files_named("f", 10000));
  for (PictureStyle style : {PictureStyle::windows, PictureStyle::mac, PictureStyle::win7, PictureStyle::win10,
                             PictureStyle::win2000}) {
    auto canvas = painter_for(style).paint(request);
    // error() is read next, so a style that accepts the list ends the test at once.
    ASSERT_FALSE(canvas.ok());
    EXPECT_EQ(canvas.error(), "文件列表过长: 10000 项（上限 5000 项）");
  }
  // The limit is inclusive: exactly 5000 entries still paint.
  EXPECT_TRUE(painter_for(PictureStyle::windows).paint(listing(files_named("f", 5000))).ok());
}

TEST(ExplorerPictures, AFailedWriteNamesTheStyle) {
  FontFolder none(FontFolder::Kind::none);
  ShareContents share;
  share.title = "t";
  auto written = render_windows_folder_view("/nonexistent-dir/x.png", share, false, "");
  ASSERT_FALSE(written.ok());
  // The directory does not exist, so painting succeeds and the write fails. The windows message is
  // compared whole, the mac one only by its prefix.
  EXPECT_EQ(written.error(), "保存图片失败: No such file or directory (os error 2)");
  written = render_mac_folder_view("/nonexistent-dir/x.png", share, false, "");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("保存Mac风格图片失败: ")) << written.error();
}

}  // namespace
}  // namespace lumdra::promotion
