// Watermarks: font size by area, layer sizes, the no-room branch, the
// empty random range, the angle's range, and the capture operations.
#include <gtest/gtest.h>

#include "promotion/png_io.hpp"
#include "promotion/watermark.hpp"
#include "promotion/support/promotion_support.hpp"

namespace lumdra::promotion {
namespace {

using testing::FontFolder;

TEST(Watermark, FontSizeAtTheAreaBoundaries) {
  const std::tuple<int, int, int> random_cases[] = {
      {1000, 1000, 20}, {1000, 1001, 24}, {500, 1000, 16}, {500, 1001, 20}, {450, 300, 16}};
  // Each limit belongs to the smaller size: 500,000 pixels give 16 and 500,500 give 20; 1,000,000
  // give 20 and 1,001,000 give 24. The 1LL makes the product 64 bits wide.
  for (const auto& [w, h, f] : random_cases) EXPECT_EQ(random_watermark_font_size(1LL * w * h), f) << w << "x" << h;
  const std::tuple<int, int, int> side_cases[] = {{400, 500, 16}, {401, 500, 20}, {1000, 500, 20}, {1001, 500, 24}};
  // The side areas have lower limits, 200,000 and 500,000 pixels, again inclusive.
  for (const auto& [w, h, f] : side_cases) EXPECT_EQ(side_watermark_font_size(1LL * w * h), f) << w << "x" << h;
}

TEST(Watermark, LayerSizeFromTheLines) {
  struct Case {
    const char* text;
    int font, cap;
    LayerSize size;
  } cases[] = {
      {"abcdefghijklmnopqrst", 16, 450 / 4, {64 + 112, 64 + 22, 1}},
      {"abc", 16, 112, {64 + 33, 64 + 22, 1}},
      {"a\n", 20, 1000, {80 + 14, 80 + 56, 2}},
      {"1\n2\n3\n4444444444", 24, 1000, {96 + 16, 96 + 99, 3}},
      {"", 16, 100, {64, 64 + 22, 1}},
      {"水印\r", 16, 100, {64 + 33, 64 + 22, 1}},
  };
  for (const auto& c : cases) {
    // The first term of each size is a margin of four times the font size. A character is
    // estimated at 0.7 of the font size and a line at 1.4, both truncated: "abc" at 16 gives 33
    // and 22. Twenty characters would give 224 but stop at the cap of 112. At most three lines
    // count, so the ten fours in the fourth add no width; a trailing newline opens a second line,
    // and "\r" counts as a character.
    const LayerSize got = watermark_layer_size(c.text, c.font, c.cap);
    EXPECT_EQ(got.width, c.size.width) << c.text;
    EXPECT_EQ(got.height, c.size.height) << c.text;
    EXPECT_EQ(got.lines, c.size.lines) << c.text;
  }
}

TEST(Watermark, ALineLongerThanAnyWidthIsLimitedByTheCap) {
  // 130 million characters at 24 pixels estimate more than an int holds.
  const LayerSize got = watermark_layer_size(std::string(130'000'000, 'a'), 24, 360);
  // The estimate is 2,184,000,000 pixels, above 2,147,483,647, so the cap must be applied before
  // the value is narrowed to int.
  EXPECT_EQ(got.width, 96 + 360);
  EXPECT_EQ(got.lines, 1);
}

TEST(Watermark, NoRoomLeavesTheCanvasByteIdentical) {
  FontFolder none(FontFolder::Kind::none);
  RandomSource random(1);
  // One line at size 16 makes a layer 86 pixels high, and with the space its rotation is given it
  // takes 146 (156 less the 10 free rows in AnEmptyRandomRangeTakesItsLowerBound), so 140 rows are
  // too few.
  Image canvas = make_canvas(200, 140, 0x336699);
  const Image before = canvas;
  ::testing::internal::CaptureStdout();
  add_random_position_watermark(canvas, "a watermark", 200, 140, random);
  add_side_watermark(canvas, "a watermark", 120, 140, "left", random);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(canvas.data, before.data);
  EXPECT_NE(out.find("警告: 图片空间不足，无法添加旋转水印\n"), std::string::npos);
  EXPECT_NE(out.find("[水印] left 区域空间不足，跳过水印\n"), std::string::npos);
}

TEST(Watermark, DrawsWhenThereIsRoomAndRepeatsForASeed) {
  FontFolder none(FontFolder::Kind::none);
  const std::string text(20, 'w');
  Image first = make_canvas(450, 300), second = make_canvas(450, 300);
  RandomSource a(42), b(42);
  add_random_position_watermark(first, text, 450, 300, a);
  add_random_position_watermark(second, text, 450, 300, b);
  // Checked first in meaning: two untouched canvases would also be equal to each other.
  EXPECT_NE(first.data, make_canvas(450, 300).data);
  EXPECT_EQ(first.data, second.data);
  // Only grey text pixels, blended at alpha 160 onto white.
  for (std::size_t i = 0; i < first.data.size(); ++i) EXPECT_GE(first.data[i], 100) << i;
}

TEST(Watermark, AnEmptyRandomRangeTakesItsLowerBound) {
  RandomSource random(3);
  // The second argument is a count, not an upper bound: offset(10, 3) yields 10, 11 or 12, and a
  // count of zero or less yields the first argument.
  EXPECT_EQ(random.offset(5, 0), 5);
  EXPECT_EQ(random.offset(5, -2), 5);
  for (int i = 0; i < 100; ++i) {
    const auto v = random.offset(10, 3);
    EXPECT_GE(v, 10);
    EXPECT_LE(v, 12);
  }
  // Free room of 2 x 10 pixels: FX / 3 = 0 and FX - 2FX/3 = 1 for every corner.
  FontFolder none(FontFolder::Kind::none);
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    RandomSource source(seed);
    // "ab" makes a layer of 86 x 86 that takes 146 x 146 here, which leaves the 2 x 10. Many seeds
    // are tried so that the random choices vary, and none may end in the no-room branch.
    Image canvas = make_canvas(148, 156);
    ::testing::internal::CaptureStdout();
    add_random_position_watermark(canvas, "ab", 148, 156, source);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("空间不足"), std::string::npos) << out;
    EXPECT_NE(canvas.data, make_canvas(148, 156).data) << seed;
  }
}

