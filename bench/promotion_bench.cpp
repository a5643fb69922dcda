// Promotion picture benchmark: paints a Win10 picture of a 1,000-entry
// listing (--entries N) --runs times (default 20) one after another in this
// process, PNG encoding included, and prints the time of the first picture,
// of the later ones (mean, median, slowest) and the process's peak memory
// (VmHWM). The face is the one the painter finds (fontconfig here;
// LUMDRA_FONT_DIR pins a folder). --out PATH also writes the last picture.
//
// --contender cairo paints the same layout with Cairo and Pango instead
// (built where pangocairo is installed): the same boxes, lines and marks,
// the same texts at the same pixel sizes (Pango's size set so that ascent
// plus descent equals the painter's scale), names and labels ellipsized at
// the same widths, and the same PNG encoding of an RGB picture.
// scripts/bench promotion runs both, alternating.
//
// Not a test: it prints figures and fails only when painting fails.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "promotion/icons.hpp"
#include "promotion/painter.hpp"
#include "promotion/text.hpp"

#if LUMDRA_BENCH_CAIRO
#include <cairo.h>
#include <pango/pangocairo.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace lumdra::promotion;
using lumdra::fail;
using lumdra::Result;

// Finds the first line that begins with field, so callers pass the colon as well ("VmRSS:"), and
// returns what follows the blanks after it, unit included. It gives "?" when no line matches or
// the file cannot be opened.
std::string status_field(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) {
      const auto start = line.find_first_not_of(" \t", std::strlen(field));
      return start == std::string::npos ? line : line.substr(start);
    }
  }
  return "?";
}

// Gives the painter the same signature as the Cairo contender, so the timed loop in main can call
// either one through a single function object.
Result<std::string> paint_lumdra(const PictureRequest& request) { return render_picture_png(PictureStyle::win10, request); }

#if LUMDRA_BENCH_CAIRO

// The Win10 layout of the painter, drawn with Cairo and Pango.
class CairoWin10 {
 public:
  // The default font map belongs to Pango, so this class keeps a plain pointer and must not unref
  // it.
  CairoWin10() : map_(pango_cairo_font_map_get_default()) {}

