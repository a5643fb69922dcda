/*
 * Decodes PNG captures into pixel buffers, joins or trims them row by row, and encodes the outcome
 * again. Each public join returns either PNG bytes or an error text naming the stage that failed.
 * The two pane joins take their split column from split_left_width, so both divide a given width
 * alike.
 */
#include "promotion/stitching.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "promotion/png_io.hpp"
#include "promotion/watermark.hpp"

namespace lumdra::promotion {

namespace {

// Copies as many channels as the target has, so an RGBA source loses its alpha in an RGB target
// without blending. Nothing is bounds-checked here; callers clamp count and the rows first.
void copy_row_part(const Image& from, int fx, int fy, Image& to, int tx, int ty, int count) {
  for (int i = 0; i < count; ++i) {
    const auto* s = from.at(fx + i, fy);
    auto* d = to.at(tx + i, ty);
    for (int c = 0; c < to.channels; ++c) d[c] = s[c];
  }
}

int at_least_two(int v) { return v < 3 ? 2 : v; }

}  // namespace

Result<std::string> stitch_scroll_captures(const std::vector<std::string>& captures) {
  if (captures.empty()) return fail("没有可拼接的图片");
  std::vector<Image> pictures;
  // Summed in 64 bits so that many tall captures cannot overflow before the check against the int
  // range below.
  long long total = 0;
  for (const auto& bytes : captures) {
    auto picture = decode_png(bytes);
    if (!picture) return fail("解码 PNG 失败: " + picture.error());
    total += picture->height;
    pictures.push_back(std::move(*picture));
  }
  const int width = pictures.front().width;
  for (const auto& p : pictures) {
    if (p.width != width) return fail("拼接图片宽度不一致");
  }
  if (total > std::numeric_limits<int>::max()) return fail("编码 PNG 失败: 拼接高度超出范围");
  Image out = make_layer(width, static_cast<int>(total));
  std::size_t offset = 0;
  for (const auto& p : pictures) {
    // Whole buffers can be appended because equal widths give equal row lengths; this relies on
    // decoded pictures having the layer's channel count.
    std::memcpy(out.data.data() + offset, p.data.data(), p.data.size());
    offset += p.data.size();
  }
  auto png = encode_png(out);
  if (!png) return fail("编码 PNG 失败: " + png.error());
  return png;
}

Result<std::string> stitch_cut_panes(std::string_view list_png, std::string_view folder_png) {
  auto list = decode_png(list_png);
  if (!list) return fail("PNG 解码失败: " + list.error());
  auto folder = decode_png(folder_png);
  if (!folder) return fail("PNG 解码失败: " + folder.error());
  const int w = at_least_two(list->width), h = at_least_two(list->height);
  const int s = split_left_width(w);
  const int r = w - s > 0 ? w - s : 1;
  Image out = make_canvas(w, h);
  const int left_cols = std::min(s, list->width);
  for (int y = 0; y < std::min(h, list->height); ++y) copy_row_part(*list, 0, y, out, 0, y, left_cols);
  // Limits the copy to the pane, the capture and the canvas. With a split at 400 of 1000, a folder
  // capture 500 wide fills columns 400 to 899, and the rest keeps the canvas colour.
  const int right_cols = std::min({r, folder->width, w - s});
  for (int y = 0; y < std::min(h, folder->height); ++y) copy_row_part(*folder, 0, y, out, s, y, right_cols);
  auto png = encode_png(out);
  if (!png) return fail("PNG 编码失败: " + png.error());
  return png;
}

Image cover_crop_capture(const Image& picture, int target_width, int target_height) {
  // Zero sides count as 1 to keep the scale division below defined; an empty picture is replaced
  // by a white layer of that size.
  const int w = picture.width == 0 ? 1 : picture.width, h = picture.height == 0 ? 1 : picture.height;
  const int tw = target_width == 0 ? 1 : target_width, th = target_height;
  Image source = picture;
  if (picture.width == 0 || picture.height == 0) source = make_layer(w, h, Rgba{255, 255, 255, 255});
  if (w < tw || h < th) {
    // The larger ratio covers both sides: 300x400 for a 400x600 pane gives f = 1.5 and 450x600,
    // then columns past 400 are cut. The max with the target guards against rounding that ends a
    // pixel short.
    const double f = std::max(static_cast<double>(tw) / w, static_cast<double>(th) / h);
    const int nw = std::max(static_cast<int>(std::ceil(w * f)), tw);
    const int nh = std::max(static_cast<int>(std::ceil(h * f)), th);
    source = resize_catmull_rom(source, nw, nh);
  }
  const int cw = std::min(tw, source.width), ch = std::min(th, source.height);
  Image out{cw, ch, 3, {}};
  // A target height of zero or less leaves ch at or below zero, so the buffer is empty and the
  // copy loop does not run.
  out.data.resize(static_cast<std::size_t>(cw) * static_cast<std::size_t>(std::max(ch, 0)) * 3);
  for (int y = 0; y < ch; ++y) copy_row_part(source, 0, y, out, 0, y, cw);
  return out;
}

Result<std::string> stitch_cover_panes(std::string_view list_png, std::string_view folder_png, int width,
                                             int height) {
  auto list = decode_png(list_png);
  if (!list) return fail("PNG 解码失败: " + list.error());
  auto folder = decode_png(folder_png);
  if (!folder) return fail("PNG 解码失败: " + folder.error());
  const int w = at_least_two(width), h = at_least_two(height);
  const int s = split_left_width(w);
  const int r = w - s > 0 ? w - s : 1;
  const Image left = cover_crop_capture(*list, s, h);
  const Image right = cover_crop_capture(*folder, r, h);
  Image out = make_canvas(w, h);
  const auto paint = [&](const Image& pane, int pane_width, int at) {
    if (pane.width == 0 || pane.height == 0) return;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < pane_width && at + x < w; ++x) {
        // Clamping to the last column and row repeats the pane's edge pixels where it is smaller
        // than its area, and keeps the read in range.
        const auto* p = pane.at(std::min(x, pane.width - 1), std::min(y, pane.height - 1));
        auto* q = out.at(at + x, y);
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
      }
    }
  };
  paint(left, s, 0);
  paint(right, r, s);
  // Drawn last, because the right pane starts in this same column and would paint over the
  // divider.
  if (s < w) fill_rect(out, s, 0, 1, h, rgb(204, 204, 204));
  auto png = encode_png(out);
  if (!png) return fail("PNG 编码失败: " + png.error());
  return png;
}

Result<std::string> crop_capture(std::string_view png, int rows) {
  auto picture = decode_png(png);
  if (!picture) return fail("解码 PNG 失败: " + picture.error());
  // Checked after decoding, so bytes that are not a PNG fail even when nothing is to be cut.
  if (rows <= 0 || rows >= picture->height) return std::string(png);
  Image out{picture->width, picture->height - rows, 4, {}};
  const std::size_t row_bytes = static_cast<std::size_t>(picture->width) * 4;
  // Rows lie top to bottom at 4 bytes a pixel, so cutting 50 rows of a 1200-wide capture skips
  // 240000 bytes.
  out.data.assign(picture->data.begin() + static_cast<std::ptrdiff_t>(row_bytes * static_cast<std::size_t>(rows)),
                  picture->data.end());
  auto bytes = encode_png(out);
  if (!bytes) return fail("编码 PNG 失败: " + bytes.error());
  return bytes;
}

}  // namespace lumdra::promotion
