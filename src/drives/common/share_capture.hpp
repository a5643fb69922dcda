// What a drive's share-page capture is handed and what it answers: the
// picture work its caller does for it (stacking scrolled shots, joining a
// list and a folder, cropping, the watermark) and the picture record.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "drives/common/share_listing.hpp"

namespace lumdra::drives {

struct PromotionImageResult {
  bool success = false;
  std::optional<std::string> image_path;
  std::optional<std::string> image_info;
  std::string message;
  std::optional<std::string> image_base64;
  std::optional<std::string> title;
  std::optional<std::vector<PromotionFileItem>> files;
};

// How a two-page picture puts the list beside the folder it opened.
enum class PaneJoin {
  cut,    // the list's left part, then the folder's top-left, at the list's size
  cover,  // both enlarged to cover their pane of the given size, a divider between
};

// PNG in, PNG out; each answers an error text on a picture it cannot read.
struct CapturePictures {
  // Scrolled shots of one list, top to bottom, as one picture.
  std::function<Result<std::string>(const std::vector<std::string>& shots)> stack;
  // `width` and `height` count only for PaneJoin::cover.
  std::function<Result<std::string>(PaneJoin join, std::string_view list, std::string_view folder, int width,
                                    int height)>
      join;
  // The shot without its first `rows` rows.
  std::function<Result<std::string>(std::string_view png, int rows)> crop_top;
  // The text over a one-page (`two_pages` false) or two-page picture.
  std::function<Result<std::string>(std::string_view png, std::string_view text, bool two_pages)> watermark;
};

}  // namespace lumdra::drives
