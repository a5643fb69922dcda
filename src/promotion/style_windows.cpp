// The default explorer picture: a small plain window, 32-pixel rows, folders
// first; wider with a right pane for a sub-folder or an archive.
#include <algorithm>

#include "base/log_line.hpp"
#include "promotion/icons.hpp"
#include "promotion/painter.hpp"
#include "promotion/text.hpp"

namespace lumdra::promotion {

namespace {

// Paints a small window with a title bar, striped rows and a footer, either from a plain file list
// or from a ready-made split into left and right lists. Both routes choose the canvas size from
// the number of entries, draw the frame, then the rows, the footer and last the watermark. With a
// right pane, the order is stripes, left rows, pane: the pane's white background hides whatever
// the left names spill over its edge. Rows are 32 pixels apart from y = 62, and at most 15 are
// drawn.
constexpr Rgb kFolderName = 0x000080;
constexpr Rgb kFileName = 0x000000;

// Where texts end: a row's name at the right end of its stripe (the left
// column stops at the pane at x = 240), the title at the right border.
constexpr int kNameEnd = 433;
constexpr int kLeftNameEnd = 240;
// The right stripes start at 247 and are 600 - 263 = 337 wide, which ends at 584. Change this
// together with the stripe in right_pane.
constexpr int kRightNameEnd = 584;
// Icons start at 25 and folders are 24 wide, so names begin 12 pixels after them; 255 + 24 + 12 =
// 291 gives the right column the same gap.
constexpr int kNameX = 61;
constexpr int kRightNameX = 291;

// Folders first, then files, each keeping its listing index.
std::vector<std::size_t> left_order(const std::vector<PromotionFileItem>& files) {
  // Holds indices, not items, because the selected row is given as a listing index. File, folder,
  // file, folder yields 1, 3, 0, 2.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].is_folder) order.push_back(i);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].is_folder) order.push_back(i);
  }
  return order;
}

// The limit counts characters, not bytes, and excludes the dots: with a limit of 35, a name of 35
// stays whole and one of 36 becomes 35 plus "...". Callers still fit the result to a pixel width
// afterwards.
std::string shortened(const std::string& name, std::size_t limit) {
  return char_count(name) > limit ? first_chars(name, limit) + "..." : name;
}

void entry_icon(Image& canvas, const PromotionFileItem& item, int x, int y) {
  if (item.is_folder) {
    draw_folder_icon(canvas, x, y, 24);
  } else {
    draw_file_icon(canvas, x, y, icon_key(item.name));
  }
}

void frame(Image& canvas, const std::string& title, std::size_t count) {
  const int w = canvas.width, h = canvas.height;
  fill_rect(canvas, 0, 0, w - 1, 1, 0xCCCCCC);
  fill_rect(canvas, 0, h - 1, w - 1, 1, 0xCCCCCC);
  fill_rect(canvas, 0, 0, 1, h - 1, 0xCCCCCC);
  fill_rect(canvas, w - 1, 0, 1, h - 1, 0xCCCCCC);
  fill_rect(canvas, 1, 1, w - 2, 39, 0xF0F0F0);
  fill_rect(canvas, 1, 40, w - 2, 1, 0xCCCCCC);
  draw_folder_icon(canvas, 25, 10, 20);
  // The count is passed as the tail, so a long title is cut before it and the number stays. At w =
  // 450 the two share 399 pixels.
  draw_picture_text(canvas, fit_picture_text(title, 14, w - 1 - 50, " (" + std::to_string(count) + " 项)"), 50, 12, 14,
                    0x333333);
}

// Left rows beside a right pane: selection band, icon, the whole name.
void left_rows_with_pane(Image& canvas, const std::vector<PromotionFileItem>& files,
                         std::optional<std::size_t> selected, std::size_t rows) {
  const auto order = left_order(files);
  // rows may come from a longer right list, so the left list's own length has to bound the loop
  // too.
  for (std::size_t k = 0; k < std::min(rows, order.size()); ++k) {
    const auto& item = files[order[k]];
    const int y = 32 * static_cast<int>(k);
    // Compared with order[k], not k, since sorting folders first moves entries away from their
    // listing position. Without a selection no row matches.
    const bool is_selected = selected && *selected == order[k];
    // Same rectangle as a stripe, so it replaces the stripe on even rows; it must come before the
    // icon and the white name.
    if (is_selected) fill_rect(canvas, 17, y + 62, 223, 32, 0xB4B4B4);
    entry_icon(canvas, item, 25, y + 71);
    draw_picture_text(canvas, fit_picture_text(item.name, 14, kLeftNameEnd - kNameX), kNameX, y + 73, 14,
                      is_selected ? 0xFFFFFF : item.is_folder ? kFolderName : kFileName);
  }
}

void right_pane(Image& canvas, const std::vector<PromotionFileItem>& right, std::size_t rows) {
  const int w = canvas.width, h = canvas.height;
  const std::size_t r = std::min(rows, right.size());
  // Three rows give 96 + 10 = 106: the background starts 2 pixels above the first row and reaches
  // 8 below the last.
  const int pane = std::min(h - 65, 32 * static_cast<int>(r)) + 10;
  fill_rect(canvas, 240, 60, w - 240, pane, 0xFFFFFF);
  log_line("Host", "🎨 已绘制右侧背景遮罩，宽度: " + std::to_string(w - 240) + ", 高度: " + std::to_string(pane));
  for (std::size_t k = 0; k < r; k += 2) fill_rect(canvas, 247, 32 * static_cast<int>(k) + 62, w - 263, 32, 0xF8F8F8);
  for (std::size_t k = 0; k < r; ++k) {
    const auto& item = right[k];
    const int y = 32 * static_cast<int>(k);
    entry_icon(canvas, item, 255, y + 71);
    // Two limits apply in turn: 35 characters, then 584 - 291 = 293 pixels, where fit_picture_text
    // may cut further and add its own "…".
    draw_picture_text(canvas, fit_picture_text(shortened(item.name, 35), 14, kRightNameEnd - kRightNameX),
                      kRightNameX, y + 73, 14, item.is_folder ? kFolderName : kFileName);
  }
}

Image paint_normal(const PictureRequest& request) {
  const SplitDisplayData rows_data = sample_pane_of(request.files);
  const bool pane = rows_data.right_files.has_value();
  const std::size_t n = request.files.size();
  const std::size_t rows = std::min<std::size_t>(n, 15);
  const int w = pane ? 600 : 450;
  // Up to 15 entries the height follows the list: one gives 127, 15 give 575. From 16 on it stays
  // at 600. The 95 covers 62 pixels above the rows, a gap of 3 and the footer's 30.
  const int h = n <= 15 ? 32 * static_cast<int>(n) + 95 : 600;
  Image canvas = make_canvas(w, h);
  frame(canvas, request.title, n);
  if (!pane) {
    for (std::size_t k = 0; k < rows; k += 2) fill_rect(canvas, 17, 32 * static_cast<int>(k) + 62, 416, 32, 0xF8F8F8);
    const auto order = left_order(request.files);
    for (std::size_t k = 0; k < rows; ++k) {
      // left_order returns every index once, so order has n elements and k < rows stays in range.
      const auto& item = request.files[order[k]];
      const int y = 32 * static_cast<int>(k);
      entry_icon(canvas, item, 25, y + 71);
      draw_picture_text(canvas, fit_picture_text(shortened(item.name, 60), 14, kNameEnd - kNameX), kNameX, y + 73,
                        14, item.is_folder ? kFolderName : kFileName);
    }
  } else {
    for (std::size_t k = 0; k < rows; k += 2) fill_rect(canvas, 17, 32 * static_cast<int>(k) + 62, 223, 32, 0xF8F8F8);
    left_rows_with_pane(canvas, request.files, rows_data.selected_index, rows);
    right_pane(canvas, *rows_data.right_files, rows);
  }
  fill_rect(canvas, 1, h - 30, w - 2, 29, 0xF0F0F0);
  fill_rect(canvas, 1, h - 30, w - 2, 1, 0xCCCCCC);
  // Counts the whole list, not just the rows drawn, so with 20 entries the two footer numbers
  // still add up to 20.
  const auto folders = static_cast<std::size_t>(
      std::count_if(request.files.begin(), request.files.end(), [](const auto& f) { return f.is_folder; }));
  std::string footer = std::to_string(folders) + " 个文件夹, " + std::to_string(n - folders) + " 个文件";
  if (n >= 16) footer += " (显示前15项)";
  draw_picture_text(canvas, footer, 25, h - 22, 14, 0x666666);
  if (request.watermark.enabled && !request.watermark.text.empty()) {
    // Painted last so that neither rows nor footer cover it. A random source supplied in the
    // request takes precedence over the thread's own.
    add_random_position_watermark(canvas, request.watermark.text, w, h,
                                  request.random ? *request.random : thread_random());
  }
  return canvas;
}

Image paint_split(const PictureRequest& request) {
  const SplitDisplayData& split = *request.split;
  const std::size_t left = split.left_files.size();
  // A missing right list and an empty one both count as 0 and mean no pane, so right_files is only
  // dereferenced further down when it holds entries.
  const std::size_t right = split.right_files ? split.right_files->size() : 0;
  const bool pane = right > 0;
  log_line("Host", "🎨 开始生成Windows风格分割显示图片（使用外部split_data）");
  log_line("Host", "📋 左侧文件数: " + std::to_string(left) + ", 右侧文件数: " + std::to_string(right));
  log_line("Host", "🎨 使用右侧背景遮挡左侧超长文本的视觉效果");
  const int w = pane ? 600 : 450;
  // The longer list sets the height, so neither side is cut short by the other.
  const std::size_t n = pane ? std::max(left, right) : left;
  const std::size_t rows = n >= 16 ? 15 : n;
  // Small lists are raised to 300: six entries would need 287 and get 300, seven need 319 and keep
  // it.
  const int h = n >= 16 ? 600 : std::max(32 * static_cast<int>(n) + 95, 300);
  Image canvas = make_canvas(w, h);
  frame(canvas, request.title, left);
  if (pane) {
    for (std::size_t k = 0; k < rows; k += 2) fill_rect(canvas, 17, 32 * static_cast<int>(k) + 62, 223, 32, 0xF8F8F8);
    left_rows_with_pane(canvas, split.left_files, split.selected_index, rows);
    right_pane(canvas, *split.right_files, rows);
  }
  fill_rect(canvas, 1, h - 30, w - 2, 29, 0xE6E6E6);
  fill_rect(canvas, 1, h - 30, w - 2, 1, 0xCCCCCC);
  std::string footer = std::to_string(left) + " 项";
  if (pane) footer += " | 右侧: " + std::to_string(right) + " 项";
  draw_picture_text(canvas, footer, 25, h - 22, 14, 0x333333);
  if (pane) {
    // Has to follow right_pane, whose white background also starts at column 240 and would cover
    // the line. It runs from row 40 to h - 31, right above the footer.
    fill_rect(canvas, 240, 40, 1, h - 70, 0xCCCCCC);
    log_line("Host", "🎨 最后绘制分割线，确保显示在最上层");
  }
  if (request.watermark.enabled) {
    RandomSource& random = request.random ? *request.random : thread_random();
    if (!pane) {
      add_random_position_watermark(canvas, request.watermark.text, 450, h, random);
    } else {
      // One mark for each side of the divider; the widths 240 and 360 add up to the canvas width
      // of 600 and must change with it.
      add_side_watermark(canvas, request.watermark.text, 240, h, "left", random);
      add_side_watermark(canvas, request.watermark.text, 360, h, "right", random);
      log_line("Host", "🎨 已添加左右两个随机位置的用户水印");
    }
  }
  return canvas;
}

class WindowsPainter final : public Painter {
 public:
  PictureStyle style() const override { return PictureStyle::windows; }
  Result<Image> paint(const PictureRequest& request) const override {
    if (auto capped = check_entry_cap(request); !capped) return std::move(capped).take_error();
    // paint_split dereferences request.split without checking, so this test is its precondition.
    // No font is needed up front: draw_picture_text draws plain blocks when there is none.
    return request.split ? paint_split(request) : paint_normal(request);
  }
  std::string_view save_error_prefix() const override { return "保存图片失败: "; }
};

}  // namespace

const Painter& windows_painter() {
  static const WindowsPainter painter;
  return painter;
}

}  // namespace lumdra::promotion
