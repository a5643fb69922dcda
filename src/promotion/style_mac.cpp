// The mac picture: a light window with three title-bar buttons, 35-pixel
// rows in listing order with a glyph, the name and a file's size.
#include <algorithm>

#include "base/utf8.hpp"
#include "promotion/icons.hpp"
#include "promotion/painter.hpp"
#include "promotion/text.hpp"

namespace lumdra::promotion {

namespace {

// At most `limit` bytes: cut at a character boundary no later than byte
// `keep`, then "...".
std::string byte_shortened(const std::string& name, std::size_t limit, std::size_t keep) {
  if (name.size() <= limit) return name;
  return name.substr(0, utf8::boundary_before(name, keep)) + "...";
}

// Where texts end: names at the next column (the size column, or the end
// of the selection band beside the right column), sizes and the title at
// the window's right border.
constexpr int kNameX = 94;
constexpr int kRightNameX = 414;
constexpr int kLeftSizeX = 580;
constexpr int kBandEnd = 55 + 290;

void glyph(Image& canvas, const PromotionFileItem& item, int x, int y) {
  if (item.is_folder) {
    draw_mac_folder_glyph(canvas, x, y);
  } else {
    draw_mac_file_glyph(canvas, x, y, mac_file_colour(item.name));
  }
}

Image paint_mac(const std::string& title, std::size_t count, const std::vector<PromotionFileItem>& left,
            const std::vector<PromotionFileItem>* right, std::optional<std::size_t> selected) {
  const int w = right ? 900 : 700;
  const int g = w - 60;
  Image canvas = make_canvas(w, 500, 0xF8F9FA);
  fill_rect(canvas, 30, 30, g, 440, 0xFFFFFF);
  fill_rect(canvas, 30, 29, g, 1, 0xE1E5E9);
  fill_rect(canvas, 30, 470, g, 1, 0xE1E5E9);
  fill_rect(canvas, 29, 30, 1, 440, 0xE1E5E9);
  fill_rect(canvas, w - 30, 30, 1, 440, 0xE1E5E9);
  fill_rect(canvas, 30, 30, g, 60, 0xFAFBFC);
  fill_rect(canvas, 30, 89, g, 1, 0xE1E5E9);
  fill_rect(canvas, 45, 45, 12, 12, 0xFF5F57);
  fill_rect(canvas, 65, 45, 12, 12, 0xFFBD2E);
  fill_rect(canvas, 85, 45, 12, 12, 0x28C940);
  const int window_end = w - 30;
  draw_picture_text(canvas, fit_picture_text(title, 14, window_end - 120, " - " + std::to_string(count) + " 项"), 120, 47,
                    14, 0x000000);
  const std::size_t left_rows = std::min<std::size_t>(left.size(), 10);
  if (!right) {
    for (std::size_t k = 0; k < left_rows; ++k) {
      const auto& item = left[k];
      const int b = 35 * static_cast<int>(k);
      glyph(canvas, item, 60, b + 100);
      draw_picture_text(canvas, fit_picture_text(byte_shortened(item.name, 40, 37), 14, kLeftSizeX - kNameX), kNameX,
                        b + 105, 14, 0x000000);
      if (!item.is_folder && item.size != 0) {
        draw_picture_text(canvas, fit_picture_text(format_size(item.size), 14, window_end - kLeftSizeX), kLeftSizeX,
                          b + 108, 14, 0x9CA3AF);
      }
    }
    return canvas;
  }
  fill_rect(canvas, 360, 90, 1, 380, 0xC8C8C8);
  for (std::size_t k = 0; k < left_rows; ++k) {
    const auto& item = left[k];
    const int b = 35 * static_cast<int>(k);
    const bool is_selected = selected && *selected == k;
    if (is_selected) fill_rect(canvas, 55, b + 97, 290, 33, 0xB4B4B4);
    glyph(canvas, item, 60, b + 100);
    draw_picture_text(canvas, fit_picture_text(item.name, 14, kBandEnd - kNameX), kNameX, b + 105, 14,
                      is_selected ? 0xFFFFFF : 0x000000);
  }
  for (std::size_t k = 0; k < std::min<std::size_t>(right->size(), 10); ++k) {
    const auto& item = (*right)[k];
    const int b = 35 * static_cast<int>(k);
    glyph(canvas, item, 380, b + 100);
    // A size is never cut: one that would pass the border ends at it, and the name ends where the size begins.
    const bool sized = !item.is_folder && item.size != 0;
    const std::string size = sized ? format_size(item.size) : std::string();
    const int size_x = sized ? std::min(w - 60, window_end - picture_text_width(size, 14)) : w - 60;
    draw_picture_text(canvas, fit_picture_text(byte_shortened(item.name, 35, 32), 14, size_x - kRightNameX),
                      kRightNameX, b + 105, 14, 0x000000);
    if (sized) draw_picture_text(canvas, size, size_x, b + 108, 14, 0x9CA3AF);
  }
  return canvas;
}

class MacPainter final : public Painter {
 public:
  PictureStyle style() const override { return PictureStyle::mac; }
  Result<Image> paint(const PictureRequest& request) const override {
    if (auto capped = check_entry_cap(request); !capped) return std::move(capped).take_error();
    const SplitDisplayData sample = request.split ? SplitDisplayData{} : sample_pane_of(request.files);
    const SplitDisplayData& rows = request.split ? *request.split : sample;
    const auto& left = request.split ? request.split->left_files : request.files;
    const bool pane = rows.right_files && !rows.right_files->empty();
    Image canvas = paint_mac(request.title, request.files.size(), left, pane ? &*rows.right_files : nullptr,
                             rows.selected_index);
    if (request.watermark.enabled && !request.watermark.text.empty()) {
      add_random_position_watermark(canvas, request.watermark.text, canvas.width, 500,
                                    request.random ? *request.random : thread_random());
    }
    return canvas;
  }
  std::string_view save_error_prefix() const override { return "保存Mac风格图片失败: "; }
};

}  // namespace

const Painter& mac_painter() {
  static const MacPainter painter;
  return painter;
}

}  // namespace lumdra::promotion
