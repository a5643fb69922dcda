// The Win2000 picture: classic grey bevels, blue gradient title bar, menu
// bar, toolbar, address bar with "转到", folder tree, details list with a
// dark-blue first row and three status panels.
#include <algorithm>

#include "promotion/explorer_support.hpp"
#include "promotion/icons.hpp"

namespace lumdra::promotion {

namespace {

// Serves as the canvas colour and as the fill of button faces and headers, so raised parts blend
// with the window around them.
constexpr Rgb kFace = rgb(212, 208, 200);

// Draws edges only and leaves the inside to the caller. Raised means light at the top and left and
// dark at the bottom and right; sunken swaps them. Depth 2 adds a softer ring two pixels further
// in. The bottom and right lines come later and therefore own the corners they share with the
// others.
void bevel(Image& c, int x1, int y1, int x2, int y2, bool raised, int depth) {
  const Rgb light = 0xFFFFFF, dark = rgb(64, 64, 64);
  const Rgb top_left = raised ? light : dark, bottom_right = raised ? dark : light;
  draw_line(c, x1, y1, x2, y1, top_left);
  draw_line(c, x1, y1, x1, y2, top_left);
  draw_line(c, x1, y2, x2, y2, bottom_right);
  draw_line(c, x2, y1, x2, y2, bottom_right);
  if (depth < 2) return;
  const Rgb inner_tl = raised ? rgb(223, 223, 223) : rgb(128, 128, 128);
  const Rgb inner_br = raised ? rgb(128, 128, 128) : rgb(223, 223, 223);
  draw_line(c, x1 + 2, y1 + 2, x2 - 2, y1 + 2, inner_tl);
  draw_line(c, x1 + 2, y1 + 2, x1 + 2, y2 - 2, inner_tl);
  draw_line(c, x1 + 2, y2 - 2, x2 - 2, y2 - 2, inner_br);
  draw_line(c, x2 - 2, y1 + 2, x2 - 2, y2 - 2, inner_br);
}

// Draws the tab first, then the body from y + 8 over the tab's lower rows. The tab is 52 % of s,
// cut to an integer: 16 for s = 32, 13 for 26. The body is s - 8 rows high, so s must be greater
// than 8.
void win2000_folder_icon(Image& c, int x, int y, int s) {
  const int t = static_cast<int>(s * 0.52);
  const Rgb edge = rgb(181, 140, 40);
  fill_rect(c, x, y + 2, t + 1, 9, rgb(247, 200, 96));
  draw_line(c, x, y + 2, x + t, y + 2, edge);
  draw_line(c, x, y + 10, x + t, y + 10, edge);
  draw_line(c, x, y + 2, x, y + 10, edge);
  draw_line(c, x + t, y + 2, x + t, y + 10, edge);
  vertical_gradient(c, x, y + 8, s + 1, s - 8,
                    [](double v) { return rgb(ramp(255, -17, v), ramp(226, -42, v), ramp(142, -70, v)); });
  draw_line(c, x, y + 8, x + s, y + 8, edge);
  draw_line(c, x, y + s, x + s, y + s, edge);
  draw_line(c, x, y + 8, x, y + s, edge);
  draw_line(c, x + s, y + 8, x + s, y + s, edge);
  draw_line(c, x + 4, y + 10, x + s - 4, y + 10, rgb(255, 246, 208));
}

// A toolbar button of `width` with its text at (x + text_dx, 108).
void tool_button(Image& c, const Font& font, int x, int width, int text_dx, const std::string& text) {
  bevel(c, x, 100, x + width, 148, true, 1);
  // The fill starts two pixels in and stops short of the far edges, so the bevel lines stay
  // visible; the text must come after it.
  fill_rect(c, x + 2, 102, width - 3, 45, kFace);
  text_at(c, font, 18, x + text_dx, 108, 0x000000, text);
}

Image paint_win2000(const Font& font, const std::string& title, const std::string& drive,
                    const std::vector<PromotionFileItem>& files, const std::string& watermark) {
  // Between 7 and 14 rows of 42 pixels. The d + 1 keeps a tree line for the title above up to 12
  // folders. Three entries with one folder give r = 7, l = 294 and a height of 602; 14 or more
  // entries give l = 588 and 896.
  const int n = static_cast<int>(std::min<std::size_t>(files.size(), 14));
  const int d = static_cast<int>(std::min<std::size_t>(count_folders(files), 12));
  const int r = std::min(std::max(std::max(n, d + 1), 7), 14);
  const int l = 42 * r;
  const int h = l + 308;
  Image c = make_canvas(1400, h, kFace);
  bevel(c, 0, 0, 1399, l + 307, true, 2);
  // Title bar and caption buttons.
  for (int x = 0; x <= 1388; ++x) {
    // Dividing by the last column index makes t run from exactly 0 to exactly 1 over the 1389
    // columns.
    const double t = x / 1388.0;
    fill_rect(c, x + 6, 6, 1, 49, rgb(ramp(10, 34, t), ramp(36, 88, t), ramp(106, 98, t)));
  }
  win2000_folder_icon(c, 16, 16, 30);
  text_at(c, font, 22, 58, 14, 0xFFFFFF, fit_text_width(font, 22, drive.empty() ? title : title + " - " + drive, 1120));
  // The marks drawn after this loop repeat these three x positions, so a button and its mark must
  // be moved together. They also have to follow the loop, whose fill would cover them.
  for (int bx : {1354, 1318, 1282}) {
    bevel(c, bx, 16, bx + 32, 44, true, 1);
    fill_rect(c, bx + 2, 18, 29, 25, kFace);
  }
  fill_rect(c, 1282 + 8, 36, 13, 1, 0x000000);
  outline_rect(c, 1318 + 8, 24, 17, 13, 0x000000);
  draw_line(c, 1354 + 8, 24, 1354 + 24, 36, 0x000000);
  draw_line(c, 1354 + 8, 25, 1354 + 24, 37, 0x000000);
  draw_line(c, 1354 + 8, 36, 1354 + 24, 24, 0x000000);
  draw_line(c, 1354 + 8, 37, 1354 + 24, 25, 0x000000);
  // Menu bar.
  int x = 22;
  for (const char* item : {"文件(F)", "编辑(E)", "查看(V)", "收藏(A)", "工具(T)", "帮助(H)"}) {
    text_at(c, font, 20, x, 60, 0x000000, item);
    x += text_width(font, 20, item) + 24;
  }
  // Toolbar.
  bevel(c, 6, 92, 1394, 156, true, 1);
  x = 18;
  tool_button(c, font, x, 108, 10, "←  后退");
  // Each step is the button's width plus a gap of 6: 108 + 6, 44 + 6, and f + 38 for a measured
  // button of f + 32. The extra 12 further down sets the last group apart.
  x += 114;
  tool_button(c, font, x, 44, 10, "→");
  x += 50;
  tool_button(c, font, x, 44, 10, "↑");
  x += 50 + 12;
  for (const char* item : {"搜索", "文件夹"}) {
    const int f = text_width(font, 18, item);
    tool_button(c, font, x, f + 32, 16, item);
    x += f + 38;
  }
  // Address bar.
  text_at(c, font, 18, 22, 166, 0x000000, "地址(D)");
  const int u = text_width(font, 18, "地址(D)");
  bevel(c, u + 34, 162, 1298, 202, false, 2);
  // The field starts after the measured label. Capping the start at 1294 keeps the fill at least
  // one pixel wide if the font makes the label very long.
  const int white_from = std::min(u + 38, 1294);
  fill_rect(c, white_from, 166, 1294 - white_from + 1, 33, 0xFFFFFF);
  win2000_folder_icon(c, u + 42, 168, 26);
  // The allowed width shrinks as the label grows, so the path ends at 1286 at the latest, before
  // the field's edge at 1298.
  text_at(c, font, 18, u + 78, 168, 0x000000, fit_text_width(font, 18, drive_path(drive, " \\ ", title), 1208 - u));
  bevel(c, 1306, 162, 1382, 202, true, 1);
  fill_rect(c, 1308, 164, 73, 37, kFace);
  text_at(c, font, 18, 1322, 170, 0x000000, "转到");
  // Folder pane and tree.
  bevel(c, 6, 208, 406, l + 258, false, 2);
  fill_rect(c, 10, 212, 393, l + 43, 0xFFFFFF);
  win2000_folder_icon(c, 22, 228, 32);
  text_at(c, font, 20, 66, 232, 0x000000, fit_text_width(font, 20, title, 316));
  int ty = 266;
  int shown = 0;
  for (const auto& item : files) {
    // Walks the whole listing, not just the rows shown on the right, so a folder beyond the
    // fourteenth entry can still appear in the tree.
    if (!item.is_folder || shown >= d) continue;
    ++shown;
    if (ty + 42 > l + 250) break;
    fill_rect(c, 38, ty + 21, 17, 1, rgb(128, 128, 128));
    fill_rect(c, 38, ty - 8, 1, 30, rgb(128, 128, 128));
    win2000_folder_icon(c, 58, ty + 4, 32);
    text_at(c, font, 20, 102, ty + 8, 0x000000, fit_text_width(font, 20, item.name, 276));
    ty += 42;
  }
  // Column headers and list.
  const struct {
    const char* text;
    int x1, x2;
  } headers[] = {{"名称", 410, 1034}, {"大小", 1034, 1202}, {"类型", 1202, 1394}};
  for (const auto& head : headers) {
    bevel(c, head.x1, 208, head.x2, 246, true, 1);
    fill_rect(c, head.x1 + 2, 210, head.x2 - head.x1 - 3, 35, kFace);
    text_at(c, font, 18, head.x1 + 12, 212, 0x000000, head.text);
  }
  fill_rect(c, 410, 246, 985, l + 13, 0xFFFFFF);
  std::uint64_t listed_bytes = 0;
  for (int k = 0; k < n; ++k) {
    const auto& item = files[static_cast<std::size_t>(k)];
    // Added before the position test, so the total covers the n listed rows. Entries past the
    // fourteenth and the sizes of folders do not count.
    if (!item.is_folder) listed_bytes += item.size;
    const int y = 252 + 42 * k;
    if (y + 42 > l + 254) continue;
    // The first row gets a dark band, so its name and details switch to white to stay readable.
    const bool first = k == 0;
    if (first) fill_rect(c, 412, y, 981, 39, rgb(10, 36, 106));
    if (item.is_folder) {
      win2000_folder_icon(c, 422, y + 4, 32);
    } else {
      vertical_gradient(c, 426, y + 2, 25, 32,
                        [](double t) { return rgb(ramp(255, -20, t), ramp(255, -17, t), ramp(255, -12, t)); });
      outline_rect(c, 426, y + 2, 25, 33, rgb(138, 144, 154));
      fill_triangle(c, {438, y + 2}, {450, y + 14}, {438, y + 14}, rgb(216, 220, 228));
      fill_rect(c, 432, y + 18, 13, 3, file_type_colour(item.name));
      fill_rect(c, 432, y + 26, 11, 1, rgb(178, 184, 192));
      fill_rect(c, 432, y + 32, 11, 1, rgb(178, 184, 192));
    }
    const Rgb name_colour = first ? 0xFFFFFF : 0x000000;
    const Rgb detail = first ? 0xFFFFFF : rgb(96, 96, 96);
    // The name is cut to end at 1018, before the size column at 1034; the type ends at 1386,
    // before the list's edge at 1394.
    text_at(c, font, 20, 466, y + 8, name_colour, fit_text_width(font, 20, item.name, 552));
    if (!item.is_folder && item.size != 0) text_at(c, font, 18, 1042, y + 8, detail, format_size(item.size));
    text_at(c, font, 18, 1210, y + 8, detail,
            fit_text_width(font, 18, file_type_label(item.name, item.is_folder), 176));
  }
  // Status bar.
  fill_rect(c, 6, l + 258, 1389, 45, kFace);
  bevel(c, 14, l + 264, 286, l + 296, false, 1);
  text_at(c, font, 18, 26, l + 268, 0x000000, std::to_string(n) + " 个对象");
  bevel(c, 294, l + 264, 634, l + 296, false, 1);
  // With no bytes to report, as in a listing of folders alone, the panel shows the drive name.
  text_at(c, font, 18, 306, l + 268, 0x000000, listed_bytes == 0 ? drive : format_size(listed_bytes));
  // The third panel exists only with a watermark; without one its place keeps the plain face
  // colour.
  if (!watermark.empty()) {
    bevel(c, 1102, l + 264, 1386, l + 296, false, 1);
    text_at(c, font, 18, 1114, l + 268, rgb(96, 96, 96), watermark);
  }
  return c;
}

class Win2000Painter final : public Painter {
 public:
  PictureStyle style() const override { return PictureStyle::win2000; }
  // The cap check and the font lookup both come before any drawing, so a failure costs no canvas.
  // The drive name is passed on as it is; an empty one just drops the suffix from the window
  // title.
  Result<Image> paint(const PictureRequest& request) const override {
    if (auto capped = check_entry_cap(request); !capped) return std::move(capped).take_error();
    const FontRef font = load_system_font();
    if (!font) return fail("未找到可用字体");
    return paint_win2000(*font, request.title, request.drive_name, explorer_entries(request),
                         explorer_watermark(request));
  }
  std::string_view save_error_prefix() const override { return "保存 Win2000 风格图片失败: "; }
};

}  // namespace

const Painter& win2000_painter() {
  // One shared instance is enough because the painter has no data members; each picture's state
  // lives in the locals of the paint call.
  static const Win2000Painter painter;
  return painter;
}

}  // namespace lumdra::promotion
