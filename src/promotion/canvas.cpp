/*
 * Draws shapes into in-memory byte images, and resizes and rotates such images with a cubic
 * filter. Shapes reach the pixels through set_pixel, which drops points outside the canvas, so
 * coordinates may lie off it; fill_rect clips its bounds first and writes 3-channel rows directly.
 * Drawing changes the given image in place, while conversion, resizing and rotation return a new
 * one. Resizing runs one pass per axis, and rotation weighs a 4 by 4 neighbourhood with the same
 * cubic.
 */
#include "promotion/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lumdra::promotion {

Image make_canvas(int width, int height, Rgb fill) {
  Image image{std::max(width, 0), std::max(height, 0), 3, {}};
  const std::size_t size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
  if (red(fill) == green(fill) && green(fill) == blue(fill)) {
    image.data.assign(size, static_cast<std::uint8_t>(red(fill)));
    return image;
  }
  image.data.resize(size);
  for (std::size_t i = 0; i < image.data.size(); i += 3) {
    image.data[i] = static_cast<std::uint8_t>(red(fill));
    image.data[i + 1] = static_cast<std::uint8_t>(green(fill));
    image.data[i + 2] = static_cast<std::uint8_t>(blue(fill));
  }
  return image;
}

Image make_layer(int width, int height, Rgba fill) {
  Image image{std::max(width, 0), std::max(height, 0), 4, {}};
  image.data.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  for (std::size_t i = 0; i < image.data.size(); i += 4) {
    image.data[i] = fill.r;
    image.data[i + 1] = fill.g;
    image.data[i + 2] = fill.b;
    image.data[i + 3] = fill.a;
  }
  return image;
}

namespace {

// The source needs at least three channels, as three are copied whatever the target. Going to four
// sets alpha to 255; going to three drops alpha without blending.
Image convert(const Image& image, int channels) {
  if (image.channels == channels) return image;
  Image out{image.width, image.height, channels, {}};
  const std::size_t n = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  out.data.resize(n * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < n; ++i) {
    const auto* src = image.data.data() + i * static_cast<std::size_t>(image.channels);
    auto* dst = out.data.data() + i * static_cast<std::size_t>(channels);
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    if (channels == 4) dst[3] = 255;
  }
  return out;
}

}  // namespace

Image to_rgb(const Image& image) { return convert(image, 3); }
Image to_rgba(const Image& image) { return convert(image, 4); }

void set_pixel(Image& canvas, int x, int y, Rgb colour) {
  if (!canvas.contains(x, y)) return;
  auto* p = canvas.at(x, y);
  p[0] = static_cast<std::uint8_t>(red(colour));
  p[1] = static_cast<std::uint8_t>(green(colour));
  p[2] = static_cast<std::uint8_t>(blue(colour));
}

void fill_rect(Image& canvas, int x, int y, int w, int h, Rgb colour) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // Summed in long so that a large x + w does not overflow int where long is wider. With x = -3
  // and w = 10 the right bound is 7, so columns 0 to 6 are filled.
  const long x1 = std::min<long>(static_cast<long>(x) + w, canvas.width);
  const long y1 = std::min<long>(static_cast<long>(y) + h, canvas.height);
  if (x0 >= x1 || y0 >= y1 || canvas.channels != 3) {
    for (int yy = y0; yy < y1; ++yy) {
      for (int xx = x0; xx < x1; ++xx) set_pixel(canvas, xx, yy, colour);
    }
    return;
  }
  // One row written pixel by pixel, the others copied from it.
  std::uint8_t* first = canvas.at(x0, y0);
  for (long xx = x0; xx < x1; ++xx) {
    std::uint8_t* p = first + (xx - x0) * 3;
    p[0] = static_cast<std::uint8_t>(red(colour));
    p[1] = static_cast<std::uint8_t>(green(colour));
    p[2] = static_cast<std::uint8_t>(blue(colour));
  }
  const std::size_t row_bytes = static_cast<std::size_t>(x1 - x0) * 3;
  for (int yy = y0 + 1; yy < y1; ++yy) std::copy(first, first + row_bytes, canvas.at(x0, yy));
}