  // Draws back to front in fixed order: later shapes cover earlier ones, so moving a call can hide
  // a part. The drawing helpers work on cr_, which is set near the top and cleared before
  // encoding. The result is the PNG's bytes, or Cairo's status text on failure.
  Result<std::string> paint(const PictureRequest& request) {
    const auto& files = request.files;
    const std::string& title = request.title;
    const std::string watermark = request.watermark.enabled ? request.watermark.text : std::string();
    // At most 14 entries become rows, so a longer listing costs no more drawing. The folder count
    // below still walks the whole listing.
    const int n = static_cast<int>(std::min<std::size_t>(files.size(), 14));
    int folders = 0;
    for (const auto& f : files) folders += f.is_folder ? 1 : 0;
    const int d = std::min(folders, 11);
    // Row slots: enough for the rows and for the folders plus one, held between 8 and 14. The
    // 1,000-entry listing has n = 14 and d = 11, so r = 14, l = 616 and h = 856. Ten folders and
    // no files give n = 10, d = 10, r = 11. An empty listing still gets 8 slots.
    const int r = std::min(std::max(std::max(n, d + 1), 8), 14);
    const int l = 44 * r;
    const int h = l + 240;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1440, h);
    cr_ = cairo_create(surface);
    // Shapes get hard pixel edges. Cairo keeps text antialiasing in the font options, so the text
    // is not affected by this.
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    rect(0, 0, 1440, h, 0xFFFFFF);
    const Rgb border = rgb(217, 217, 217);
    rect(0, 0, 1440, 1, border);
    rect(0, l + 239, 1440, 1, border);
    rect(0, 0, 1, h, border);
    rect(1439, 0, 1, h, border);
    rect(2, 2, 1437, 49, 0xFFFFFF);
    folder(20, 16, 18, 22, 23, 15, {{18, 36}, {18, 32}, {28, 28}, {40, 28}, {40, 36}});
    outline(48, 16, 17, 17, rgb(120, 126, 134));
    polygon({{74, 22}, {86, 22}, {80, 30}}, rgb(110, 116, 124));
    rect(98, 14, 1, 23, rgb(214, 216, 220));
    const Rgb dark = rgb(70, 74, 80);
    text(20, 114, 10, dark, title, 980);
    line(1398, 16, 1418, 36, dark);
    line(1398, 17, 1418, 37, dark);
    line(1398, 36, 1418, 16, dark);
    line(1398, 37, 1418, 17, dark);
    outline(1338, 16, 21, 21, dark);
    rect(1278, 34, 21, 1, dark);
    rect(2, 50, 1437, 45, rgb(245, 246, 248));
    rect(2, 94, 1437, 1, border);
    const int file_w = width(18, "文件");
    // Measured rather than fixed, because the tab's box and the start of the next tabs depend on
    // the font found. width() needs a live cr_, so this cannot move above cairo_create.
    rect(2, 50, file_w + 33, 45, rgb(0, 120, 215));
    text(18, 18, 56, 0xFFFFFF, "文件");
    int x = file_w + 54;
    for (const char* tab : {"主页", "共享", "查看"}) {
      const int w = width(18, tab);
      text(18, x, 56, rgb(40, 42, 46), tab);
      // The string_view makes this a comparison of text; two plain char pointers would be compared
      // by address.
      if (std::string_view(tab) == "主页") rect(x, 90, w + 1, 1, rgb(0, 120, 215));
      x += w + 28;
    }
    rect(2, 94, 1437, 57, rgb(251, 251, 252));
    const Rgb blue = rgb(0, 120, 215);
    // The toolbar's arrows (back, forward, recent, up): a shaft, then two
    // strokes a head, each drawn twice, the second moved a pixel at each end.
    struct Stroke {
      int x0, y0, x1, y1, dx0, dy0, dx1, dy1;
    };
    const struct {
      Rgb color;
      int shaft_x, shaft_y, shaft_w, shaft_h;
      Stroke head[2];
    } arrows[] = {
        {blue, 22, 122, 25, 2, {{22, 122, 32, 112, 1, 0, 0, 1}, {22, 123, 32, 133, 1, 0, 0, -1}}},
        {rgb(178, 184, 192), 62, 122, 25, 2, {{76, 112, 86, 122, 0, 1, -1, 0}, {76, 133, 86, 123, 0, -1, -1, 0}}},
        {rgb(120, 126, 134), 0, 0, 0, 0, {{96, 118, 104, 126, 0, 1, 0, 1}, {112, 118, 104, 126, 0, 1, 0, 1}}},
        {rgb(70, 76, 84), 140, 110, 1, 26, {{140, 110, 130, 120, 0, 1, 0, 1}, {140, 110, 150, 120, 0, 1, 0, 1}}},
    };
    // A shaft width of 0 marks an arrow that is a head alone, as in the third entry. For the first
    // arrow's upper stroke the two lines run (22,122) to (32,112) and (23,122) to (32,113), which
    // thickens it.
    for (const auto& arrow : arrows) {
      if (arrow.shaft_w > 0) rect(arrow.shaft_x, arrow.shaft_y, arrow.shaft_w, arrow.shaft_h, arrow.color);
      for (const Stroke& s : arrow.head) {
        line(s.x0, s.y0, s.x1, s.y1, arrow.color);
        line(s.x0 + s.dx0, s.y0 + s.dy0, s.x1 + s.dx1, s.y1 + s.dy1, arrow.color);
      }
    }
    rect(172, 106, 967, 33, 0xFFFFFF);
    outline(172, 106, 967, 33, rgb(200, 205, 212));
    folder(184, 112, 182, 118, 27, 19, {{182, 136}, {182, 128}, {192, 124}, {208, 124}, {208, 136}});
    text(18, 218, 113, rgb(40, 50, 66), request.drive_name + "  ›  " + title, 874);
    rect(1150, 106, 277, 33, 0xFFFFFF);
    outline(1150, 106, 277, 33, rgb(200, 205, 212));
    text(18, 1166, 113, rgb(150, 156, 164), "搜索");
    const Rgb glass = rgb(120, 130, 145);
    set(glass);
    // cairo_arc draws a straight line from an existing current point to the start of the arc, and
    // the text() call above leaves one behind. Starting a new sub-path drops that point, so the
    // circle stands alone.
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, 1396.5, 118.5, 6, 0, 2 * M_PI);
    cairo_set_line_width(cr_, 1);
    cairo_stroke(cr_);
    line(1402, 124, 1408, 130, glass);
    line(1402, 125, 1408, 131, glass);
    rect(2, 150, 361, l + 49, rgb(251, 251, 252));
    rect(362, 150, 1, l + 49, rgb(225, 227, 230));
    const Rgb node = rgb(40, 42, 46);
    polygon({{20, 170}, {20, 184}, {28, 176}}, rgb(120, 126, 134));
    std::vector<Point> star;
    // Ten corners, 36 degrees apart, alternate between the outer radius 12 and the inner 5.04. The
    // angle starts at minus a quarter turn, which is up because y grows downwards: k = 0 gives
    // (48, 166) and k = 5 gives the lower notch (48, 183).
    for (int k = 0; k < 10; ++k) {
      const double a = k * M_PI / 5 - M_PI / 2;
      const double radius = k % 2 == 0 ? 12.0 : 5.04;
      star.push_back({static_cast<int>(48 + radius * std::cos(a)), static_cast<int>(178 + radius * std::sin(a))});
    }
    polygon(star, rgb(255, 198, 64));
    text(20, 66, 166, node, "快速访问");
    polygon({{18, 216}, {30, 216}, {24, 224}}, rgb(90, 96, 104));
    rect(36, 210, 25, 18, rgb(150, 186, 224));
    outline(36, 210, 25, 18, rgb(96, 122, 158));
    text(20, 66, 206, node, "此电脑");
    folder(64, 248, 62, 254, 27, 19, {{62, 272}, {62, 264}, {72, 260}, {88, 260}, {88, 272}});
    text(20, 94, 246, 0x000000, title, 260);
    polygon({{20, 290}, {20, 304}, {28, 296}}, rgb(120, 126, 134));
    text(20, 66, 286, node, "网络");
    rect(364, 150, 1075, 37, rgb(247, 247, 248));
    rect(364, 186, 1075, 1, rgb(230, 231, 233));
    const Rgb header = rgb(80, 84, 90);
    text(18, 380, 156, header, "名称");
    const int name_w = width(18, "名称");
    // The sort mark follows the measured heading: the text starts at x = 380, so the triangle
    // begins 12 pixels past the end of its ink.
    polygon({{name_w + 392, 166}, {name_w + 404, 166}, {name_w + 398, 158}}, rgb(120, 140, 170));
    text(18, 866, 156, header, "修改日期");
    text(18, 1106, 156, header, "类型");
    text(18, 1286, 156, header, "大小");
    const Rgb detail = rgb(96, 96, 96);
    for (int k = 0; k < n; ++k) {
      // Rows are 44 pixels high. With 14 of them the last starts at 762 and ends at 806, within
      // the limit l + 194 = 810.
      const int y = 190 + 44 * k;
      if (y + 44 > l + 194) break;
      const auto& item = files[static_cast<std::size_t>(k)];
      // The first row is painted as the selected one; its highlight has to be drawn before the
      // icon and the texts that lie on it.
      if (k == 0) {
        rect(366, y, 1071, 41, rgb(205, 232, 255));
        outline(366, y, 1071, 41, rgb(153, 209, 255));
      }
      if (item.is_folder) {
        folder(382, y + 6, 380, y + 12, 33, 25,
               {{380, y + 36}, {380, y + 22}, {390, y + 18}, {412, y + 18}, {412, y + 36}});
      } else {
        rect(384, y + 2, 25, 33, 0xFFFFFF);
        outline(384, y + 2, 25, 33, rgb(170, 176, 186));
        polygon({{396, y + 2}, {408, y + 14}, {396, y + 14}}, rgb(222, 226, 232));
        rect(390, y + 18, 13, 5, file_type_colour(item.name));
        rect(390, y + 28, 11, 1, rgb(200, 205, 212));
        rect(390, y + 34, 11, 1, rgb(200, 205, 212));
      }
      // The limit of 410 ends a long name at x = 834, short of the next column's heading at 866.
      text(20, 424, y + 8, 0x000000, item.name, 410);
      text(18, 1106, y + 8, detail, file_type_label(item.name, item.is_folder), 168);
      // Folders and files of size 0 leave the size column blank.
      if (!item.is_folder && item.size != 0) text(18, 1286, y + 8, detail, format_size(item.size));
    }
    const int s = l + 198;
    rect(2, s, 1437, 41, rgb(240, 240, 242));
    rect(2, s, 1437, 1, border);
    // The count is that of the rows drawn, so the 1,000-entry listing shows 14.
    text(18, 22, l + 204, rgb(60, 64, 70), std::to_string(n) + " 个项目");
    for (int j = 0; j < 3; ++j) rect(1352, l + 210 + 8 * j, 17, 1, blue);
    const Rgb grid = rgb(110, 116, 124);
    rect(1392, l + 208, 17, 1, grid);
    rect(1392, l + 216, 17, 1, grid);
    rect(1392, l + 226, 17, 1, grid);
    rect(1392, l + 208, 1, 19, grid);
    rect(1400, l + 208, 1, 19, grid);
    rect(1408, l + 208, 1, 19, grid);
    // Right-aligned: the measured ink width is taken off 1334, so the mark ends there whatever its
    // length and stays left of the view icons at 1352.
    if (!watermark.empty()) text(18, 1334 - width(18, watermark), l + 204, rgb(120, 130, 145), watermark);
    // The surface outlives its context because it has a reference of its own, released after
    // encoding. Clearing cr_ keeps a dangling pointer out of the object between pictures.
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_flush(surface);
    std::string png;
    // Cairo calls the function back during this call with successive pieces of the PNG, and the
    // last argument reaches it as closure. The lambda captures nothing, which lets it convert to
    // the C function pointer needed here.
    const auto status = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
          static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
          return CAIRO_STATUS_SUCCESS;
        },
        &png);
    // Released before the status is looked at, so the failure path frees the surface too.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return fail(cairo_status_to_string(status));
    return png;
  }

 private:
  // Cairo takes channels from 0 to 1, so the 0 to 255 values are scaled.
  void set(Rgb c) { cairo_set_source_rgb(cr_, red(c) / 255.0, green(c) / 255.0, blue(c) / 255.0); }
  void rect(int x, int y, int w, int h, Rgb c) {
    set(c);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
  }
  void outline(int x, int y, int w, int h, Rgb c) {
    set(c);
    cairo_set_line_width(cr_, 1);
    // A stroke is centred on its path, so a one-pixel pen has to run through pixel centres. The
    // half-pixel shift and the size less one keep the frame inside the box rect() would fill: x =
    // 172 and w = 967 give a path from 172.5 to 1138.5, covering columns 172 to 1138.
    cairo_rectangle(cr_, x + 0.5, y + 0.5, w - 1, h - 1);
    cairo_stroke(cr_);
  }
  void line(int x0, int y0, int x1, int y1, Rgb c) {
    set(c);
    cairo_set_line_width(cr_, 1);
    cairo_move_to(cr_, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr_, x1 + 0.5, y1 + 0.5);
    cairo_stroke(cr_);
  }
  // Needs at least one point, as pts[0] is read unchecked.
  void polygon(const std::vector<Point>& pts, Rgb c) {
    set(c);
    cairo_move_to(cr_, pts[0].x + 0.5, pts[0].y + 0.5);
    for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x + 0.5, pts[i].y + 0.5);
    cairo_close_path(cr_);
    // The path is kept after filling so that the stroke below can follow the same outline; a plain
    // cairo_fill would clear it and leave nothing to stroke.
    cairo_fill_preserve(cr_);
    cairo_set_line_width(cr_, 1);
    cairo_stroke(cr_);
  }
  void folder(int tab_x, int tab_y, int body_x, int body_y, int body_w, int body_h, std::vector<Point> flap) {
    rect(tab_x, tab_y, 17, 9, rgb(238, 184, 52));
    rect(body_x, body_y, body_w, body_h, rgb(238, 184, 52));
    // The flap comes last because it overlaps the darker body.
    polygon(flap, rgb(255, 216, 105));
  }

  // A layout of the text at a pixel scale (ascent plus descent), one line,
  // ellipsized at max_width when given.
  PangoLayout* layout(int scale, const std::string& text, int max_width) {
    // The caller owns the returned layout and must unref it, as text() and width() do.
    PangoLayout* layout = pango_cairo_create_layout(cr_);
    pango_layout_set_font_description(layout, description(scale));
    // Line breaks inside a name would otherwise start new paragraphs and spill into the row below.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    if (max_width > 0) {
      // Pango measures in 1/1024 pixel units, hence the factor. Ellipsizing takes effect only with
      // a width set, so the two calls belong together.
      pango_layout_set_width(layout, max_width * PANGO_SCALE);
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
  }
  void text(int scale, int x, int y, Rgb c, const std::string& text, int max_width = 0) {
    PangoLayout* l = layout(scale, text, max_width);
    set(c);
    // The point is the top left corner of the layout, not the baseline, so y is the top of the
    // line of text.
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, l);
    g_object_unref(l);
  }
  int width(int scale, const std::string& text) {
    PangoLayout* l = layout(scale, text, 0);
    PangoRectangle ink{}, logical{};
    pango_layout_get_pixel_extents(l, &ink, &logical);
    g_object_unref(l);
    // The right edge of the visible ink, measured from the layout's origin, which is where text()
    // places x. The logical width could add blank space after the last glyph.
    return ink.x + ink.width;
  }
  // Returns the font for a scale from a small cache kept for the life of the object. The sizing
  // below is therefore paid in the first picture that uses a scale, not in later ones.
  const PangoFontDescription* description(int scale) {
    for (auto& [s, d] : descriptions_) {
      if (s == scale) return d;
    }
    PangoFontDescription* d = pango_font_description_from_string("Noto Sans CJK SC");
    // A provisional size, needed to measure the font before the right size can be worked out.
    pango_font_description_set_absolute_size(d, scale * PANGO_SCALE);
    // Sized so that ascent plus descent is the scale, as the painter's text.
    PangoContext* context = pango_font_map_create_context(map_);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, d, nullptr);
    const double span = static_cast<double>(pango_font_metrics_get_ascent(metrics) +
                                            pango_font_metrics_get_descent(metrics)) /
                        PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    g_object_unref(context);
    // Metrics grow in proportion to the size, so one correction is enough. If scale 20 measures 29
    // pixels, the new size is 20 * 20 / 29, about 13.8, whose ascent plus descent is about 20.
    // Metrics of zero keep the provisional size and avoid a division by zero.
    if (span > 0) pango_font_description_set_absolute_size(d, scale * scale / span * PANGO_SCALE);
    descriptions_.emplace_back(scale, d);
    return d;
  }

  PangoFontMap* map_;
  // Set only while paint() is drawing; the helpers use it unchecked.
  cairo_t* cr_ = nullptr;
  std::vector<std::pair<int, PangoFontDescription*>> descriptions_;
};

