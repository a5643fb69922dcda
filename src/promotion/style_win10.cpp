// The Win10 picture: flat white title bar with quick-access marks, ribbon
// tabs, navigation row, address and search boxes, navigation pane, details
// list with a selected first row, status bar with view switches.
#include <algorithm>
#include <cmath>

#include "promotion/explorer_support.hpp"
#include "promotion/icons.hpp"

namespace lumdra::promotion {

namespace {

// A 45-degree line of single pixels, both ends included.
void diagonal(Image& c, int x0, int y0, int x1, int y1, Rgb colour) {
  // Both axes advance on every step, so the two spans must be equal; with unequal ones the shorter
  // side would be overrun. From (22,122) to (32,112) it sets 11 pixels.
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  const int sx = x1 > x0 ? 1 : x1 < x0 ? -1 : 0, sy = y1 > y0 ? 1 : y1 < y0 ? -1 : 0;
  for (int i = 0; i <= steps; ++i) set_pixel(c, x0 + sx * i, y0 + sy * i, colour);
}

// All coordinates are absolute, the flap's points included, so moving a folder means shifting
// every argument by the same amount. The lighter flap goes on last, over the body.
void flat_folder(Image& c, int tab_x, int tab_y, int body_x, int body_y, int body_w, int body_h,
                 std::initializer_list<Point> flap) {
  fill_rect(c, tab_x, tab_y, 17, 9, rgb(238, 184, 52));
  fill_rect(c, body_x, body_y, body_w, body_h, rgb(238, 184, 52));
  const std::vector<Point> pts(flap);
  fill_polygon(c, pts, rgb(255, 216, 105));
}

Image paint_win10(const Font& font, const std::string& title, const std::string& drive,
                  const std::vector<PromotionFileItem>& files, const std::string& watermark) {
  // Sizes the picture by its content. At most 14 entries are listed; d counts folders up to 11,
  // and one is added to it before it competes for the row count. Three entries with one folder
  // give n = 3, d = 1, r = 8, l = 352 and a height of 592; 14 or more entries give l = 616 and
  // 856. Everything below the list is placed relative to l, so it follows the row count.
  const int n = static_cast<int>(std::min<std::size_t>(files.size(), 14));
  const int d = static_cast<int>(std::min<std::size_t>(count_folders(files), 11));
  const int r = std::min(std::max(std::max(n, d + 1), 8), 14);
  const int l = 44 * r;
  const int h = l + 240;
  Image c = make_canvas(1440, h);
  const Rgb border = rgb(217, 217, 217);
  fill_rect(c, 0, 0, 1440, 1, border);
  fill_rect(c, 0, l + 239, 1440, 1, border);
  fill_rect(c, 0, 0, 1, h, border);
  fill_rect(c, 1439, 0, 1, h, border);
  // Title bar.
  fill_rect(c, 2, 2, 1437, 49, 0xFFFFFF);
  flat_folder(c, 20, 16, 18, 22, 23, 15, {{18, 36}, {18, 32}, {28, 28}, {40, 28}, {40, 36}});
  outline_rect(c, 48, 16, 17, 17, rgb(120, 126, 134));
  fill_triangle(c, {74, 22}, {86, 22}, {80, 30}, rgb(110, 116, 124));
  fill_rect(c, 98, 14, 1, 23, rgb(214, 216, 220));
  const Rgb dark = rgb(70, 74, 80);
  text_at(c, font, 20, 114, 10, dark, fit_text_width(font, 20, title, 980));
  // Each stroke is drawn twice, one pixel apart vertically, to make it thicker; the arrows and the
  // search handle below do the same.
  diagonal(c, 1398, 16, 1418, 36, dark);
  diagonal(c, 1398, 17, 1418, 37, dark);
  diagonal(c, 1398, 36, 1418, 16, dark);
  diagonal(c, 1398, 37, 1418, 17, dark);
  outline_rect(c, 1338, 16, 21, 21, dark);
  fill_rect(c, 1278, 34, 21, 1, dark);
  // Ribbon tabs.
  fill_rect(c, 2, 50, 1437, 45, rgb(245, 246, 248));
  fill_rect(c, 2, 94, 1437, 1, border);
  // Tab positions come from measured text, so they shift with the font that was loaded. The blue
  // tab leaves 16 pixels before its label and 17 after it.
  const int file_w = text_width(font, 18, "文件");
  fill_rect(c, 2, 50, file_w + 33, 45, rgb(0, 120, 215));
  text_at(c, font, 18, 18, 56, 0xFFFFFF, "文件");
  int x = file_w + 54;
  for (const char* tab : {"主页", "共享", "查看"}) {
    const int w = text_width(font, 18, tab);
    text_at(c, font, 18, x, 56, rgb(40, 42, 46), tab);
    // The string_view makes this compare characters; == on two const char pointers would compare
    // addresses.
    if (std::string_view(tab) == "主页") fill_rect(c, x, 90, w + 1, 1, rgb(0, 120, 215));
    x += w + 28;
  }
  // Navigation row.
  fill_rect(c, 2, 94, 1437, 57, rgb(251, 251, 252));
  const Rgb blue = rgb(0, 120, 215);
  // The shaft covers rows 122 and 123, so the upper head strokes start from 122 and the lower ones
  // from 123, which keeps the arrow symmetrical.
  fill_rect(c, 22, 122, 25, 2, blue);
  diagonal(c, 22, 122, 32, 112, blue);
  diagonal(c, 23, 122, 32, 113, blue);
  diagonal(c, 22, 123, 32, 133, blue);
  diagonal(c, 23, 123, 32, 132, blue);
  const Rgb grey = rgb(178, 184, 192);
  fill_rect(c, 62, 122, 25, 2, grey);
  diagonal(c, 76, 112, 86, 122, grey);
  diagonal(c, 76, 113, 85, 122, grey);
  diagonal(c, 76, 133, 86, 123, grey);
  diagonal(c, 76, 132, 85, 123, grey);
  const Rgb recent = rgb(120, 126, 134);
  diagonal(c, 96, 118, 104, 126, recent);
  diagonal(c, 96, 119, 104, 127, recent);
  diagonal(c, 112, 118, 104, 126, recent);
  diagonal(c, 112, 119, 104, 127, recent);
  const Rgb up = rgb(70, 76, 84);
  fill_rect(c, 140, 110, 1, 26, up);
  diagonal(c, 140, 110, 130, 120, up);
  diagonal(c, 140, 111, 130, 121, up);
  diagonal(c, 140, 110, 150, 120, up);
  diagonal(c, 140, 111, 150, 121, up);
  // Address and search boxes.
  fill_rect(c, 172, 106, 967, 33, 0xFFFFFF);
  outline_rect(c, 172, 106, 967, 33, rgb(200, 205, 212));
  flat_folder(c, 184, 112, 182, 118, 27, 19, {{182, 136}, {182, 128}, {192, 124}, {208, 124}, {208, 136}});
  // The text may run 874 pixels from x 218, to 1092, and so stays inside the box that ends at
  // 1138.
  text_at(c, font, 18, 218, 113, rgb(40, 50, 66), fit_text_width(font, 18, drive_path(drive, "  ›  ", title), 874));
  fill_rect(c, 1150, 106, 277, 33, 0xFFFFFF);
  outline_rect(c, 1150, 106, 277, 33, rgb(200, 205, 212));
  text_at(c, font, 18, 1166, 113, rgb(150, 156, 164), "搜索");
  const Rgb glass = rgb(120, 130, 145);
  draw_circle(c, 1396, 118, 6, glass);
  diagonal(c, 1402, 124, 1408, 130, glass);
  diagonal(c, 1402, 125, 1408, 131, glass);
  // Navigation pane.
  fill_rect(c, 2, 150, 361, l + 49, rgb(251, 251, 252));
  fill_rect(c, 362, 150, 1, l + 49, rgb(225, 227, 230));
  const Rgb node = rgb(40, 42, 46);
  fill_triangle(c, {20, 170}, {20, 184}, {28, 176}, rgb(120, 126, 134));
  std::vector<Point> star;
  for (int k = 0; k < 10; ++k) {
    // Ten points 36 degrees apart alternate between the outer and inner radius. The quarter turn
    // subtracted puts the first one straight up, at (48,166); the cast drops fractions, so k = 1
    // lands on (50,173).
    const double a = k * 3.14159265358979323846 / 5 - 3.14159265358979323846 / 2;
    const double radius = k % 2 == 0 ? 12.0 : 5.04;
    star.push_back({static_cast<int>(48 + radius * std::cos(a)), static_cast<int>(178 + radius * std::sin(a))});
  }
  fill_polygon(c, star, rgb(255, 198, 64));
  text_at(c, font, 20, 66, 166, node, "快速访问");
  fill_triangle(c, {18, 216}, {30, 216}, {24, 224}, rgb(90, 96, 104));
  fill_rect(c, 36, 210, 25, 18, rgb(150, 186, 224));
  outline_rect(c, 36, 210, 25, 18, rgb(96, 122, 158));
  text_at(c, font, 20, 66, 206, node, "此电脑");
  flat_folder(c, 64, 248, 62, 254, 27, 19, {{62, 272}, {62, 264}, {72, 260}, {88, 260}, {88, 272}});
  // Cut to 260 pixels so that a long title ends at 354, before the divider at 362.
  text_at(c, font, 20, 94, 246, 0x000000, fit_text_width(font, 20, title, 260));
  fill_triangle(c, {20, 290}, {20, 304}, {28, 296}, rgb(120, 126, 134));
  text_at(c, font, 20, 66, 286, node, "网络");
  // Column header.
  fill_rect(c, 364, 150, 1075, 37, rgb(247, 247, 248));
  fill_rect(c, 364, 186, 1075, 1, rgb(230, 231, 233));
  const Rgb header = rgb(80, 84, 90);
  text_at(c, font, 18, 380, 156, header, "名称");
  const int name_w = text_width(font, 18, "名称");
  // The sort mark follows the measured label, 12 pixels after its end.
  fill_triangle(c, {name_w + 392, 166}, {name_w + 404, 166}, {name_w + 398, 158}, rgb(120, 140, 170));
  text_at(c, font, 18, 866, 156, header, "修改日期");
  text_at(c, font, 18, 1106, 156, header, "类型");
  text_at(c, font, 18, 1286, 156, header, "大小");
  // Rows.
  const Rgb detail = rgb(96, 96, 96);
  for (int k = 0; k < n; ++k) {
    // The step of 44 must match the factor in l. With r rows the last one ends at 190 + 44r = l +
    // 190, within the limit of l + 194 tested next.
    const int y = 190 + 44 * k;
    if (y + 44 > l + 194) break;
    const auto& item = files[static_cast<std::size_t>(k)];
    // The selection goes down before the icon and texts of the row, since its fill would otherwise
    // hide them.
    if (k == 0) {
      fill_rect(c, 366, y, 1071, 41, rgb(205, 232, 255));
      outline_rect(c, 366, y, 1071, 41, rgb(153, 209, 255));
    }
    if (item.is_folder) {
      flat_folder(c, 382, y + 6, 380, y + 12, 33, 25,
                  {{380, y + 36}, {380, y + 22}, {390, y + 18}, {412, y + 18}, {412, y + 36}});
    } else {
      fill_rect(c, 384, y + 2, 25, 33, 0xFFFFFF);
      outline_rect(c, 384, y + 2, 25, 33, rgb(170, 176, 186));
      // The triangle marks the folded page corner, and the bar below it takes its colour from the
      // file name.
      fill_triangle(c, {396, y + 2}, {408, y + 14}, {396, y + 14}, rgb(222, 226, 232));
      fill_rect(c, 390, y + 18, 13, 5, file_type_colour(item.name));
      fill_rect(c, 390, y + 28, 11, 1, rgb(200, 205, 212));
      fill_rect(c, 390, y + 34, 11, 1, rgb(200, 205, 212));
    }
    // Each text is cut to end before the next column: the name at 834 before 866, the type at 1274
    // before 1286. The date column has a header but gets no text.
    text_at(c, font, 20, 424, y + 8, 0x000000, fit_text_width(font, 20, item.name, 410));
    text_at(c, font, 18, 1106, y + 8, detail,
            fit_text_width(font, 18, file_type_label(item.name, item.is_folder), 168));
    // Folders and entries of size 0 leave the column blank, so an empty file looks the same as one
    // of unknown size.
    if (!item.is_folder && item.size != 0) text_at(c, font, 18, 1286, y + 8, detail, format_size(item.size));
  }
  // Status bar.
  const int s = l + 198;
  fill_rect(c, 2, s, 1437, 41, rgb(240, 240, 242));
  fill_rect(c, 2, s, 1437, 1, border);
  // Counts the rows shown, not the entries passed in: 40 entries read as 14.
  text_at(c, font, 18, 22, l + 204, rgb(60, 64, 70), std::to_string(n) + " 个项目");
  for (int j = 0; j < 3; ++j) fill_rect(c, 1352, l + 210 + 8 * j, 17, 1, blue);
  const Rgb grid = rgb(110, 116, 124);
  fill_rect(c, 1392, l + 208, 17, 1, grid);
  fill_rect(c, 1392, l + 216, 17, 1, grid);
  fill_rect(c, 1392, l + 226, 17, 1, grid);
  fill_rect(c, 1392, l + 208, 1, 19, grid);
  fill_rect(c, 1400, l + 208, 1, 19, grid);
  fill_rect(c, 1408, l + 208, 1, 19, grid);
  if (!watermark.empty()) {
    // Aligned by its right end at 1334, which leaves the view switches from 1352 on free. The text
    // is not shortened, so a long one grows to the left towards the item count.
    text_at(c, font, 18, 1334 - text_width(font, 18, watermark), l + 204, rgb(120, 130, 145), watermark);
  }
  return c;
}

class Win10Painter final : public Painter {
 public:
  PictureStyle style() const override { return PictureStyle::win10; }
  // The entry cap is checked before a font is loaded, and either failure returns an error instead
  // of a picture. The local font reference is held until painting is done, as the painter only
  // borrows the font.
  Result<Image> paint(const PictureRequest& request) const override {
    if (auto capped = check_entry_cap(request); !capped) return std::move(capped).take_error();
    const FontRef font = load_system_font();
    if (!font) return fail("未找到可用字体");
    return paint_win10(*font, request.title, request.drive_name, explorer_entries(request),
                       explorer_watermark(request));
  }
  std::string_view save_error_prefix() const override { return "保存 Win10 风格图片失败: "; }
};

}  // namespace

const Painter& win10_painter() {
  // Built on the first call, which C++ makes thread-safe, and kept until the program ends, so
  // callers may hold the reference.
  static const Win10Painter painter;
  return painter;
}

}  // namespace lumdra::promotion
