// File-type icons: the default theme's 24-pixel document and folder icons,
// the type colours and labels of the Win7/Win10/Win2000 themes and the mac
// theme's glyphs, and the icon test sheet.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "promotion/canvas.hpp"

namespace lumdra::promotion {

// The lower-cased text after the last "." (the whole name without one).
std::string icon_key(std::string_view name);
// The document icon of the key's kind in the 24 x 24 square from (x, y).
void draw_file_icon(Image& canvas, int x, int y, std::string_view key);
void draw_folder_icon(Image& canvas, int x, int y, int size);

Rgb file_type_colour(std::string_view name);
std::string file_type_label(std::string_view name, bool dir);
Rgb mac_file_colour(std::string_view name);
void draw_mac_file_glyph(Image& canvas, int x, int y, Rgb colour);
void draw_mac_folder_glyph(Image& canvas, int x, int y);

// The 800 x 600 sheet of every default-theme icon with its label.
Image paint_icon_test_sheet();
// Command `generate_icon_test_image`: the sheet as a PNG in Base64.
Result<std::string> generate_icon_test_image();

}  // namespace lumdra::promotion