#endif

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  int entries = 1000;
  std::string out;
  std::string contender = "lumdra";
  // Options are read in pairs, so a last flag without a value is ignored, and so is an unknown
  // option together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    // atoi gives 0 for text that is not a number. The floor of 1 keeps millis non-empty for the
    // front() call further down.
    if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--entries") entries = std::max(0, std::atoi(argv[i + 1]));
    if (arg == "--out") out = argv[i + 1];
    if (arg == "--contender") contender = argv[i + 1];
  }
  PictureRequest request;
  request.title = "基准测试 · 一千个条目的分享";
  for (int i = 0; i < entries; ++i) {
    // Every tenth entry is a folder, starting with the first, so a full page of 14 rows shows two,
    // at positions 0 and 10.
    const bool dir = i % 10 == 0;
    request.files.push_back({(dir ? "文件夹 " : "视频文件 第") + std::to_string(i) + (dir ? "" : " 集.mp4"),
                             dir ? 0 : 1'000'000ULL * static_cast<unsigned>(i + 1), dir, std::to_string(i)});
  }
  request.watermark = {true, "@Lumdra"};
  request.drive_name = "夸克网盘";

  std::function<Result<std::string>(const PictureRequest&)> paint = paint_lumdra;
#if LUMDRA_BENCH_CAIRO
  CairoWin10 cairo;
  // Holds a reference, so one CairoWin10 serves the whole run and its font cache carries over from
  // picture to picture.
  if (contender == "cairo") paint = [&](const PictureRequest& r) { return cairo.paint(r); };
