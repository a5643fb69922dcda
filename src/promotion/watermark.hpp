// The user's watermark text drawn slanted on a picture: once at a random
// place, or once in each of two side-by-side parts; and both applied to PNG
// captures. Random draws come from a RandomSource (seedable for tests).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "promotion/canvas.hpp"

namespace lumdra::promotion {

class RandomSource {
 public:
  explicit RandomSource(std::uint64_t seed) : engine_(seed) {}
  // Seeded from the operating system.
  RandomSource();
  // lower + a whole number drawn uniformly from 0 .. count - 1; an empty
  // range (count <= 0) gives its lower bound.
  std::int64_t offset(std::int64_t lower, std::int64_t count);
  // Uniform in [lower, upper).
  double real(double lower, double upper);

 private:
  std::mt19937_64 engine_;
};

// The calling thread's source, seeded from the operating system.
RandomSource& thread_random();

// Font size of the random watermark by canvas area: 24 above 1,000,000
// pixels, 20 above 500,000, else 16.
int random_watermark_font_size(long long area);
// Font size of a side watermark by part area: 24 above 500,000, 20 above
// 200,000, else 16.
int side_watermark_font_size(long long area);

// The unrotated layer of a watermark: 2 x (2 x F) plus min(cap, the width
// estimate) wide, 2 x (2 x F) plus one line height per line (at most three
// lines, split at line feeds) high.
struct LayerSize {
  int width = 0;
  int height = 0;
  int lines = 0;
};
LayerSize watermark_layer_size(std::string_view text, int font_size, int cap);

// One watermark at a random one of five places, or nothing when the canvas
// has no room (the canvas then keeps every byte).
void add_random_position_watermark(Image& canvas, std::string_view text, int width, int height,
                                   RandomSource& random = thread_random());
// One watermark in the part of width x height: "left" from the left edge,
// any other side from 0.4 x the canvas width.
void add_side_watermark(Image& canvas, std::string_view text, int width, int height, std::string_view side,
                        RandomSource& random = thread_random());

// A PNG capture watermarked whole, or in its left 40 % and the rest.
Result<std::string> watermark_capture_single(std::string_view png, std::string_view text,
                                             RandomSource& random = thread_random());
Result<std::string> watermark_capture_split(std::string_view png, std::string_view text,
                                            RandomSource& random = thread_random());

// The left pane's width of a two-pane picture: 0.4 x width rounded (halves
// away from zero), at least 1.
int split_left_width(int width);

}  // namespace lumdra::promotion
