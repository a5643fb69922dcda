// Joins browser captures (PNG bytes) into one picture: scroll captures
// stacked top to bottom, a share list and an opened folder side by side in
// either pane join (drives/common/share_capture.hpp), and rows cut off a
// capture's top. Nothing is written to disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "promotion/canvas.hpp"

namespace lumdra::promotion {

// RGBA PNG of the captures one below the other (all of the first's width).
Result<std::string> stitch_scroll_captures(const std::vector<std::string>& captures);
// PaneJoin::cut. RGB PNG of the list capture's width and height: its left
// 40 %, then the folder capture's top-left part (both cut, not scaled).
Result<std::string> stitch_cut_panes(std::string_view list_png, std::string_view folder_png);
// PaneJoin::cover. RGB PNG of width x height: both captures enlarged to
// cover their pane, cut at the top left, with a grey divider at the split.
Result<std::string> stitch_cover_panes(std::string_view list_png, std::string_view folder_png, int width,
                                             int height);
// The capture without its first `rows` rows (RGBA PNG); the input bytes
// themselves when rows is 0 or not below the height.
Result<std::string> crop_capture(std::string_view png, int rows);
// One pane of the cover join: enlarged (never reduced) to cover tw x th
// with Catmull-Rom, then the top-left tw x th region, as RGB.
Image cover_crop_capture(const Image& picture, int target_width, int target_height);

}  // namespace lumdra::promotion
