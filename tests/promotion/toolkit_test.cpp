// The drawing toolkit: the block marks of the no-font path, the layer
// overlay, the size text and the width-limited text with a pinned face.
#include <gtest/gtest.h>

#include <filesystem>

#include "promotion/fonts.hpp"
#include "promotion/text.hpp"
#include "promotion/support/promotion_support.hpp"

namespace lumdra::promotion {
namespace {

using testing::FontFolder;

// The top-left corners of every 5 x 8 block of `colour` found on the canvas.
std::vector<std::pair<int, int>> block_corners(const Image& canvas, Rgb colour) {
  // A pixel is a corner when neither its left nor its upper neighbour has the colour; at the
  // canvas edge a missing neighbour counts as free. Blocks that touched would be counted as one,
  // so this relies on the gaps between marks.
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      if (canvas.pixel(x, y) != colour) continue;
      const bool left_free = x == 0 || canvas.pixel(x - 1, y) != colour;
      const bool top_free = y == 0 || canvas.pixel(x, y - 1) != colour;
      if (left_free && top_free) out.emplace_back(x, y);
    }
  }
  return out;
}

TEST(FallbackMarks, OneBlockPerCharacterInNinePixelCells) {
  FontFolder none(FontFolder::Kind::none);
  EXPECT_EQ(picture_font(), nullptr);
  Image canvas = make_canvas(100, 60);
  draw_picture_text(canvas, "ab c", 10, 20, 14, 0x112233);
  // Cell i starts at 10 + 9i and its block one pixel further in and down: 11, 20 and 38. The space
  // would start at 29; it draws nothing but still takes its cell.
  const std::vector<std::pair<int, int>> expected = {{11, 21}, {20, 21}, {38, 21}};
  EXPECT_EQ(block_corners(canvas, 0x112233), expected);
  // The block fills columns 11 to 15 and rows 21 to 28, so the next column and the next row are
  // still white.
  EXPECT_EQ(canvas.pixel(15, 28), 0x112233u);  // the block's last row and column
  EXPECT_EQ(canvas.pixel(16, 21), 0xFFFFFFu);
  EXPECT_EQ(canvas.pixel(11, 29), 0xFFFFFFu);
}

TEST(FallbackMarks, TextNearTheEdgesIsLeftOut) {
  struct Case {
    int width, height, x, y;
    bool drawn;
  } cases[] = {
      {50, 95, 10, 85, false},  // y + 10 reaches the height
      {50, 95, 10, 84, true},
      {50, 95, 10, -1, false},
      {60, 30, 60 - 6, 5, false},  // cx + 6 reaches the width
      {60, 30, 60 - 7, 5, true},
      {60, 30, -3, 5, false},
  };
  // A mark that would cross an edge is dropped whole, not clipped. With height 95, y = 85 gives 95
  // and is refused, while y = 84 gives 94 and is drawn.
  for (const auto& c : cases) {
    Image canvas = make_canvas(c.width, c.height);
    draw_text_fallback(canvas, "x", c.x, c.y, 0x000000);
    EXPECT_EQ(!block_corners(canvas, 0x000000).empty(), c.drawn) << c.x << "," << c.y;
  }
  Image canvas = make_canvas(60, 30);
  // The last x that is drawn: the block covers columns 54 to 58 and leaves column 59 white.
  draw_text_fallback(canvas, "x", 60 - 7, 5, 0x000000);
  EXPECT_EQ(canvas.pixel(60 - 6, 6), 0x000000u);
  EXPECT_EQ(canvas.pixel(60 - 2, 6), 0x000000u);
  EXPECT_EQ(canvas.pixel(60 - 1, 6), 0xFFFFFFu);
}

TEST(FallbackMarks, LayerTextWithoutAFontIsSolidBlocks) {
  FontFolder none(FontFolder::Kind::none);
  Image layer = make_layer(60, 30);
  draw_layer_text(layer, "a b", 5, 3, Rgba{10, 20, 30, 160}, 16);
  // Layer marks differ from those on a canvas: they start at the given point, are 8 pixels wide
  // and 12 high, and k = 1 shows that the space gets a block too. The gap column (13 for the first
  // block) and row 15 stay transparent.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(layer.pixel_rgba(5 + 9 * k, 3), (Rgba{10, 20, 30, 160})) << k;
    EXPECT_EQ(layer.pixel_rgba(5 + 9 * k + 7, 3 + 11), (Rgba{10, 20, 30, 160})) << k;
    EXPECT_EQ(layer.pixel_rgba(5 + 9 * k + 8, 3), Rgba{}) << k;
  }
  EXPECT_EQ(layer.pixel_rgba(5, 15), Rgba{});
}

TEST(Overlay, BlendsByAlphaAndClipsToTheCanvas) {
  Image canvas = make_canvas(4, 4, 0x808080);
  const Image before = canvas;
  // A fully transparent layer must change no byte, so rounding in the blend may not creep in here.
  overlay_layer(canvas, make_layer(4, 4, Rgba{0, 0, 0, 0}), 0, 0);
  EXPECT_EQ(canvas.data, before.data);

  Image layer = make_layer(3, 3, Rgba{200, 10, 0, 255});
  layer.at(0, 0)[3] = 128;
  // Placed at (2, 2) on a 4 x 4 canvas, only the layer's upper left 2 x 2 pixels land; the others
  // must be skipped, not wrapped to another row.
  overlay_layer(canvas, layer, 2, 2);
  EXPECT_EQ(canvas.pixel(3, 3), rgb(200, 10, 0));
  EXPECT_EQ(canvas.pixel(1, 1), 0x808080u);
  EXPECT_EQ(canvas.pixel(3, 1), 0x808080u);
  // 128 x (1 - 128/255) + 200 x 128/255, truncated.
  EXPECT_EQ(canvas.pixel(2, 2), rgb(164, 68, 63));
}

