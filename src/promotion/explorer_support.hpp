// What the Win7, Win10 and Win2000 painters share: the entries a request
// paints, its status-bar watermark text, gradients and outlines.
#pragma once

#include <string>
#include <vector>

#include "promotion/canvas.hpp"
#include "promotion/fonts.hpp"
#include "promotion/painter.hpp"
#include "promotion/text.hpp"

namespace lumdra::promotion {

// The split record's right entries when present and not empty, else its
// left entries; without a split record the request's entries.
const std::vector<PromotionFileItem>& explorer_entries(const PictureRequest& request);
// The watermark text when the switch is on, else empty.
std::string explorer_watermark(const PictureRequest& request);
std::size_t count_folders(const std::vector<PromotionFileItem>& files);

// Lines (x, y0 + i, w x 1) for i = 0..steps, t = i / steps, each line's
// colour given by `colour(t)`.
template <class F>
void vertical_gradient(Image& canvas, int x, int y0, int w, int steps, F colour) {
  for (int i = 0; i <= steps; ++i) {
    const double t = steps == 0 ? 0.0 : static_cast<double>(i) / steps;
    fill_rect(canvas, x, y0 + i, w, 1, colour(t));
  }
}

// The four one-pixel sides of (x, y, w x h).
void outline_rect(Image& canvas, int x, int y, int w, int h, Rgb colour);

// The address-bar path: the drive, `separator` and the title; the title
// alone without a drive.
std::string drive_path(const std::string& drive, std::string_view separator, const std::string& title);

// Text through the face of the picture, and its measured width.
inline void text_at(Image& canvas, const Font& font, double scale, int x, int y, Rgb colour, const std::string& text) {
  draw_text(canvas, font, scale, x, y, colour, text);
}
inline int text_width(const Font& font, double scale, const std::string& text) {
  return measure_text(font, scale, text).width;
}

}  // namespace lumdra::promotion
