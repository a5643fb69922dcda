// Joining captures: stacking, the two double-page joins, cropping.
#include <gtest/gtest.h>

#include "promotion/png_io.hpp"
#include "promotion/stitching.hpp"

namespace lumdra::promotion {
namespace {

// A capture whose pixel (x, y) is (x mod 256, y mod 256, tag), opaque.
std::string capture(int width, int height, std::uint8_t tag) {
  // Red and green give a pixel's place in its source and blue names the capture, so one pixel of a
  // joined picture tells which capture it came from and from where. Places wrap at 256: column 399
  // reads as 143.
  Image picture = make_layer(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = picture.at(x, y);
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = tag;
      p[3] = 255;
    }
  }
  return encode_png(picture).value();
}

// A failed result is reported and becomes an empty picture, so the size checks that follow fail
// instead of value() being called on an error.
Image decoded(const Result<std::string>& png) {
  EXPECT_TRUE(png.ok()) << (png.ok() ? "" : png.error());
  return png.ok() ? decode_png(*png).value() : Image{};
}

TEST(Stitching, StacksCapturesTopFirst) {
  const Image one = decoded(stitch_scroll_captures({capture(30, 20, 1)}));
  EXPECT_EQ(one.width, 30);
  EXPECT_EQ(one.height, 20);
  const Image three = decoded(stitch_scroll_captures({capture(1200, 800, 1), capture(1200, 800, 2), capture(1200, 800, 3)}));
  EXPECT_EQ(three.width, 1200);
  EXPECT_EQ(three.height, 2400);
  // Row 799 is the last of the first capture (799 - 768 = 31), and row 800 starts the second,
  // where green is back at 0.
  EXPECT_EQ(three.pixel_rgba(5, 799), (Rgba{5, 799 % 256, 1, 255}));
  EXPECT_EQ(three.pixel_rgba(5, 800), (Rgba{5, 0, 2, 255}));
  // Row 2399 is row 799 of the third capture: 2399 - 1600.
  EXPECT_EQ(three.pixel_rgba(1199, 2399), (Rgba{1199 % 256, 799 % 256, 3, 255}));
}

TEST(Stitching, StackingErrors) {
  EXPECT_EQ(stitch_scroll_captures({}).error(), "没有可拼接的图片");
  // The odd width comes last, so comparing only the first two captures would miss it.
  EXPECT_EQ(stitch_scroll_captures({capture(1200, 10, 1), capture(1200, 10, 2), capture(1199, 10, 3)}).error(),
            "拼接图片宽度不一致");
  EXPECT_TRUE(stitch_scroll_captures({capture(10, 10, 1), "junk"}).error().starts_with("解码 PNG 失败: "));
}

TEST(Stitching, CutJoinTakesBothPanesUnscaled) {
  // The list pane takes 40% of the list capture's width, here 400 of 1000 columns, and the folder
  // capture's column 0 lands on column 400. Its rows below 700 are lost.
  const Image out = decoded(stitch_cut_panes(capture(1000, 700, 1), capture(1000, 900, 2)));
  ASSERT_EQ(out.width, 1000);
  ASSERT_EQ(out.height, 700);
  EXPECT_EQ(out.pixel(399, 10), rgb(399 % 256, 10, 1));
  EXPECT_EQ(out.pixel(400, 10), rgb(0, 10, 2));
  EXPECT_EQ(out.pixel(999, 699), rgb(599 % 256, 699 % 256, 2));

  const Image small_folder = decoded(stitch_cut_panes(capture(100, 50, 1), capture(20, 10, 2)));
  // The folder pane starts at column 40 and the capture fills 20 x 10 of it; the rest of the pane
  // stays white.
  EXPECT_EQ(small_folder.pixel(40 + 19, 9), rgb(19, 9, 2));
  EXPECT_EQ(small_folder.pixel(40 + 20, 9), 0xFFFFFFu);
  EXPECT_EQ(small_folder.pixel(40, 10), 0xFFFFFFu);

  // Even a 1 x 1 list gives a 2 x 2 picture, with one column for each pane and white where the
  // list has no second row.
  const Image narrow = decoded(stitch_cut_panes(capture(1, 1, 1), capture(5, 5, 2)));
  EXPECT_EQ(narrow.width, 2);
  EXPECT_EQ(narrow.height, 2);
  EXPECT_EQ(narrow.pixel(0, 0), rgb(0, 0, 1));
  EXPECT_EQ(narrow.pixel(1, 0), rgb(0, 0, 2));
  EXPECT_EQ(narrow.pixel(0, 1), 0xFFFFFFu);
  // Both double-page joins word a decoding error this way; stacking and cropping use "解码 PNG 失败:
  // ".
  EXPECT_TRUE(stitch_cut_panes("junk", capture(5, 5, 2)).error().starts_with("PNG 解码失败: "));
}

TEST(Stitching, CoverJoinEnlargesToCoverAndDivides) {
  // A 300 x 200 list capture in two flat halves, enlarged by 3 to 900 x 600.
  Image list = make_layer(300, 200, Rgba{200, 0, 0, 255});
  for (int y = 0; y < 200; ++y) {
    for (int x = 150; x < 300; ++x) list.at(x, y)[1] = 200;
  }
  // The list must cover a pane of 400 x 600, so the larger of 400/300 and 600/200 sets the scale.
  // Of the 900 columns that gives, the pane shows the first 400; column 399 comes from about
  // source column 133, short of the colour change at 150.
  const Image out = decoded(stitch_cover_panes(encode_png(list).value(), capture(2000, 1000, 2), 1000, 600));
  ASSERT_EQ(out.width, 1000);
  ASSERT_EQ(out.height, 600);
  EXPECT_EQ(out.pixel(100, 300), rgb(200, 0, 0));
  EXPECT_EQ(out.pixel(399, 300), rgb(200, 0, 0));  // column 399 of 900 lies in the first half
  // The divider is drawn over the folder pane's first column, which is why column 401 shows folder
  // column 1 and not 0.
  EXPECT_EQ(out.pixel(400, 300), rgb(204, 204, 204));
  EXPECT_EQ(out.pixel(401, 5), rgb(1, 5, 2));  // the larger folder capture is only cut
  EXPECT_EQ(out.pixel(999, 599), rgb(599 % 256, 599 % 256, 2));

  const Image fitted = cover_crop_capture(list, 400, 600);
  EXPECT_EQ(fitted.width, 400);
  EXPECT_EQ(fitted.height, 600);
  // The fitted pane has no alpha channel, though the layer it came from has one.
  EXPECT_EQ(fitted.channels, 3);
  EXPECT_EQ(fitted.pixel(0, 0), rgb(200, 0, 0));
  EXPECT_TRUE(stitch_cover_panes(capture(5, 5, 1), "junk", 100, 100).error().starts_with("PNG 解码失败: "));
}

TEST(Stitching, CropCutsTopRows) {
  const std::string png = capture(40, 30, 7);
  // A cut of zero rows, of the full height or of more returns the given PNG byte for byte, never
  // an empty picture.
  EXPECT_EQ(crop_capture(png, 30).value(), png);
  EXPECT_EQ(crop_capture(png, 31).value(), png);
  EXPECT_EQ(crop_capture(png, 0).value(), png);
  const Image cut = decoded(crop_capture(png, 10));
  EXPECT_EQ(cut.width, 40);
  EXPECT_EQ(cut.height, 20);
  // Green 10 shows that the ten rows went from the top: the new row 0 is the old row 10.
  EXPECT_EQ(cut.pixel_rgba(3, 0), (Rgba{3, 10, 7, 255}));
  EXPECT_TRUE(crop_capture("junk", 1).error().starts_with("解码 PNG 失败: "));
}

}  // namespace
}  // namespace lumdra::promotion