TEST(FormatSize, OneDecimalWithTiesToEven) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},          {1280, "1.2 KB"},
      {1536, "1.5 KB"},     {1792, "1.8 KB"},        {1048575, "1024.0 KB"},    {1048576, "1.0 MB"},
      {4096000, "3.9 MB"},  {1073741824, "1.0 GB"},  {4200000000, "3.9 GB"},
  };
  // 1280 bytes are 1.25 KB and 1792 are 1.75 KB, exact ties that go to the even digits 1.2 and
  // 1.8. The unit is chosen before rounding, so 1048575 bytes read "1024.0 KB" and not "1.0 MB".
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(FitTextWidth, KeepsTheLongestPrefixThatFitsWithTheEllipsis) {
  FontFolder pinned(FontFolder::Kind::pinned);
  const FontRef font = load_system_font();
  ASSERT_NE(font, nullptr);
  const std::string text = "夸克网盘  ›  一个很长很长的分享标题 with Latin words";
  const int full = measure_text(*font, 18, text).width;
  ASSERT_GT(full, 100);
  // A limit of zero or less means no limit, not no room.
  EXPECT_EQ(fit_text_width(*font, 18, text, 0), text);
  EXPECT_EQ(fit_text_width(*font, 18, text, -5), text);
  // The limit is inclusive: a text exactly as wide as it is kept whole.
  EXPECT_EQ(fit_text_width(*font, 18, text, full), text);
  // The ellipsis comes back even where it is itself too wide, so the result may exceed a tiny
  // limit.
  EXPECT_EQ(fit_text_width(*font, 18, text, 1), "…");

  const std::string cut = fit_text_width(*font, 18, text, 120);
  ASSERT_TRUE(cut.ends_with("…"));
  EXPECT_LE(measure_text(*font, 18, cut).width, 120);
  // Less one for the ellipsis. Counting characters, not bytes, keeps the cut from falling inside a
  // multi-byte one.
  const auto kept = char_count(cut) - 1;
  EXPECT_EQ(cut, first_chars(text, kept) + "…");
  // One more character would no longer fit, which proves the kept prefix is the longest and not
  // merely a short enough one.
  EXPECT_GT(measure_text(*font, 18, first_chars(text, kept + 1) + "…").width, 120);
}

TEST(FitTextWidth, AVeryLongNameIsCutInOnePass) {
  FontFolder pinned(FontFolder::Kind::pinned);
  const FontRef font = load_system_font();
  ASSERT_NE(font, nullptr);
  // Measuring the text again for each prefix would cost time quadratic in this length.
  const std::string name(200000, 'w');
  const std::string cut = fit_text_width(*font, 20, name, 552);
  EXPECT_TRUE(cut.ends_with("…"));
  EXPECT_LE(measure_text(*font, 20, cut).width, 552);
}

TEST(FontSearch, FindsThePinnedFaceAndReportsNoneInAnEmptyFolder) {
  {
    // The inner scope ends before the empty folder is set up, since the destructor unsets the
    // variable that the next object needs.
    FontFolder pinned(FontFolder::Kind::pinned);
    ::testing::internal::CaptureStdout();
    EXPECT_NE(picture_font(), nullptr);
    EXPECT_NE(picture_font(), nullptr);
    // Two lookups print one line: the second must not load and announce the face again.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "成功加载字体: " + pinned.path() + "/msyh.ttc\n");
  }
  FontFolder none(FontFolder::Kind::none);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(picture_font(), nullptr);
  EXPECT_EQ(watermark_font(), nullptr);
  EXPECT_EQ(picture_font(), nullptr);
  EXPECT_EQ(load_system_font(), nullptr);
  const std::string warning = "警告: 无法加载任何系统字体，将使用备用渲染方案\n";
  // Four lookups print three warnings in all, so a repeated lookup does not warn anew even when no
  // font was found.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), warning + warning + warning);
}

TEST(FontSearch, RepeatedPicturesShareOneFaceUntilItsFileChanges) {
  FontFolder pinned(FontFolder::Kind::pinned);
  ::testing::internal::CaptureStdout();
  const FontRef first = load_system_font();
  ASSERT_NE(first, nullptr);
  // The same pointer is expected, not just an equal face: callers share one loaded font.
  EXPECT_EQ(load_system_font(), first);
  EXPECT_EQ(picture_font(), first);
  const GlyphRef glyph = first->glyph(U'字', 20);
  // Glyphs are shared as well, for the same character at the same size.
  EXPECT_EQ(first->glyph(U'字', 20), glyph);

  // Another file in its place is read anew; with none left there is no face.
  const std::string path = pinned.path() + "/msyh.ttc";
  // The path is a link, so this removes the link and leaves the installed font alone. It has to go
  // first, because copy_file by default refuses an existing target.
  std::filesystem::remove(path);
  std::filesystem::copy_file(testing::pinned_font_file(), path);
  const FontRef replaced = load_system_font();
  ASSERT_NE(replaced, nullptr);
  // The copy has the same bytes as the old face, so the change must be noticed from the file and
  // not from its contents.
  EXPECT_NE(replaced, first);
  EXPECT_EQ(load_system_font(), replaced);
  std::filesystem::remove(path);
  // A face loaded earlier must not be handed out once its file is gone.
  EXPECT_EQ(load_system_font(), nullptr);
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace lumdra::promotion