// Bresenham's line for any direction, both ends included. dy is kept negative, and one round may
// step x, y or both. From (0,0) to (3,1), err starts at 2 and the pixels are (0,0), (1,0), (2,1)
// and (3,1).
void draw_line(Image& canvas, int x0, int y0, int x1, int y1, Rgb colour) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    set_pixel(canvas, x0, y0, colour);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void fill_ellipse(Image& canvas, int cx, int cy, int rx, int ry, Rgb colour) {
  // A radius of zero or less would divide by zero below or leave no area, so the shape shrinks to
  // a line: rx = 0 and ry = 5 give a vertical line of 11 pixels.
  if (rx <= 0 || ry <= 0) {
    draw_line(canvas, cx - std::max(rx, 0), cy - std::max(ry, 0), cx + std::max(rx, 0), cy + std::max(ry, 0), colour);
    return;
  }
  const double a2 = static_cast<double>(rx) * rx, b2 = static_cast<double>(ry) * ry;
  for (int dy = -ry; dy <= ry; ++dy) {
    const double span = std::sqrt(std::max(0.0, a2 * (1.0 - dy * dy / b2)));
    // The small allowance keeps a span that rounding left just under a whole number from losing a
    // pixel on each side. With both radii 5, row dy = 3 has span 4 and covers dx from -4 to 4.
    const int half = static_cast<int>(std::floor(span + 1e-9));
    for (int dx = -half; dx <= half; ++dx) set_pixel(canvas, cx + dx, cy + dy, colour);
  }
}

// Walks one eighth of the circle and mirrors each point eight ways; the sign of err decides
// whether x moves inward. Radius 3 visits (3,0), (3,1) and (2,2). A negative radius draws nothing.
void draw_circle(Image& canvas, int cx, int cy, int radius, Rgb colour) {
  int x = radius, y = 0, err = 1 - radius;
  while (x >= y) {
    const Point pts[] = {{x, y}, {y, x}, {-y, x}, {-x, y}, {-x, -y}, {-y, -x}, {y, -x}, {x, -y}};
    for (const auto& p : pts) set_pixel(canvas, cx + p.x, cy + p.y, colour);
    ++y;
    if (err < 0) {
      err += 2 * y + 1;
    } else {
      --x;
      err += 2 * (y - x) + 1;
    }
  }
}

void fill_polygon(Image& canvas, std::span<const Point> points, Rgb colour) {
  if (points.empty()) return;
  int ymin = points[0].y, ymax = points[0].y;
  for (const auto& p : points) {
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  ymin = std::max(ymin, 0);
  ymax = std::min(ymax, canvas.height - 1);
  std::vector<double> xs;
  for (int y = ymin; y <= ymax; ++y) {
    xs.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point a = points[i], b = points[(i + 1) % points.size()];
      if (a.y == b.y) continue;
      const int lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
      // The lower end counts and the upper does not, so a vertex where the outline passes on
      // through a row gives one crossing, not two, and crossings pair up. An edge from y = 2 to y
      // = 5 counts on rows 2, 3 and 4.
      if (y < lo || y >= hi) continue;
      xs.push_back(a.x + (static_cast<double>(y) - a.y) * (b.x - a.x) / (b.y - a.y));
    }
    std::sort(xs.begin(), xs.end());
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      const int from = static_cast<int>(std::ceil(xs[i] - 1e-9)), to = static_cast<int>(std::floor(xs[i + 1] + 1e-9));
      for (int x = from; x <= to; ++x) set_pixel(canvas, x, y, colour);
    }
  }
  // The scan above leaves out horizontal edges and the row of the largest y, so the outline is
  // drawn as well. It also makes one point show as a dot and two as a line.
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point a = points[i], b = points[(i + 1) % points.size()];
    draw_line(canvas, a.x, a.y, b.x, b.y, colour);
  }
}

void fill_triangle(Image& canvas, Point a, Point b, Point c, Rgb colour) {
  const Point pts[] = {a, b, c};
  fill_polygon(canvas, pts, colour);
}

