// The promotion picture painters: one per style behind one interface. A
// painter takes the share's title and entries, optionally a split-display
// record, and the watermark options, and gives the finished canvas; the
// helpers below encode it as PNG bytes or write it to a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "promotion/canvas.hpp"
#include "promotion/records.hpp"
#include "promotion/split_display.hpp"
#include "promotion/watermark.hpp"

namespace lumdra::promotion {

enum class PictureStyle { windows, mac, win7, win10, win2000 };

// "windows", "mac", "win7", "win10", "win2000" (exact names).
std::optional<PictureStyle> picture_style_named(std::string_view name);
std::string_view picture_style_name(PictureStyle style);

struct WatermarkOptions {
  bool enabled = false;
  std::string text;
};

// The most entries a picture accepts (per list). Pictures draw at most 15
// rows; a longer list is refused with kTooManyEntries rather than copied
// and counted without bound.
inline constexpr std::size_t kMaxPictureEntries = 5000;
// "文件列表过长: {n} 项（上限 5000 项）"
std::string too_many_entries_text(std::size_t count);

struct PictureRequest {
  std::string title;
  // The share record's entries, in listing order.
  std::vector<PromotionFileItem> files;
  // The caller's split-display record: the split picture of the style.
  // Without it the windows and mac styles prepare their own rows (sample
  // right pane for short listings) and the Win styles paint `files`.
  std::optional<SplitDisplayData> split;
  WatermarkOptions watermark;
  // The share's drive as its module names it ("夸克网盘"); the Win styles
  // write it in the address and title bars and the status panel. Empty: the
  // title alone.
  std::string drive_name;
  // The watermark's random source; null for the thread's own.
  RandomSource* random = nullptr;
};

class Painter {
 public:
  virtual ~Painter() = default;
  virtual PictureStyle style() const = 0;
  // The canvas, or an error text ("未找到可用字体", the entry cap).
  virtual Result<Image> paint(const PictureRequest& request) const = 0;
  // The text a failed PNG write is reported under, before the cause.
  virtual std::string_view save_error_prefix() const = 0;
};

const Painter& painter_for(PictureStyle style);

// The picture as PNG bytes.
Result<std::string> render_picture_png(PictureStyle style, const PictureRequest& request);
// The picture written to `path`; a write failure gives the style's
// save_error_prefix followed by the cause.
Result<void> render_picture_file(PictureStyle style, const PictureRequest& request, const std::string& path);

// The rows of the normal windows and mac pictures: the entries on the left
// and, for nine entries or fewer holding a folder or an archive name, a
// sample right pane with the first such entry selected.
SplitDisplayData prepare_folder_view_rows(const ShareContents& share);
// The same decision for entries the caller keeps: the record's right pane
// and selection, its left_files left empty.
SplitDisplayData sample_pane_of(const std::vector<PromotionFileItem>& files);

// The painters under the names the promotion commands use.
Result<void> render_windows_folder_view(const std::string& path, const ShareContents& share, bool watermark,
                                        const std::string& watermark_text);
Result<void> render_windows_split_view(const std::string& path, const ShareContents& share,
                                       const SplitDisplayData& split, bool watermark, const std::string& watermark_text);
Result<void> render_mac_folder_view(const std::string& path, const ShareContents& share, bool watermark,
                                    const std::string& watermark_text);
Result<void> render_mac_split_view(const std::string& path, const ShareContents& share,
                                   const SplitDisplayData& split, bool watermark, const std::string& watermark_text);
// Win styles: the watermark text is empty when the user's watermark is off;
// `drive_name` as in PictureRequest.
Result<void> render_win7_explorer(const std::string& path, const std::string& title,
                                  const std::vector<PromotionFileItem>& files, const std::string& watermark_text,
                                  std::string_view drive_name);
Result<void> render_win10_explorer(const std::string& path, const std::string& title,
                                   const std::vector<PromotionFileItem>& files, const std::string& watermark_text,
                                   std::string_view drive_name);
Result<void> render_win2000_explorer(const std::string& path, const std::string& title,
                                     const std::vector<PromotionFileItem>& files, const std::string& watermark_text,
                                     std::string_view drive_name);
// Paint the split record's right entries when present and not empty, else
// its left entries, through the style's explorer painter.
Result<void> render_win7_split_view(const std::string& path, const ShareContents& share,
                                    const SplitDisplayData& split, bool watermark, const std::string& watermark_text,
                                    std::string_view drive_name);
Result<void> render_win10_split_view(const std::string& path, const ShareContents& share,
                                     const SplitDisplayData& split, bool watermark, const std::string& watermark_text,
                                     std::string_view drive_name);
Result<void> render_win2000_split_view(const std::string& path, const ShareContents& share,
                                       const SplitDisplayData& split, bool watermark,
                                       const std::string& watermark_text, std::string_view drive_name);

// The painters of each style (styles/*.cpp).
const Painter& windows_painter();
const Painter& mac_painter();
const Painter& win7_painter();
const Painter& win10_painter();
const Painter& win2000_painter();

// Entries over the cap in the request's lists, as an error.
Result<void> check_entry_cap(const PictureRequest& request);

}  // namespace lumdra::promotion
