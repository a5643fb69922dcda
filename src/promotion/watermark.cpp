/*
 * Puts a slanted text watermark on a picture at a randomly drawn place, and wraps that for PNG
 * captures: decode, convert to RGB, draw, encode again. Both drawing functions take their layer
 * from build_layer, which sizes it, writes up to three lines and rotates it; they then work out
 * margins and free space from the rotated size, draw a position and overlay the layer. One
 * RandomSource runs through the whole path, so a given seed repeats its result only while the
 * order of the draws stays the same: the colour (left part), the angle, then the place.
 */
#include "promotion/watermark.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/log_line.hpp"
#include "promotion/png_io.hpp"
#include "promotion/text.hpp"

namespace lumdra::promotion {

// One value from random_device becomes the whole seed of the engine.
RandomSource::RandomSource() : engine_(std::random_device{}()) {}

std::int64_t RandomSource::offset(std::int64_t lower, std::int64_t count) {
  // uniform_int_distribution needs its lower bound to be no greater than its upper, so an empty
  // range must return before pick is built. It still consumes nothing from the engine.
  if (count <= 0) return lower;
  std::uniform_int_distribution<std::int64_t> pick(0, count - 1);
  return lower + pick(engine_);
}

double RandomSource::real(double lower, double upper) {
  std::uniform_real_distribution<double> pick(lower, upper);
  const double v = pick(engine_);
  // Rounding can make the distribution return the upper bound itself; nextafter then steps to the
  // closest double on the lower side, which keeps the range half-open.
  return v >= upper ? std::nextafter(upper, lower) : v;
}

// One source per thread means callers need no lock. The reference stays valid while that thread
// runs, so don't hand it to another thread.
RandomSource& thread_random() {
  thread_local RandomSource source;
  return source;
}

// The comparisons are strict: a 1000 x 1000 canvas has exactly 1,000,000 pixels and gets 20, not
// 24.
int random_watermark_font_size(long long area) { return area > 1'000'000 ? 24 : area > 500'000 ? 20 : 16; }
int side_watermark_font_size(long long area) { return area > 500'000 ? 24 : area > 200'000 ? 20 : 16; }

// 1000 gives 400. Width 1 gives 0.4, which rounds to 0 and is raised to 1.
int split_left_width(int width) { return std::max(1, static_cast<int>(std::lround(0.4 * width))); }

namespace {

// Two decimals for the angles in log lines, such as -23.456 as "-23.46".
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The layer after rotation; the angle is kept alongside it for the log lines.
struct BuiltLayer {
  Image layer;
  double angle = 0;
};

// The views point into `text`, which must outlive them. "a\nb\nc\nd" gives a, b and c, and the
// rest is dropped; an empty text still gives one empty line, so the result is never empty.
std::vector<std::string_view> watermark_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos || lines.size() == 3) break;
    start = nl + 1;
  }
  return lines;
}

// Common steps: the lines, the layer, the text, the angle, the rotation.
BuiltLayer build_layer(std::string_view text, int font_size, int cap, Rgba colour, RandomSource& random) {
  const auto lines = watermark_lines(text);
  const LayerSize size = watermark_layer_size(text, font_size, cap);
  // Must stay the same formula as in watermark_layer_size, or the lines would no longer match the
  // height reserved for them. Font size 16 gives 22.
  const int line_height = static_cast<int>(font_size * 1.4);
  const int pad = 2 * font_size;
  // Starts fully transparent, so that pixels without text leave the canvas as it was when
  // overlaid.
  Image layer = make_layer(size.width, size.height, Rgba{255, 255, 255, 0});
  for (std::size_t i = 0; i < lines.size(); ++i) {
    draw_layer_text(layer, lines[i], pad, pad + line_height * static_cast<int>(i), colour, font_size);
  }
  // Drawn after the text and before any position; moving this draw changes what a seeded source
  // produces.
  const double angle = random.real(-35.0, -15.0);
  return {rotate_layer(layer, angle), angle};
}

}  // namespace

