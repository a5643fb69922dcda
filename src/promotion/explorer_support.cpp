/*
 * Picks what an explorer painter shows from a picture request, joins the address path and draws
 * one-pixel outlines. No state is kept.
 */
#include "promotion/explorer_support.hpp"

#include <algorithm>

namespace lumdra::promotion {

// Returns a reference into the request, so the request must outlive its use.
const std::vector<PromotionFileItem>& explorer_entries(const PictureRequest& request) {
  if (!request.split) return request.files;
  if (request.split->right_files && !request.split->right_files->empty()) return *request.split->right_files;
  return request.split->left_files;
}

std::string explorer_watermark(const PictureRequest& request) {
  return request.watermark.enabled ? request.watermark.text : std::string();
}

std::string drive_path(const std::string& drive, std::string_view separator, const std::string& title) {
  if (drive.empty()) return title;
  return drive + std::string(separator) + title;
}

std::size_t count_folders(const std::vector<PromotionFileItem>& files) {
  return static_cast<std::size_t>(std::count_if(files.begin(), files.end(), [](const auto& f) { return f.is_folder; }));
}

// The far sides sit at w - 1 and h - 1: x = 10 with w = 5 puts the right side on column 14, still
// inside the rectangle.
void outline_rect(Image& canvas, int x, int y, int w, int h, Rgb colour) {
  fill_rect(canvas, x, y, w, 1, colour);
  fill_rect(canvas, x, y + h - 1, w, 1, colour);
  fill_rect(canvas, x, y, 1, h, colour);
  fill_rect(canvas, x + w - 1, y, 1, h, colour);
}

}  // namespace lumdra::promotion