TEST(Watermark, AngleStaysInItsRange) {
  RandomSource random(9);
  for (int i = 0; i < 20000; ++i) {
    const double a = random.real(-35.0, -15.0);
    ASSERT_GE(a, -35.0);
    // The upper end is excluded, the lower one included.
    ASSERT_LT(a, -15.0);
  }
}

TEST(Watermark, CapturesAreDecodedWatermarkedAndEncoded) {
  FontFolder none(FontFolder::Kind::none);
  RandomSource random(5);
  auto png = encode_png(make_layer(800, 600, Rgba{250, 250, 250, 255}));
  ASSERT_TRUE(png.ok());
  auto single = watermark_capture_single(*png, "水印文字", random);
  ASSERT_TRUE(single.ok()) << single.error();
  auto decoded = decode_png(*single);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 800);
  // A layer has four channels and a canvas three, so the picture is converted first; otherwise the
  // data would differ even without a watermark.
  EXPECT_NE(to_rgb(*decoded).data, make_canvas(800, 600, rgb(250, 250, 250)).data);

  ::testing::internal::CaptureStdout();
  auto split = watermark_capture_split(*png, "水印文字", random);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(split.ok());
  // The left pane gets 40% of the 800 columns and the right pane the remaining 480.
  EXPECT_NE(out.find("[水印] left 区域水印 - 区域:320x600"), std::string::npos) << out;
  EXPECT_NE(out.find("[水印] right 区域水印 - 区域:480x600"), std::string::npos) << out;

  // With a single column the left pane takes it and the right one is 0 wide. Lack of room skips
  // the watermark but is no error, so the call still succeeds.
  auto narrow = encode_png(make_layer(1, 600, Rgba{0, 0, 0, 255}));
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(watermark_capture_split(*narrow, "x", random).ok());
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[水印] right 区域空间不足，跳过水印"), std::string::npos);

  auto bad = watermark_capture_single("not a png", "x", random);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("解码 PNG 失败: ")) << bad.error();
  // 40% of 1 truncates to 0 and is raised to 1, so the left pane is never empty here.
  EXPECT_EQ(split_left_width(1), 1);
  EXPECT_EQ(split_left_width(5), 2);
  EXPECT_EQ(split_left_width(1000), 400);
}

}  // namespace
}  // namespace lumdra::promotion