// Worked example: ten characters at font size 16 with a cap of 200 estimate 10 x 16 x 0.7 = 112
// pixels; with a padding of 32 on both sides, one line gives 176 x 86. The width counts characters
// rather than measuring glyphs, so no font is needed.
LayerSize watermark_layer_size(std::string_view text, int font_size, int cap) {
  const auto lines = watermark_lines(text);
  std::size_t most = 0;
  for (auto line : lines) most = std::max(most, char_count(line));
  const int line_height = static_cast<int>(font_size * 1.4);
  // Limited before the cast: a long line's estimate exceeds any int.
  const int estimate = static_cast<int>(std::min(static_cast<double>(most) * font_size * 0.7, static_cast<double>(cap)));
  const int pad = 2 * font_size;
  return {2 * pad + std::min(cap, estimate), 2 * pad + line_height * static_cast<int>(lines.size()),
          static_cast<int>(lines.size())};
}

// The text width is capped at a quarter of the picture, but the room check uses the rotated layer,
// padding included. The angle is drawn even when the watermark is then left out.
void add_random_position_watermark(Image& canvas, std::string_view text, int width, int height, RandomSource& random) {
  const int font_size = random_watermark_font_size(static_cast<long long>(width) * height);
  BuiltLayer built = build_layer(text, font_size, width / 4, Rgba{100, 100, 100, 160}, random);
  const int lw = built.layer.width, lh = built.layer.height;
  log_line("[水印] 动态计算 - 图片:" + std::to_string(width) + "x" + std::to_string(height) + ", 字体:" +
               std::to_string(font_size) + ", 临时图片:" + std::to_string(lw) + "x" + std::to_string(lh));
  log_line("[水印] 临时图片尺寸: " + std::to_string(lw) + "x" + std::to_string(lh) + ", 旋转角度: " +
               number(built.angle) + "°");
  // A tenth of each dimension within fixed limits: 1000 x 600 gives 60 for both, since the
  // horizontal 100 is cut to 60.
  const int my = std::clamp(static_cast<int>(height * 0.1), 30, 80);
  const int mx = std::clamp(static_cast<int>(width * 0.1), 30, 60);
  log_line("[水印] 动态边距 - 上下:" + std::to_string(my) + ", 左右:" + std::to_string(mx));
  // Free space left for the layer's top-left corner once both margins are taken off. Computed in
  // 64 bits and allowed to go negative, which the next check catches before anything is drawn.
  const long long fx = static_cast<long long>(width) - lw - 2LL * mx;
  const long long fy = static_cast<long long>(height) - lh - 2LL * my;
  if (fx < 1 || fy < 1) {
    log_line("警告: 图片空间不足，无法添加旋转水印");
    return;
  }
  static const char* labels[] = {"左上角", "右上角", "左下角", "右下角", "中心区域"};
  // The number indexes `labels` and selects the case below, so the two must keep the same order.
  const auto position = static_cast<int>(random.offset(0, 5));
  long long x = 0, y = 0;
  const long long left = mx, top = my;
  // Corners use the outer thirds of the free space, the centre its middle half. With a margin of
  // 60 and fx = 600, left gives x from 60 to 259, right 460 to 659 and the centre 210 to 509. When
  // fx is below 3, fx / 3 is 0 and offset returns the margin itself.
  switch (position) {
    case 0:
      x = random.offset(left, fx / 3);
      y = random.offset(top, fy / 3);
      break;
    case 1:
      x = random.offset(left + 2 * fx / 3, fx - 2 * fx / 3);
      y = random.offset(top, fy / 3);
      break;
    case 2:
      x = random.offset(left, fx / 3);
      y = random.offset(top + 2 * fy / 3, fy - 2 * fy / 3);
      break;
    case 3:
      x = random.offset(left + 2 * fx / 3, fx - 2 * fx / 3);
      y = random.offset(top + 2 * fy / 3, fy - 2 * fy / 3);
      break;
    default:
      x = random.offset(left + fx / 4, 3 * fx / 4 - fx / 4);
      y = random.offset(top + fy / 4, 3 * fy / 4 - fy / 4);
      break;
  }
  // The upper bounds can't be negative here, because the room check has passed; std::clamp
  // requires that.
  x = std::clamp<long long>(x, 0, width - lw);
  y = std::clamp<long long>(y, 0, height - lh);
  overlay_layer(canvas, built.layer, static_cast<int>(x), static_cast<int>(y));
  log_line(std::string("水印已添加到随机位置: ") + labels[position] + " (" + std::to_string(x) + ", " +
               std::to_string(y) + "), 旋转角度: " + number(built.angle) + "°");
}

