// The painters' pixel buffers and primitives: an RGB canvas (white unless a
// painter says otherwise), an RGBA layer, and the fills, lines, ellipses and
// polygons drawn on them. Coordinates are whole pixels, x to the right and y
// downward; every operation leaves out the pixels that fall off the picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumdra::promotion {

// 0xRRGGBB.
using Rgb = std::uint32_t;

constexpr Rgb rgb(int r, int g, int b) {
  const auto c = [](int v) { return static_cast<Rgb>(v < 0 ? 0 : v > 255 ? 255 : v); };
  return c(r) << 16 | c(g) << 8 | c(b);
}
constexpr int red(Rgb c) { return static_cast<int>(c >> 16 & 0xFF); }
constexpr int green(Rgb c) { return static_cast<int>(c >> 8 & 0xFF); }
constexpr int blue(Rgb c) { return static_cast<int>(c & 0xFF); }

// A colour of a layer: the three channels and alpha (0 transparent).
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// Rows from the top-left pixel, `channels` bytes per pixel: 3 (RGB, a
// canvas) or 4 (RGBA, a layer or a decoded capture).
struct Image {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> data;

  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  std::uint8_t* at(int x, int y) {
    return data.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                             static_cast<std::size_t>(channels);
  }
  const std::uint8_t* at(int x, int y) const { return const_cast<Image*>(this)->at(x, y); }
  // The RGB of a pixel on the picture.
  Rgb pixel(int x, int y) const {
    const auto* p = at(x, y);
    return rgb(p[0], p[1], p[2]);
  }
  Rgba pixel_rgba(int x, int y) const {
    const auto* p = at(x, y);
    return {p[0], p[1], p[2], channels == 4 ? p[3] : std::uint8_t{255}};
  }
};

// A W x H RGB canvas filled with `fill`.
Image make_canvas(int width, int height, Rgb fill = 0xFFFFFF);
// A W x H RGBA layer filled with `fill`.
Image make_layer(int width, int height, Rgba fill = {});

// The same picture with 3 or 4 channels (alpha dropped, or set opaque).
Image to_rgb(const Image& image);
Image to_rgba(const Image& image);

struct Point {
  int x = 0;
  int y = 0;
};

// The primitives below draw on RGB canvases.
void set_pixel(Image& canvas, int x, int y, Rgb colour);
// (x, y, w x h), no blending.
void fill_rect(Image& canvas, int x, int y, int w, int h, Rgb colour);
// One pixel wide, both end points included.
void draw_line(Image& canvas, int x0, int y0, int x1, int y1, Rgb colour);
void fill_ellipse(Image& canvas, int cx, int cy, int rx, int ry, Rgb colour);
// The one-pixel outline of a circle.
void draw_circle(Image& canvas, int cx, int cy, int radius, Rgb colour);
// A filled polygon (even-odd rule over pixel centres, edges included).
void fill_polygon(Image& canvas, std::span<const Point> points, Rgb colour);
void fill_triangle(Image& canvas, Point a, Point b, Point c, Rgb colour);

// A colour channel start + delta x t, truncated and limited to 0..255.
inline int ramp(double start, double delta, double t) {
  const double v = start + delta * t;
  return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v);
}

// Resized to w x h with the Catmull-Rom filter (channels kept).
Image resize_catmull_rom(const Image& image, int width, int height);

// An RGBA layer turned about its centre by `degrees` (clockwise on screen
// for a positive angle), same size, bicubic; pixels whose source lies
// outside become (0, 0, 0, 0).
Image rotate_layer(const Image& layer, double degrees);

}  // namespace lumdra::promotion
