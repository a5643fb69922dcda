/*
 * Paints file and folder icons from simple shapes, and chooses colours and type labels from file
 * names. For the explorer style, icon_key reduces a name to a lower-case key, kind_of looks it up,
 * and the kind selects the palette and the mark painted over the sheet. The colour and label
 * functions test name endings themselves, with lists that differ from the kind table, so a new
 * type has to be added in each place. Later strokes cover earlier ones, so the drawing order
 * matters.
 */
#include "promotion/icons.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

#include <unicode/uchar.h>

#include "base/base64.hpp"
#include "base/log_line.hpp"
#include "promotion/png_io.hpp"
#include "promotion/split_display.hpp"
#include "promotion/text.hpp"

namespace lumdra::promotion {

namespace {

enum class Kind { text, executable, image, audio, video, archive, pdf, word, excel, other };

// Compares whole keys, case included, so the key must already be lower case. An unlisted key such
// as "tgz" gives other.
Kind kind_of(std::string_view key) {
  struct Row {
    Kind kind;
    std::initializer_list<std::string_view> keys;
  };
  static const Row rows[] = {
      {Kind::text, {"txt", "log", "md", "readme"}},
      {Kind::executable, {"exe", "msi", "app", "com"}},
      {Kind::image, {"png", "jpg", "jpeg", "gif", "bmp", "ico", "svg"}},
      {Kind::audio, {"mp3", "wav", "aac", "ogg", "wma", "flac"}},
      {Kind::video, {"mp4", "avi", "mkv", "mov", "wmv", "flv"}},
      {Kind::archive, {"zip", "rar", "tar", "7z", "gz"}},
      {Kind::pdf, {"pdf"}},
      {Kind::word, {"doc", "docx"}},
      {Kind::excel, {"xls", "xlsx"}},
  };
  for (const auto& row : rows) {
    for (auto k : row.keys) {
      if (k == key) return row.kind;
    }
  }
  return Kind::other;
}

// fold_a picks one of two ways to draw the top right corner; light is laid there before either.
struct Palette {
  Rgb paper, edge, light;
  bool fold_a;
  Rgb mark;
};

Palette palette_of(Kind kind) {
  switch (kind) {
    case Kind::archive: return {0xF5F5DC, 0x8B4513, 0xDDBF94, false, 0x654321};
    case Kind::executable: return {0xFFE4E1, 0xCD5C5C, 0xFFC0CB, true, 0x8B0000};
    case Kind::image: return {0xF0FFF0, 0x228B22, 0xE0FFE0, false, 0x32CD32};
    case Kind::audio: return {0xE6E6FA, 0x9370DB, 0xDDA0DD, false, 0x4B0082};
    case Kind::video: return {0xFFF8DC, 0xDAA520, 0xF0E68C, false, 0xB8860B};
    case Kind::pdf: return {0xFFE4E4, 0xDC143C, 0xFFC0C0, false, 0x8B0000};
    case Kind::word: return {0xE6F3FF, 0x4169E1, 0xCCE6FF, false, 0x000080};
    case Kind::excel: return {0xF0FFF0, 0x228B22, 0xE0FFE0, false, 0x006400};
    default: return {0xF5F5F5, 0x696969, 0xE0E0E0, true, 0x808080};
  }
}

// Columns c0..c1 of rows r0..r1, offsets from (x, y).
void block(Image& canvas, int x, int y, int c0, int c1, int r0, int r1, Rgb colour) {
  // Both ends are included, hence the + 1: columns 11..13 are 3 pixels wide.
  fill_rect(canvas, x + c0, y + r0, c1 - c0 + 1, r1 - r0 + 1, colour);
}

void draw_text_icon(Image& canvas, int x, int y) {
  // The shadow goes first: the 20 x 21 sheet then covers it except for columns 20..23 on the right
  // and rows 21..23 below.
  fill_rect(canvas, x + 2, y + 2, 22, 22, 0xA0A0A0);
  fill_rect(canvas, x, y, 20, 21, 0xFFFFFF);
  draw_line(canvas, x, y, x + 19, y, 0x696969);
  draw_line(canvas, x, y + 20, x + 19, y + 20, 0x696969);
  draw_line(canvas, x, y, x, y + 20, 0x696969);
  draw_line(canvas, x + 19, y, x + 19, y + 20, 0x696969);
  block(canvas, x, y, 18, 19, 0, 0, 0xE6E6E6);
  block(canvas, x, y, 17, 19, 1, 1, 0xE6E6E6);
  block(canvas, x, y, 16, 19, 2, 3, 0xE6E6E6);
  draw_line(canvas, x + 16, y + 4, x + 20, y, 0x696969);
  for (int r = 6; r <= 14; r += 2) draw_line(canvas, x + 3, y + r, x + 12, y + r, 0x000000);
  draw_line(canvas, x + 3, y + 16, x + 8, y + 16, 0x000000);
  // These light strokes come last and run over the top and bottom borders in column 1 and the
  // right border in row 1.
  for (int yy = y; yy <= y + 20; ++yy) set_pixel(canvas, x + 1, yy, 0xF0F0F0);
  for (int xx = x + 1; xx <= x + 19; ++xx) set_pixel(canvas, xx, y + 1, 0xF0F0F0);
}

void draw_mark(Image& canvas, int x, int y, Kind kind, const Palette& p) {
  const Rgb m = p.mark;
  switch (kind) {
    case Kind::archive:
      for (int r : {3, 6, 9}) block(canvas, x, y, 11, 13, r, r, m);
      break;
    case Kind::executable:
      fill_ellipse(canvas, x + 11, y + 12, 3, 3, 0x8B0000);
      // This is the paper colour of the executable palette, so the smaller ellipse looks like a
      // hole in the dark one.
      fill_ellipse(canvas, x + 11, y + 12, 1, 1, 0xFFE4E1);
      break;
    case Kind::image:
      block(canvas, x, y, 5, 5, 6, 6, 0x32CD32);
      block(canvas, x, y, 4, 6, 7, 10, 0x32CD32);
      block(canvas, x, y, 3, 7, 11, 15, 0x32CD32);
      block(canvas, x, y, 2, 8, 16, 19, 0x32CD32);
      block(canvas, x, y, 16, 18, 3, 6, 0xFFD700);
      break;
    case Kind::audio:
      block(canvas, x, y, 6, 8, 3, 3, m);
      block(canvas, x, y, 6, 7, 4, 17, m);
      block(canvas, x, y, 3, 7, 18, 19, m);
      block(canvas, x, y, 3, 5, 20, 20, m);
      break;
    case Kind::video:
      for (int r = 5; r <= 19; ++r) {
        const int d = std::abs(r - 12);
        // The width shrinks with the distance from row 12: 14 there, giving columns 4..18, and 0
        // at rows 5 and 19, giving one pixel. The result is a triangle pointing right.
        const int w = static_cast<int>(14.0f * (1.0f + static_cast<float>(d) / -7.0f));
        block(canvas, x, y, 4, 4 + w, r, r, m);
      }
      break;
    case Kind::pdf:
      block(canvas, x, y, 3, 3, 14, 19, m);
      block(canvas, x, y, 3, 5, 14, 14, m);
      block(canvas, x, y, 3, 5, 16, 16, m);
      block(canvas, x, y, 5, 5, 15, 15, m);
      break;
    case Kind::word:
      fill_rect(canvas, x + 3, y + 4, 1, 4, m);
      fill_rect(canvas, x + 5, y + 5, 1, 2, m);
      fill_rect(canvas, x + 7, y + 4, 1, 4, m);
      set_pixel(canvas, x + 4, y + 6, m);
      set_pixel(canvas, x + 6, y + 6, m);
      break;
    case Kind::excel:
      // Two lines across and two down, each 17 pixels long, form a table grid inside the border.
      fill_rect(canvas, x + 2, y + 4, 17, 1, m);
      fill_rect(canvas, x + 3, y + 3, 1, 17, m);
      fill_rect(canvas, x + 2, y + 7, 17, 1, m);
      fill_rect(canvas, x + 6, y + 3, 1, 17, m);
      break;
    default:
      fill_rect(canvas, x + 3, y + 6, 15, 2, m);
      break;
  }
}

// The name must already be lower case. The endings carry their dot, so a file called just "zip"
// does not match ".zip".
bool ends_with_any(const std::string& lower, std::initializer_list<std::string_view> endings) {
  for (auto e : endings) {
    if (lower.ends_with(e)) return true;
  }
  return false;
}

}  // namespace

std::string icon_key(std::string_view name) {
  const auto dot = name.rfind('.');
  // Without a dot the whole name is the key: "README" gives "readme", which counts as text.
  // "Photo.JPG" gives "jpg", and "notes." gives an empty key, hence kind other.
  return lower_case(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

void draw_file_icon(Image& canvas, int x, int y, std::string_view key) {
  const Kind kind = kind_of(key);
  if (kind == Kind::text) return draw_text_icon(canvas, x, y);
  const Palette p = palette_of(kind);
  fill_rect(canvas, x + 2, y + 2, 22, 22, 0xD0D0D0);
  fill_rect(canvas, x, y, 21, 22, p.paper);
  draw_line(canvas, x, y, x + 20, y, p.edge);
  draw_line(canvas, x, y + 21, x + 20, y + 21, p.edge);
  draw_line(canvas, x, y, x, y + 21, p.edge);
  draw_line(canvas, x + 20, y, x + 20, y + 21, p.edge);
  for (const Point d : {Point{18, 0}, Point{19, 0}, Point{20, 0}, Point{19, 1}, Point{20, 1}, Point{20, 2}}) {
    set_pixel(canvas, x + d.x, y + d.y, p.light);
  }
  if (p.fold_a) {
    // The diagonal ends at column 21, one past the sheet, and leaves the light pixels (19, 0),
    // (20, 0) and (20, 1) showing.
    draw_line(canvas, x + 18, y, x + 21, y + 3, p.edge);
    draw_line(canvas, x + 18, y, x + 18, y + 3, p.edge);
  } else {
    // These dots cover five of the six light pixels; (20, 1) stays light.
    for (const Point d : {Point{18, 0}, Point{19, 0}, Point{20, 0}, Point{18, 1}, Point{19, 1}, Point{18, 2}, Point{20, 2},
                          Point{18, 3}, Point{19, 3}, Point{20, 3}}) {
      set_pixel(canvas, x + d.x, y + d.y, p.edge);
    }
  }
  draw_mark(canvas, x, y, kind, p);
}

// With s = 24 the body spans columns 0..20 and rows 4..21 and the tab is 12 wide, so the outline
// offsets r, b and t come to 20, 21 and 11. s must be at least 8, or the shadow has no height.
void draw_folder_icon(Image& canvas, int x, int y, int s) {
  const int h = s / 2;
  fill_rect(canvas, x + 1, y + 5, s - 2, s - 7, 0xCCA352);
  fill_rect(canvas, x, y + 4, s - 3, s - 6, 0xFFCC66);
  fill_rect(canvas, x, y + 1, h, 4, 0xFFCC66);
  const int r = x + s - 4, b = y + s - 3, t = x + h - 1;
  const Rgb edge = 0x997A3D;
  draw_line(canvas, x, y + 4, r, y + 4, edge);
  draw_line(canvas, x, b, r, b, edge);
  draw_line(canvas, x, y + 4, x, b, edge);
  draw_line(canvas, r, y + 4, r, b, edge);
  draw_line(canvas, x, y + 1, t, y + 1, edge);
  draw_line(canvas, x, y + 4, t, y + 4, edge);
  draw_line(canvas, x, y + 1, x, y + 4, edge);
  draw_line(canvas, t, y + 1, t, y + 4, edge);
  // The highlights lie one pixel inside the outline and come after it, so the one in column 1 cuts
  // through the edge line between tab and body at row 4.
  for (int yy = y + 2; yy <= y + s - 4; ++yy) set_pixel(canvas, x + 1, yy, 0xFFE699);
  for (int xx = x + 1; xx <= x + h - 2; ++xx) set_pixel(canvas, xx, y + 2, 0xFFE699);
  for (int xx = x + 1; xx <= x + s - 5; ++xx) set_pixel(canvas, xx, y + 5, 0xFFE699);
}

Rgb file_type_colour(std::string_view name) {
  // The longest ending tested has five characters, so a 16-character tail decides as well as the
  // whole name. No folder flag comes in: a folder named "a.zip" gets the archive colour unless the
  // caller handles folders first.
  const std::string lower = lower_case(last_chars(name, 16));
  if (ends_with_any(lower, {".mp4", ".mkv", ".avi", ".mov", ".wmv", ".flv"})) return 0xD7463C;
  if (ends_with_any(lower, {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp"})) return 0x3CAA5A;
  if (ends_with_any(lower, {".mp3", ".wav", ".flac", ".aac", ".m4a"})) return 0xEB9628;
  if (ends_with_any(lower, {".zip", ".rar", ".7z", ".tar", ".gz"})) return 0x965AC8;
  if (ends_with_any(lower, {".pdf"})) return 0xD7463C;
  if (ends_with_any(lower, {".doc", ".docx"})) return 0x286ED2;
  if (ends_with_any(lower, {".xls", ".xlsx"})) return 0x28A05A;
  return 0x969696;
}

std::string file_type_label(std::string_view name, bool dir) {
  if (dir) return "文件夹";
  const std::string lower = lower_case(last_chars(name, 16));
  struct Row {
    const char* label;
    std::initializer_list<std::string_view> endings;
  };
  static const Row rows[] = {
      {"视频文件", {".mp4", ".mkv", ".avi", ".mov", ".wmv", ".flv"}},
      {"图像文件", {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp"}},
      {"音频文件", {".mp3", ".wav", ".flac", ".aac", ".m4a"}},
      {"压缩文件", {".zip", ".rar", ".7z", ".tar", ".gz"}},
      {"PDF 文件", {".pdf"}},
      {"Word 文档", {".doc", ".docx"}},
      {"Excel 表格", {".xls", ".xlsx"}},
      {"文本文档", {".txt", ".md"}},
      {"电子书", {".epub", ".mobi", ".azw3"}},
  };
  for (const auto& row : rows) {
    if (ends_with_any(lower, row.endings)) return row.label;
  }
  const auto dot = lower.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = lower.substr(dot + 1);
    // The length counts UTF-8 bytes: "iso" gives "ISO 文件", while "torrent" with seven falls to the
    // plain label, as does an extension of two Chinese characters with six.
    if (!ext.empty() && ext.size() <= 5) {
      std::u32string chars = decode_utf8(ext);
      for (auto& c : chars) c = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
      return encode_utf8(chars) + " 文件";
    }
  }
  return "文件";
}

Rgb mac_file_colour(std::string_view name) {
  // The lists are shorter than those of file_type_colour: ".jpeg" and ".mov" end in the grey
  // default, while ".exe" has a colour here.
  const std::string lower = lower_case(last_chars(name, 16));
  if (ends_with_any(lower, {".mp4", ".mkv", ".avi"})) return 0xFF3B30;
  if (ends_with_any(lower, {".jpg", ".png", ".gif"})) return 0x32D74B;
  if (ends_with_any(lower, {".mp3", ".wav", ".flac"})) return 0xFF9500;
  if (ends_with_any(lower, {".zip", ".rar", ".7z"})) return 0xAF52DE;
  if (ends_with_any(lower, {".exe", ".msi", ".app"})) return 0x007AFF;
  return 0x8E8E93;
}

void draw_mac_file_glyph(Image& canvas, int x, int y, Rgb colour) {
  // The sheet starts two rows down so that the corner square stands out above it, and by two
  // columns on the right.
  fill_rect(canvas, x, y + 2, 20, 22, colour);
  fill_rect(canvas, x + 16, y, 6, 6, 0xC8C8C8);
  fill_rect(canvas, x + 2, y + 8, 16, 1, 0xFFFFFF);
  fill_rect(canvas, x + 2, y + 12, 16, 1, 0xFFFFFF);
}

void draw_mac_folder_glyph(Image& canvas, int x, int y) {
  fill_rect(canvas, x, y + 4, 24, 20, 0x3FAAE5);
  // Painted after the body, so the tab keeps its darker colour in rows 4..5, where the two
  // overlap.
  fill_rect(canvas, x, y, 12, 6, 0x2D96C8);
  fill_rect(canvas, x + 2, y + 6, 20, 2, 0x50BEF0);
}

Image paint_icon_test_sheet() {
  struct Cell {
    const char* type;
    const char* label;
    int column, row;
  };
  static const Cell cells[] = {
      {"folder", "文件夹", 0, 0},    {"txt", "文本文件", 1, 0},    {"png", "图片文件", 2, 0},
      {"mp3", "音频文件", 3, 0},     {"mp4", "视频文件", 4, 0},    {"pdf", "PDF文件", 5, 0},
      {"zip", "压缩文件", 6, 0},     {"exe", "可执行文件", 0, 1},  {"doc", "Word文档", 1, 1},
      {"xls", "Excel表格", 2, 1},    {"unknown", "未知文件", 3, 1},
  };
  Image canvas = make_canvas(800, 600);
  for (const auto& cell : cells) {
    // An 80-pixel grid starting at 50: "doc" in column 1, row 1 lands at (130, 130), with its
    // label at y = 159, 29 below the icon's top.
    const int x = 80 * cell.column + 50, y = 80 * cell.row + 50;
    if (std::string_view(cell.type) == "folder") {
      draw_folder_icon(canvas, x, y, 24);
    } else {
      draw_file_icon(canvas, x, y, cell.type);
    }
    draw_picture_text(canvas, cell.label, x, 80 * cell.row + 79, 14, 0x000000);
  }
  return canvas;
}

Result<std::string> generate_icon_test_image() {
  auto png = encode_png(paint_icon_test_sheet());
  if (!png) return fail("PNG编码失败: " + png.error());
  std::string text = base64::encode(*png);
  log_line("图标测试图片生成成功，Base64长度: " + std::to_string(text.size()) + " 字符");
  return text;
}

}  // namespace lumdra::promotion
