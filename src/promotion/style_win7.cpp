// The Win7 picture: light-blue gradient frame, caption buttons, address and
// search boxes, command bar, navigation tree and a details list whose first
// row is selected.
#include <algorithm>

#include "promotion/explorer_support.hpp"
#include "promotion/icons.hpp"

namespace lumdra::promotion {

namespace {

// Paints one window picture on a canvas of fixed width whose height follows the number of entries.
// The painter object checks the request and loads a font, then hands the title, drive, entries and
// watermark text to a free function that derives a row count, sizes the canvas from it and paints
// from back to front. Nothing is kept between calls. The steps share only the canvas, so a later
// one covers an earlier one and reordering them changes the picture.
void win7_folder_icon(Image& c, int x, int y, int s) {
  fill_rect(c, x, y + 4, static_cast<int>(s * 0.46) + 1, 7, rgb(224, 174, 74));
  vertical_gradient(c, x, y + 8, s + 1, s - 8,
                    [](double t) { return rgb(ramp(222, -32, t), ramp(172, -34, t), ramp(70, -34, t)); });
  const Rgb edge = rgb(150, 110, 24);
  fill_rect(c, x, y + 8, s + 1, 1, edge);
  fill_rect(c, x, y + s, s + 1, 1, edge);
  fill_rect(c, x, y + 8, 1, s - 7, edge);
  fill_rect(c, x + s, y + 8, 1, s - 7, edge);
  fill_rect(c, x + 6, y + 10, s - 11, 5, rgb(250, 250, 244));
  const Point flap[] = {{x + 2, y + s - 2}, {x + 2, y + 16}, {x + s - 2, y + 12}, {x + s - 2, y + s - 2}};
  fill_polygon(c, flap, rgb(255, 206, 104));
  // These offsets do not scale with s. The light panel reaches down to y + 22 while the flap ends
  // at y + s - 2, so s must be at least 24 for it to stay inside; the calls below pass 26, 28 and
  // 32.
  const Point light[] = {{x + 4, y + 22}, {x + 4, y + 16}, {x + s - 4, y + 12}, {x + s - 4, y + 18}};
  fill_polygon(c, light, rgb(255, 232, 164));
  draw_line(c, x + 4, y + 16, x + s - 4, y + 12, rgb(255, 246, 206));
  draw_line(c, x + 4, y + 17, x + s - 4, y + 13, rgb(255, 246, 206));
}

// Only x differs between the three buttons: 1240, 1300 and 1360 with a width of 57 leave 3 pixels
// between them. The outline uses the same rectangle as the fill and must therefore follow it.
void caption_box(Image& c, int x, Rgb fill, Rgb border) {
  fill_rect(c, x, 36, 57, 37, fill);
  outline_rect(c, x, 36, 57, 37, border);
}

Image paint_win7(const Font& font, const std::string& title, const std::string& drive,
                 const std::vector<PromotionFileItem>& files, const std::string& watermark) {
  const int n = static_cast<int>(std::min<std::size_t>(files.size(), 14));
  const int d = static_cast<int>(std::min<std::size_t>(count_folders(files), 11));
  // The tree has room for four fewer rows than the list, hence d + 4: ten entries with seven
  // folders give 11 rows, and the tree then holds all seven. Short lists still get 8 rows. With 11
  // folders the limit of 14 wins, which leaves ten places in the tree.
  const int r = std::min(std::max(std::max(n, d + 4), 8), 14);
  // Height of the list area at 44 pixels a row. Whatever sits below it is placed relative to l, so
  // a new row height has to change here, in the row loop and in the tree loop together.
  const int l = 44 * r;
  // Eight rows give l = 352 and h = 694. The frame's last row is l + 320, which leaves 21 rows of
  // background under it.
  const int h = l + 342;
  Image c = make_canvas(1448, h);
  for (int y = 0; y <= h; ++y) {
    const double t = static_cast<double>(y) / h;
    fill_rect(c, 0, y, 1449, 1, rgb(ramp(206, 24, t), ramp(222, 17, t), ramp(242, 8, t)));
  }
  fill_rect(c, 22, 22, 1405, l + 299, rgb(214, 230, 247));
  const Rgb frame = rgb(138, 165, 200);
  fill_rect(c, 22, 22, 1405, 1, frame);
  // The fill above starts at row 22 and is l + 299 high, so its last row is l + 320; likewise 22 +
  // 1405 - 1 = 1426 is the column of the right edge.
  fill_rect(c, 22, l + 320, 1405, 1, frame);
  fill_rect(c, 22, 22, 1, l + 299, frame);
  fill_rect(c, 1426, 22, 1, l + 299, frame);
  fill_rect(c, 42, 26, 1365, 1, rgb(244, 250, 254));
  // Caption buttons.
  caption_box(c, 1360, rgb(196, 80, 80), rgb(150, 50, 50));
  // Two diagonals, each two pixels thick, one going down and one going up. They cross at k = 8,
  // where both cover rows 54 and 55.
  for (int k = 0; k <= 16; ++k) {
    for (int dy : {46 + k, 47 + k, 62 - k, 63 - k}) set_pixel(c, 1380 + k, dy, 0xFFFFFF);
  }
  caption_box(c, 1300, rgb(226, 233, 243), rgb(170, 185, 205));
  outline_rect(c, 1320, 46, 17, 17, rgb(60, 70, 85));
  caption_box(c, 1240, rgb(226, 233, 243), rgb(170, 185, 205));
  fill_rect(c, 1260, 60, 17, 1, rgb(60, 70, 85));
  fill_rect(c, 28, 82, 1393, l + 233, 0xFFFFFF);
  // Back and forward.
  fill_ellipse(c, 64, 116, 24, 24, 0xFFFFFF);
  // Each disc is laid over the larger one before it: the white one survives as a ring, and the
  // lighter one, set 8 pixels higher, becomes a highlight.
  fill_ellipse(c, 64, 116, 22, 22, rgb(38, 104, 176));
  fill_ellipse(c, 64, 108, 14, 14, rgb(120, 186, 236));
  fill_ellipse(c, 120, 116, 24, 24, 0xFFFFFF);
  fill_ellipse(c, 120, 116, 22, 22, rgb(124, 152, 188));
  fill_ellipse(c, 120, 108, 14, 14, rgb(176, 198, 220));
  for (int x = 54; x <= 74; ++x) {
    // The arrow's tip is at x = 54 on row 116. It opens one row every two columns, so at x = 74
    // the arms are 10 rows above and below.
    const int dd = (x - 54) / 2;
    for (int y : {116 - dd, 117 - dd, 116 + dd, 117 + dd}) set_pixel(c, x, y, 0xFFFFFF);
  }
  draw_line(c, 110, 106, 130, 116, 0xFFFFFF);
  draw_line(c, 110, 107, 130, 117, 0xFFFFFF);
  draw_line(c, 130, 116, 110, 126, 0xFFFFFF);
  draw_line(c, 130, 117, 110, 127, 0xFFFFFF);
  // Address and search boxes.
  fill_rect(c, 168, 96, 953, 41, 0xFFFFFF);
  outline_rect(c, 168, 96, 953, 41, rgb(168, 180, 196));
  win7_folder_icon(c, 180, 100, 26);
  // From 216, a width of 892 ends at 1108, inside the box's right edge at 1120. The size given for
  // fitting must equal the one drawn with, or the cut is wrong.
  text_at(c, font, 18, 216, 107, rgb(40, 50, 66), fit_text_width(font, 18, drive_path(drive, "  ›  ", title), 892));
  fill_rect(c, 1132, 96, 277, 41, 0xFFFFFF);
  outline_rect(c, 1132, 96, 277, 41, rgb(168, 180, 196));
  text_at(c, font, 18, 1148, 107, rgb(150, 156, 164), "搜索");
  // Command bar.
  vertical_gradient(c, 28, 150, 1393, 56,
                    [](double t) { return rgb(ramp(247, -16, t), ramp(250, -13, t), ramp(252, -8, t)); });
  fill_rect(c, 28, 150, 1393, 1, rgb(210, 218, 228));
  fill_rect(c, 28, 206, 1393, 1, rgb(210, 218, 228));
  int x = 52;
  const char* items[] = {"组织", "包含到库中", "共享", "新建文件夹"};
  for (int i = 0; i < 4; ++i) {
    text_at(c, font, 18, x, 162, rgb(40, 50, 66), items[i]);
    // The next label starts from the measured end of this one: the arrow takes e + 12 to e + 24,
    // and 28 more pixels separate it from the next text.
    const int e = x + text_width(font, 18, items[i]);
    if (i < 3) {
      fill_triangle(c, {e + 12, 174}, {e + 24, 174}, {e + 18, 182}, rgb(80, 90, 105));
      x = e + 52;
    } else {
      x = e + 36;
    }
  }
  // Navigation pane and tree.
  fill_rect(c, 28, 206, 389, l + 57, rgb(247, 249, 252));
  fill_rect(c, 416, 206, 1, l + 57, rgb(220, 224, 230));
  text_at(c, font, 20, 68, 226, rgb(70, 80, 95), "收藏夹");
  text_at(c, font, 20, 68, 270, rgb(70, 80, 95), "库");
  text_at(c, font, 20, 68, 314, rgb(70, 80, 95), "计算机");
  fill_triangle(c, {48, 364}, {62, 364}, {54, 374}, rgb(90, 100, 115));
  win7_folder_icon(c, 72, 354, 32);
  text_at(c, font, 20, 116, 358, 0x000000, fit_text_width(font, 20, title, 284));
  int ty = 394;
  int shown = 0;
  for (const auto& item : files) {
    // Takes folders in entry order and skips files; shown counts the folders taken, not the loop
    // position.
    if (!item.is_folder || shown >= d) continue;
    ++shown;
    // Stops before a row that would run into the status bar. With 14 rows the limit is 870: the
    // tenth row ends at 834, an eleventh would end at 878.
    if (ty + 44 > l + 254) break;
    win7_folder_icon(c, 104, ty + 4, 32);
    text_at(c, font, 20, 148, ty + 8, 0x000000, fit_text_width(font, 20, item.name, 252));
    ty += 44;
  }
  // Column header.
  vertical_gradient(c, 418, 206, 1003, 44,
                    [](double t) { return rgb(ramp(248, -13, t), ramp(249, -12, t), ramp(250, -10, t)); });
  text_at(c, font, 18, 434, 216, rgb(70, 78, 88), "名称");
  text_at(c, font, 18, 1128, 216, rgb(70, 78, 88), "大小");
  text_at(c, font, 18, 1268, 216, rgb(70, 78, 88), "类型");
  fill_rect(c, 1120, 212, 1, 33, rgb(214, 217, 220));
  fill_rect(c, 1260, 212, 1, 33, rgb(214, 217, 220));
  fill_rect(c, 418, 250, 1003, 1, rgb(214, 217, 220));
  // Rows.
  for (int k = 0; k < n; ++k) {
    // Row k ends at 298 + 44k, so a limit of l + 258 admits exactly r rows, and r is never below
    // n.
    const int y = 254 + 44 * k;
    if (y + 44 > l + 258) break;
    const auto& item = files[static_cast<std::size_t>(k)];
    if (k == 0) {
      vertical_gradient(c, 422, y, 995, 40,
                        [](double t) { return rgb(ramp(224, -34, t), ramp(242, -18, t), ramp(254, -4, t)); });
      outline_rect(c, 422, y, 995, 41, rgb(124, 190, 240));
    }
    if (item.is_folder) {
      win7_folder_icon(c, 434, y + 4, 32);
    } else {
      vertical_gradient(c, 438, y + 2, 25, 32,
                        [](double t) { return rgb(ramp(255, -31, t), ramp(255, -23, t), ramp(255, -11, t)); });
      vertical_gradient(c, 440, y + 4, 21, 8,
                        [](double t) { return rgb(ramp(255, -15, t), ramp(255, -9, t), ramp(255, -3, t)); });
      outline_rect(c, 438, y + 2, 25, 33, rgb(132, 142, 156));
      fill_triangle(c, {450, y + 2}, {462, y + 14}, {450, y + 14}, rgb(214, 224, 236));
      fill_rect(c, 444, y + 18, 13, 3, file_type_colour(item.name));
      fill_rect(c, 444, y + 26, 11, 1, rgb(182, 190, 200));
      fill_rect(c, 444, y + 32, 11, 1, rgb(182, 190, 200));
    }
    // 478 + 618 = 1096 keeps a long name clear of the column line at 1120.
    text_at(c, font, 20, 478, y + 8, 0x000000, fit_text_width(font, 20, item.name, 618));
    text_at(c, font, 18, 1268, y + 8, rgb(92, 99, 108), file_type_label(item.name, item.is_folder));
    // Folders and entries of size 0 leave the column blank instead of showing "0 B"; 1536 bytes
    // read "1.5 KB".
    if (!item.is_folder && item.size != 0) text_at(c, font, 18, 1128, y + 8, rgb(92, 99, 108), format_size(item.size));
  }
  // Status bar.
  const int s = l + 262;
  vertical_gradient(c, 28, s, 1393, 52,
                    [](double t) { return rgb(ramp(240, -16, t), ramp(243, -12, t), ramp(247, -9, t)); });
  fill_rect(c, 28, s, 1393, 1, rgb(210, 218, 228));
  win7_folder_icon(c, 44, l + 274, 28);
  text_at(c, font, 18, 84, l + 274, rgb(60, 68, 78), std::to_string(n) + " 个项目");
  if (!watermark.empty()) {
    // Right-aligned by measuring first: the text ends near x = 1404 whatever its length, and a
    // longer one grows to the left.
    text_at(c, font, 18, 1404 - text_width(font, 18, watermark), l + 274, rgb(120, 130, 145), watermark);
  }
  return c;
}

class Win7Painter final : public Painter {
 public:
  PictureStyle style() const override { return PictureStyle::win7; }
  Result<Image> paint(const PictureRequest& request) const override {
    // Comes first so that a request over the cap is refused before a font is loaded or a canvas
    // allocated.
    if (auto capped = check_entry_cap(request); !capped) return std::move(capped).take_error();
    const FontRef font = load_system_font();
    // All texts here are measured and drawn with this one font, so without it the call fails
    // rather than returning a picture without text.
    if (!font) return fail("未找到可用字体");
    return paint_win7(*font, request.title, request.drive_name, explorer_entries(request),
                      explorer_watermark(request));
  }
  std::string_view save_error_prefix() const override { return "保存 Win7 风格图片失败: "; }
};

}  // namespace

const Painter& win7_painter() {
  // Built on the first call, which the language makes thread-safe, and kept until the program
  // ends, so callers may hold the reference. The painter has no fields to guard.
  static const Win7Painter painter;
  return painter;
}

}  // namespace lumdra::promotion