namespace {

// Catmull-Rom (the cubic with a = -0.5).
double cubic_weight(double t) {
  t = std::fabs(t);
  if (t < 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
  if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
  return 0;
}

// The cubic has negative weights, so a sum next to a sharp edge can fall below 0 or above 255 and
// would not fit a byte.
std::uint8_t clamp_byte(double v) {
  v = std::round(v);
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One pass of the separable resize along x (horizontal) or y.
Image resize_axis(const Image& in, int out_w, int out_h, bool horizontal) {
  Image out{out_w, out_h, in.channels, {}};
  out.data.resize(static_cast<std::size_t>(out_w) * static_cast<std::size_t>(out_h) * static_cast<std::size_t>(in.channels));
  const int src_len = horizontal ? in.width : in.height;
  const int dst_len = horizontal ? out_w : out_h;
  const double ratio = static_cast<double>(src_len) / dst_len;
  // Shrinking widens the filter so that it covers the source pixels being merged: 100 to 25 gives
  // ratio 4 and support 8, about 16 source pixels for each output one. Enlarging keeps the plain
  // width of 2 on each side.
  const double scale = std::max(ratio, 1.0);
  const double support = 2.0 * scale;
  for (int d = 0; d < dst_len; ++d) {
    const double centre = (d + 0.5) * ratio;
    const int left = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int right = std::min(src_len, static_cast<int>(std::ceil(centre + support)));
    std::vector<double> weights;
    double sum = 0;
    for (int s = left; s < right; ++s) {
      const double w = cubic_weight((s + 0.5 - centre) / scale);
      weights.push_back(w);
      sum += w;
    }
    // The weights are divided by this sum below, so a flat area keeps its value even at the
    // borders, where part of the window is cut off.
    if (sum == 0) sum = 1;
    const int other = horizontal ? out_h : out_w;
    for (int o = 0; o < other; ++o) {
      double acc[4] = {0, 0, 0, 0};
      for (int s = left; s < right; ++s) {
        const auto* p = horizontal ? in.at(s, o) : in.at(o, s);
        const double w = weights[static_cast<std::size_t>(s - left)] / sum;
        for (int c = 0; c < in.channels; ++c) acc[c] += p[c] * w;
      }
      auto* q = horizontal ? out.at(d, o) : out.at(o, d);
      for (int c = 0; c < in.channels; ++c) q[c] = clamp_byte(acc[c]);
    }
  }
  return out;
}

}  // namespace

Image resize_catmull_rom(const Image& image, int width, int height) {
  // resize_axis divides by the target length and needs source pixels to read, so an empty side on
  // either image ends here with zero bytes.
  if (image.width == 0 || image.height == 0 || width <= 0 || height <= 0) {
    Image out{std::max(width, 0), std::max(height, 0), image.channels, {}};
    out.data.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) *
                        static_cast<std::size_t>(image.channels),
                    0);
    return out;
  }
  const Image wide = resize_axis(image, width, image.height, true);
  return resize_axis(wide, width, height, false);
}

Image rotate_layer(const Image& layer, double degrees) {
  Image out = make_layer(layer.width, layer.height);
  const double theta = degrees * 3.14159265358979323846 / 180.0;
  const double cs = std::cos(theta), sn = std::sin(theta);
  const double cx = layer.width * 0.5, cy = layer.height * 0.5;
  for (int y = 0; y < layer.height; ++y) {
    for (int x = 0; x < layer.width; ++x) {
      // The source of (x, y): turned back by the angle.
      const double dx = x - cx, dy = y - cy;
      const double sx = cs * dx + sn * dy + cx;
      const double sy = -sn * dx + cs * dy + cy;
      // Pixels whose source lies outside the layer keep the default fill of make_layer. The size
      // does not grow, so corners turned past the edge are cut off.
      if (sx < 0 || sy < 0 || sx > layer.width - 1 || sy > layer.height - 1) continue;
      const int ix = static_cast<int>(std::floor(sx)), iy = static_cast<int>(std::floor(sy));
      const double fx = sx - ix, fy = sy - iy;
      double acc[4] = {0, 0, 0, 0};
      for (int j = -1; j <= 2; ++j) {
        const double wy = cubic_weight(j - fy);
        // Clamping repeats the border pixels, so all 16 weights are used; they add up to one and
        // need no division as in resize_axis.
        const int yy = std::clamp(iy + j, 0, layer.height - 1);
        for (int i = -1; i <= 2; ++i) {
          const double w = wy * cubic_weight(i - fx);
          const int xx = std::clamp(ix + i, 0, layer.width - 1);
          const auto* p = layer.at(xx, yy);
          for (int c = 0; c < 4; ++c) acc[c] += p[c] * w;
        }
      }
      auto* q = out.at(x, y);
      for (int c = 0; c < 4; ++c) q[c] = clamp_byte(acc[c]);
    }
  }
  return out;
}

}  // namespace lumdra::promotion
