// Text on canvases and layers: drawing with a face, measuring, the marks
// drawn when no face could be loaded, the layer overlay, the size text and
// the width-limited text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "promotion/canvas.hpp"
#include "promotion/fonts.hpp"

namespace lumdra::promotion {

// The Unicode scalar values of UTF-8 text (an invalid byte gives U+FFFD).
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);
// The number of Unicode scalar values.
std::size_t char_count(std::string_view text);
// The first n scalar values of the text, as UTF-8.
std::string first_chars(std::string_view text, std::size_t n);

struct TextSize {
  int width = 0;
  int height = 0;
};

// One line of text with (x, y) the line's top-left corner (the baseline at y
// plus the ascent), blending `colour` by each glyph pixel's coverage into
// every channel (alpha too on a layer).
void draw_text(Image& picture, const Font& font, double scale, int x, int y, Rgba colour, std::string_view text);
inline void draw_text(Image& canvas, const Font& font, double scale, int x, int y, Rgb colour, std::string_view text) {
  draw_text(canvas, font, scale, x, y,
            Rgba{static_cast<std::uint8_t>(red(colour)), static_cast<std::uint8_t>(green(colour)),
                 static_cast<std::uint8_t>(blue(colour)), 255},
            text);
}
// The largest right and bottom edges of the glyph boxes laid out from (0, 0).
TextSize measure_text(const Font& font, double scale, std::string_view text);

// Canvas text of the default, mac and icon-sheet pictures: PICTURE_FONT at
// the scale, or the fallback marks without a font.
void draw_picture_text(Image& canvas, std::string_view text, int x, int y, double scale, Rgb colour);
// One 5 x 8 block per non-space character in 9-pixel cells.
void draw_text_fallback(Image& canvas, std::string_view text, int x, int y, Rgb colour);
// Layer text with WATERMARK_FONT, or solid 8 x 12 blocks without a font.
void draw_layer_text(Image& layer, std::string_view text, int x, int y, Rgba colour, double scale);
// Alpha-blends the layer onto the canvas with its top-left pixel at (x, y).
void overlay_layer(Image& canvas, const Image& layer, int x, int y);

// "1023 B", "1.0 KB", "3.9 MB", "1.0 GB" (one decimal, ties to even).
std::string format_size(std::uint64_t bytes);

// The text, or its longest prefix followed by "…" that measures at most
// `max_width` pixels ("…" alone when none does); unchanged when it fits or
// when max_width <= 0. Linear in the text's length.
std::string fit_text_width(const Font& font, int scale, std::string_view text, int max_width);

}  // namespace lumdra::promotion