// `width` and `height` describe the part, while `canvas` is the whole picture. Positions are drawn
// relative to the part and moved to the right afterwards.
void add_side_watermark(Image& canvas, std::string_view text, int width, int height, std::string_view side,
                        RandomSource& random) {
  Rgba colour{60, 60, 60, 180};
  if (side == "left") {
    static const Rgba colours[] = {{80, 50, 120, 180}, {120, 60, 60, 180}, {60, 100, 80, 180},
                                   {100, 80, 50, 180}, {50, 80, 120, 180}, {120, 90, 50, 180}};
    // The count must equal the number of entries in `colours`. The right part makes no colour
    // draw, so its first draw is the angle.
    colour = colours[random.offset(0, 6)];
    log_line("[水印] 左侧使用随机颜色: RGB(" + std::to_string(colour.r) + ", " + std::to_string(colour.g) + ", " +
                 std::to_string(colour.b) + ")");
  } else {
    log_line("[水印] 右侧使用灰黑色: RGB(60, 60, 60)");
  }
  const int font_size = side_watermark_font_size(static_cast<long long>(width) * height);
  BuiltLayer built = build_layer(text, font_size, static_cast<int>(width * 0.4), colour, random);
  const int lw = built.layer.width, lh = built.layer.height;
  const std::string name(side);
  log_line("[水印] " + name + " 区域水印 - 区域:" + std::to_string(width) + "x" + std::to_string(height) +
               ", 字体:" + std::to_string(font_size) + ", 临时图片:" + std::to_string(lw) + "x" + std::to_string(lh));
  // Margins are 15 % of the part within limits: 400 x 600 gives 40 (from 60) across and 60 (from
  // 90) down.
  const int mx = std::clamp(static_cast<int>(width * 0.15), 20, 40);
  const int my = std::clamp(static_cast<int>(height * 0.15), 20, 60);
  const long long fx = static_cast<long long>(width) - lw - 2LL * mx;
  const long long fy = static_cast<long long>(height) - lh - 2LL * my;
  if (fx < 1 || fy < 1) {
    log_line("[水印] " + name + " 区域空间不足，跳过水印");
    // Skips this part alone; watermark_capture_split still goes on to the other one.
    return;
  }
  long long x = random.offset(mx, fx);
  const long long y = random.offset(my, fy);
  // Uses the full canvas width, not the part's: a canvas of 1000 shifts x by 400. The cast
  // truncates where split_left_width rounds, but the margin of at least 20 already in x covers
  // that pixel.
  if (side != "left") x += static_cast<long long>(canvas.width * 0.4);
  log_line("[水印] " + name + " 区域水印位置: (" + std::to_string(x) + ", " + std::to_string(y) + "), 旋转角度: " +
               number(built.angle) + "°");
  overlay_layer(canvas, built.layer, static_cast<int>(x), static_cast<int>(y));
}

namespace {

// Converted to RGB before any drawing, so the add functions work on a canvas of one pixel format
// whatever the PNG held.
Result<Image> decode_capture(std::string_view png) {
  auto image = decode_png(png);
  if (!image) return fail("解码 PNG 失败: " + image.error());
  return to_rgb(*image);
}

Result<std::string> encode_capture(const Image& image) {
  auto bytes = encode_png(image);
  if (!bytes) return fail("编码 PNG 失败: " + bytes.error());
  return bytes;
}

}  // namespace

// A picture too small for the watermark is not an error: it is encoded and returned without one.
Result<std::string> watermark_capture_single(std::string_view png, std::string_view text, RandomSource& random) {
  auto image = decode_capture(png);
  if (!image) return std::move(image).take_error();
  add_random_position_watermark(*image, text, image->width, image->height, random);
  return encode_capture(*image);
}

Result<std::string> watermark_capture_split(std::string_view png, std::string_view text, RandomSource& random) {
  auto image = decode_capture(png);
  if (!image) return std::move(image).take_error();
  const int left = split_left_width(image->width);
  // A picture one pixel wide gives left = 1 and nothing over, so the right part is raised to 1 and
  // its room check then skips it.
  const int right = image->width - left > 0 ? image->width - left : 1;
  // Left goes first; swapping the calls would change both watermarks for a given seed.
  add_side_watermark(*image, text, left, image->height, "left", random);
  add_side_watermark(*image, text, right, image->height, "right", random);
  return encode_capture(*image);
}

}  // namespace lumdra::promotion
