// The Win7, Win10 and Win2000 pictures with the pinned face: canvas sizes,
// the selected first row, icons, and the no-font error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "promotion/painter.hpp"
#include "promotion/support/promotion_support.hpp"

namespace lumdra::promotion {
namespace {

using testing::failed_probes;
using testing::file;
using testing::files_named;
using testing::folder;
using testing::FontFolder;
using testing::Probe;

// Shared by the tests that need a drive name; the drive-name test paints it against a second name
// and looks for the pixels that differ.
constexpr std::string_view kQuark = "夸克网盘";

// A Quark share's picture request.
PictureRequest quark_request(const std::vector<PromotionFileItem>& files) {
  PictureRequest request;
  request.title = "分享标题";
  request.drive_name = kQuark;
  request.files = files;
  return request;
}

// Numbers the names 目录0, 目录1 and so on, so the entries of one list stay distinct; a count of zero
// gives an empty list.
std::vector<PromotionFileItem> folders(int count) {
  std::vector<PromotionFileItem> out;
  for (int i = 0; i < count; ++i) out.push_back(folder("目录" + std::to_string(i)));
  return out;
}

// The heights pin both the step per row and its limits. Win7 moves in steps of 44: no files or
// three give 694, five folders give 738, and 11 folders and 30 files both give 958. That is five
// steps above 738, reached at ten entries, so growth has stopped by then. Win10 also steps by 44,
// Win2000 by 42 (854 to 896).
TEST(WinStyles, CanvasSizesFollowTheRowCount) {
  FontFolder pinned(FontFolder::Kind::pinned);
  struct Case {
    PictureStyle style;
    std::vector<PromotionFileItem> files;
    int width, height;
  } cases[] = {
      {PictureStyle::win7, files_named("f", 3), 1448, 694},
      {PictureStyle::win7, files_named("f", 30), 1448, 958},
      {PictureStyle::win7, folders(5), 1448, 738},
      {PictureStyle::win7, folders(11), 1448, 958},
      {PictureStyle::win7, {}, 1448, 694},
      {PictureStyle::win10, files_named("f", 3), 1440, 592},
      {PictureStyle::win10, files_named("f", 20), 1440, 856},
      {PictureStyle::win10, folders(9), 1440, 680},
      {PictureStyle::win10, {}, 1440, 592},
      {PictureStyle::win2000, files_named("f", 3), 1400, 602},
      {PictureStyle::win2000, files_named("f", 14), 1400, 896},
      {PictureStyle::win2000, folders(12), 1400, 854},
  };
  for (const auto& c : cases) {
    PictureRequest request;
    request.title = "分享";
    request.files = c.files;
    auto canvas = painter_for(c.style).paint(request);
    // An assertion that ends the test, because after an error there is no canvas for the next two
    // checks to read.
    ASSERT_TRUE(canvas.ok()) << canvas.error();
    EXPECT_EQ(canvas->width, c.width) << picture_style_name(c.style) << " " << c.files.size();
    EXPECT_EQ(canvas->height, c.height) << picture_style_name(c.style) << " " << c.files.size();
  }
}

// The list order decides what the probes meet: the folder takes the selected first row, the video
// the second and the archive the third. A sum such as 342 + 18 keeps a row's top apart from the
// offset inside it: Win7's rows start at 254, 298 and 342, so the archive's icon is probed at y =
// 360.
TEST(WinStyles, PixelProbes) {
  FontFolder pinned(FontFolder::Kind::pinned);
  std::vector<PromotionFileItem> files = {folder("资料"), file("电影.mkv", 2048), file("empty.zip", 0)};
  struct Case {
    PictureStyle style;
    std::vector<Probe> probes;
  } cases[] = {
      {PictureStyle::win7,
       {{422, 254, rgb(124, 190, 240)}, {1416, 294, rgb(124, 190, 240)}, {1000, 255, rgb(223, 241, 253)},
        {1000, 294, rgb(124, 190, 240)}, {1000, 300, 0xFFFFFF}, {444, 298 + 18, 0xD7463C},
        {444, 342 + 18, 0x965AC8}, {1370, 37, rgb(196, 80, 80)}, {1380, 46, 0xFFFFFF}, {1396, 62, 0xFFFFFF},
        {0, 0, rgb(206, 222, 242)}, {22, 22, rgb(138, 165, 200)}, {30, 210, rgb(247, 249, 252)},
        {416, 300, rgb(220, 224, 230)}, {28, 352 + 262, rgb(210, 218, 228)}}},
      {PictureStyle::win10,
       {{366, 190, rgb(153, 209, 255)}, {1000, 195, rgb(205, 232, 255)}, {390, 234 + 18, 0xD7463C},
        {390, 278 + 18, 0x965AC8}, {385, 190 + 14, rgb(238, 184, 52)}, {0, 0, rgb(217, 217, 217)},
        {1439, 300, rgb(217, 217, 217)}, {10, 60, rgb(0, 120, 215)}, {362, 300, rgb(225, 227, 230)},
        {30, 122, rgb(0, 120, 215)}, {140, 125, rgb(70, 76, 84)}, {1352, 352 + 210, rgb(0, 120, 215)},
        {1000, 300, 0xFFFFFF}}},
      {PictureStyle::win2000,
       {{1000, 255, rgb(10, 36, 106)}, {1000, 290, rgb(10, 36, 106)}, {1000, 300, 0xFFFFFF},
        {432, 294 + 18, 0xD7463C}, {432, 336 + 18, 0x965AC8}, {0, 0, 0xFFFFFF}, {1399, 300, rgb(64, 64, 64)},
        {6, 6, rgb(10, 36, 106)}, {1394, 6, rgb(44, 124, 204)}, {3, 300, rgb(212, 208, 200)},
        {14, 294 + 264, rgb(64, 64, 64)}, {286, 294 + 296, 0xFFFFFF}, {1102, 294 + 264, rgb(212, 208, 200)}}},
  };
  for (const auto& c : cases) {
    auto canvas = painter_for(c.style).paint(quark_request(files));
    ASSERT_TRUE(canvas.ok()) << canvas.error();
    // Wrong pixels are reported without stopping, so one run lists the failures of all three
    // styles.
    for (const auto& failure : failed_probes(*canvas, c.probes)) {
      ADD_FAILURE() << picture_style_name(c.style) << " " << failure;
    }
  }
}

// Paints the same request twice with only the drive's name changed and sorts the differing pixels
// into the expected boxes or "outside". This catches a name fixed in the painter as well as a
// layout that shifts with the name.
TEST(WinStyles, EachStyleNamesTheSharesOwnDriveAndNothingElseChanges) {
  FontFolder pinned(FontFolder::Kind::pinned);
  struct Box {
    int x0, y0, x1, y1;  // inclusive
    // Both corners belong to the box: the Win10 box holds x = 172 and x = 1138, but not 1139.
    bool holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  };
  const std::vector<PromotionFileItem> files = {folder("资料"), file("电影.mkv", 0)};
  // Three rows at least: the Win2000 status bar sits at l = 42 × 7.
  const int l = 42 * 7;
  const struct {
    PictureStyle style;
    std::vector<Box> boxes;  // where the drive's name is written
  } cases[] = {
      {PictureStyle::win7, {{168, 96, 1120, 136}}},
      {PictureStyle::win10, {{172, 106, 1138, 138}}},
      {PictureStyle::win2000, {{6, 6, 1270, 54}, {80, 162, 1298, 202}, {294, l + 264, 634, l + 296}}},
  };
  for (const auto& c : cases) {
    PictureRequest request = quark_request(files);
    auto quark = painter_for(c.style).paint(request);
    request.drive_name = "百度网盘";
    auto baidu = painter_for(c.style).paint(request);
    ASSERT_TRUE(quark.ok() && baidu.ok());
    // The loops below take their bounds from the first canvas and use them to index the second, so
    // the sizes must match first.
    ASSERT_EQ(quark->width, baidu->width);
    ASSERT_EQ(quark->height, baidu->height);
    std::vector<int> changed(c.boxes.size(), 0);
    int outside = 0;
    for (int y = 0; y < quark->height; ++y) {
      for (int x = 0; x < quark->width; ++x) {
        // Compares the three colour bytes of one pixel; equal pixels need no box.
        if (std::equal(quark->at(x, y), quark->at(x, y) + 3, baidu->at(x, y))) continue;
        // The boxes of a style do not overlap, so taking the first match counts a pixel once and
        // in the right box.
        const auto box = std::find_if(c.boxes.begin(), c.boxes.end(), [&](const Box& b) { return b.holds(x, y); });
        if (box == c.boxes.end()) {
          ++outside;
        } else {
          ++changed[box - c.boxes.begin()];
        }
      }
    }
    EXPECT_EQ(outside, 0) << picture_style_name(c.style);
    // Each box needs a change of its own; a total would hide one place that still shows a fixed
    // name.
    for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_GT(changed[i], 0) << picture_style_name(c.style) << " box " << i;
  }
}

// Compares the split view with the plain explorer picture of the side it should choose. Two "l"
// files against nine "r" files make the two sides give different pictures.
TEST(WinStyles, SplitViewPaintsTheRightEntriesElseTheLeft) {
  FontFolder pinned(FontFolder::Kind::pinned);
  ShareContents share;
  share.title = "分享";
  const std::string dir = testing::scratch_folder("win-split");
  const std::string split_path = dir + "/split.png", right_path = dir + "/right.png", left_path = dir + "/left.png";
  SplitDisplayData split{0, files_named("l", 2), files_named("r", 9)};
  ASSERT_TRUE(render_win10_split_view(split_path, share, split, false, "", kQuark).ok());
  ASSERT_TRUE(render_win10_explorer(right_path, "分享", files_named("r", 9), "", kQuark).ok());
  // Equal file sizes stand in for equal pictures. This must run before split_path is written again
  // below.
  EXPECT_EQ(std::filesystem::file_size(split_path), std::filesystem::file_size(right_path));
  // A right side that is present but empty counts as having nothing to show, so the left entries
  // are painted.
  split.right_files = std::vector<PromotionFileItem>{};
  // Here the flag is true and a watermark text is given, and the result must match an explorer
  // picture given the same text.
  ASSERT_TRUE(render_win2000_split_view(split_path, share, split, true, "水印", kQuark).ok());
  ASSERT_TRUE(render_win2000_explorer(left_path, "分享", files_named("l", 2), "水印", kQuark).ok());
  EXPECT_EQ(std::filesystem::file_size(split_path), std::filesystem::file_size(left_path));
}

TEST(WinStyles, WithoutAFontNothingIsWritten) {
  FontFolder none(FontFolder::Kind::none);
  const std::string path = testing::scratch_folder("win-nofont") + "/x.png";
  // The braced list needs one common pointer type, so the three functions must keep the same
  // signature for this loop to compile.
  for (auto render : {&render_win7_explorer, &render_win10_explorer, &render_win2000_explorer}) {
    auto written = render(path, "t", files_named("f", 2), "", kQuark);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "未找到可用字体");
    // The error must come before the file is created; one path serves all three styles because
    // none may leave a file there.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// The font is pinned so that painting succeeds and the write is the step that fails; otherwise the
// font error would come first.
TEST(WinStyles, AFailedWriteNamesTheStyle) {
  FontFolder pinned(FontFolder::Kind::pinned);
  // The parent folder must not exist, and the renderers must not create it: the expected text is
  // the system's error 2.
  const std::string path = "/nonexistent-dir/x.png";
  EXPECT_EQ(render_win7_explorer(path, "t", {}, "", kQuark).error(), "保存 Win7 风格图片失败: No such file or directory (os error 2)");
  EXPECT_EQ(render_win10_explorer(path, "t", {}, "", kQuark).error(), "保存 Win10 风格图片失败: No such file or directory (os error 2)");
  EXPECT_EQ(render_win2000_explorer(path, "t", {}, "", kQuark).error(),
            "保存 Win2000 风格图片失败: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lumdra::promotion
