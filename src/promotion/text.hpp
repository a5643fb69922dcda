// Text on canvases and layers: drawing with a face, measuring, the marks
// drawn when no face could be loaded, the layer overlay, the size text and
// the width-limited text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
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
using utf8::last_chars;

// The scalar value that starts at byte i and its length in bytes (U+FFFD
// and 1 for an invalid byte).
std::pair<char32_t, std::size_t> decode_one(std::string_view text, std::size_t i);
// Calls visit(code point, byte offset) for each scalar value until it
// returns false.
template <class F>
void for_each_char(std::string_view text, F visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [cp, len] = decode_one(text, i);
    if (!visit(cp, i)) return;
    i += len;
  }
}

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
// when max_width <= 0. Lays out only the glyphs up to the width, so a text
// of any length costs about what fits.
std::string fit_text_width(const Font& font, int scale, std::string_view text, int max_width);

// Canvas text that ends at most `max_width` pixels after its start: the text
// and `tail` when both fit, else the longest prefix of the text, "…" and
// the tail ("…" and the tail when no prefix fits). Measured with
// PICTURE_FONT at the scale, or in the 9-pixel cells of the fallback marks
// (n marks span 9n - 3 pixels) when it holds no font.
std::string fit_picture_text(std::string_view text, int scale, int max_width, std::string_view tail = {});
// How far canvas text reaches past its start, measured as fit_picture_text measures.
int picture_text_width(std::string_view text, int scale);

}  // namespace lumdra::promotion