#endif
  if (contender != "lumdra" && contender != "cairo") {
    std::fprintf(stderr, "unknown contender: %s\n", contender.c_str());
    return 2;
  }
#if !LUMDRA_BENCH_CAIRO
  if (contender == "cairo") {
    std::fprintf(stderr, "built without pangocairo: no cairo contender\n");
    return 2;
  }
#endif

  // Read after the listing is built and before the first picture, as a base to set the peak
  // against.
  std::printf("rss before: %s\n", status_field("VmRSS:").c_str());
  std::vector<double> millis;
  std::string png;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    auto painted = paint(request);
    // Stops the clock before the result is checked and moved, so the time covers painting and
    // encoding alone.
    const auto end = Clock::now();
    if (!painted) {
      std::fprintf(stderr, "painting failed: %s\n", painted.error().c_str());
      return 1;
    }
    png = std::move(painted).value();
    millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  if (!out.empty()) std::ofstream(out, std::ios::binary) << png;
  std::printf("%s: win10 picture of %d entries, %d runs, PNG %zu bytes\n", contender.c_str(), entries, runs,
              png.size());
  std::printf("first %.1f ms", millis.front());
  // With a single run there is no later picture, and the mean and back() need at least one.
  if (runs > 1) {
    std::vector<double> later(millis.begin() + 1, millis.end());
    // Sorting puts the slowest last and the median in the middle. The default 20 runs leave 19
    // later pictures, so index 9 is the exact middle; an even count takes the upper of the two
    // middle values.
    std::sort(later.begin(), later.end());
    double sum = 0;
    for (double m : later) sum += m;
    std::printf(", later pictures: mean %.1f ms, median %.1f ms, slowest %.1f ms",
                sum / static_cast<double>(later.size()), later[later.size() / 2], later.back());
  }
  // The high-water mark belongs to the whole process and does not fall again, so contenders can be
  // compared only when they run in separate processes.
  std::printf("\npeak memory (VmHWM): %s\n", status_field("VmHWM:").c_str());
  return 0;
}
