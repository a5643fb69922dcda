/*
 * Turns a style and a PictureRequest into a finished promotion picture. A style name becomes a
 * PictureStyle, painter_for picks the matching Painter, and the canvas from its paint call goes on
 * to PNG bytes or a file, with errors passed up as Result values. The named render functions at
 * the end build a request and hand it to render_picture_file. Separate helpers pick the rows and
 * sample pane for short listings and bound the list sizes.
 */
#include "promotion/painter.hpp"

#include "promotion/png_io.hpp"

namespace lumdra::promotion {

// Compares with picture_style_name, so both directions share one spelling. The match is
// case-sensitive: "Mac" gives nullopt. A new enumerator has to join this list too, or its name is
// not found.
std::optional<PictureStyle> picture_style_named(std::string_view name) {
  for (PictureStyle s : {PictureStyle::windows, PictureStyle::mac, PictureStyle::win7, PictureStyle::win10,
                         PictureStyle::win2000}) {
    if (picture_style_name(s) == name) return s;
  }
  return std::nullopt;
}

std::string_view picture_style_name(PictureStyle style) {
  switch (style) {
    case PictureStyle::windows: return "windows";
    case PictureStyle::mac: return "mac";
    case PictureStyle::win7: return "win7";
    case PictureStyle::win10: return "win10";
    case PictureStyle::win2000: return "win2000";
  }
  return "windows";
}

std::string too_many_entries_text(std::size_t count) {
  return "文件列表过长: " + std::to_string(count) + " 项（上限 " + std::to_string(kMaxPictureEntries) + " 项）";
}

// Measures the longest single list, not the sum, and names that length in the error: 10 files with
// a split of 6000 left and 5500 right entries is refused as 6000. Exactly 5000 passes.
Result<void> check_entry_cap(const PictureRequest& request) {
  std::size_t most = request.files.size();
  if (request.split) {
    most = std::max(most, request.split->left_files.size());
    if (request.split->right_files) most = std::max(most, request.split->right_files->size());
  }
  if (most > kMaxPictureEntries) return fail(too_many_entries_text(most));
  return {};
}

const Painter& painter_for(PictureStyle style) {
  switch (style) {
    case PictureStyle::mac: return mac_painter();
    case PictureStyle::win7: return win7_painter();
    case PictureStyle::win10: return win10_painter();
    case PictureStyle::win2000: return win2000_painter();
    // Leads to the return below the switch, so the windows painter also serves a value that is
    // none of the enumerators.
    case PictureStyle::windows: break;
  }
  return windows_painter();
}

// A paint error is passed on unchanged; an encoding error gets the style's save prefix in front,
// so the prefix marks a failure after painting.
Result<std::string> render_picture_png(PictureStyle style, const PictureRequest& request) {
  const Painter& painter = painter_for(style);
  auto canvas = painter.paint(request);
  if (!canvas) return std::move(canvas).take_error();
  auto png = encode_png(*canvas);
  if (!png) return fail(std::string(painter.save_error_prefix()) + png.error());
  return png;
}

// `path` is not touched until painting has succeeded, so a refused request leaves an existing file
// as it was.
Result<void> render_picture_file(PictureStyle style, const PictureRequest& request, const std::string& path) {
  const Painter& painter = painter_for(style);
  auto canvas = painter.paint(request);
  if (!canvas) return std::move(canvas).take_error();
  auto written = write_png_file(*canvas, path);
  if (!written) return fail(std::string(painter.save_error_prefix()) + written.error());
  return {};
}

SplitDisplayData prepare_folder_view_rows(const ShareContents& share) {
  SplitDisplayData rows = sample_pane_of(share.files);
  // sample_pane_of leaves left_files empty, so the entries are filled in here; its selected index
  // counts positions in this same list.
  rows.left_files = share.files;
  return rows;
}

SplitDisplayData sample_pane_of(const std::vector<PromotionFileItem>& files) {
  SplitDisplayData rows;
  // Nine entries can still get a sample pane; with ten the record goes back without right entries.
  if (files.size() > 9) return rows;
  // Folders are searched in a pass of their own, so a folder wins over an archive listed earlier:
  // with an archive at 0 and a folder at 3, index 3 is selected with the long sample.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].is_folder) {
      rows.right_files = simulated_right_files_long();
      rows.selected_index = i;
      return rows;
    }
  }
  // Reached only when no entry is a folder. An empty list falls through both loops to the plain
  // record.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (is_archive_file_name(files[i].name)) {
      rows.right_files = simulated_right_files_short();
      rows.selected_index = i;
      return rows;
    }
  }
  return rows;
}

namespace {

// Copies the share's data and the split record, so the pointer is needed only during the call. A
// null `split` leaves request.split unset, which means the folder view rather than the split
// picture. The watermark flag is taken as given, even with an empty text.
PictureRequest request_of(const ShareContents& share, const SplitDisplayData* split, bool watermark,
                          const std::string& text, std::string_view drive_name = {}) {
  PictureRequest request;
  request.drive_name = drive_name;
  request.title = share.title;
  request.files = share.files;
  if (split) request.split = *split;
  request.watermark = {watermark, text};
  return request;
}

// Here the text alone switches the watermark: an empty one turns it off. No split is set, so the
// painter has only `files` to work from.
PictureRequest explorer_request(const std::string& title, const std::vector<PromotionFileItem>& files,
                                const std::string& text, std::string_view drive_name) {
  PictureRequest request;
  request.drive_name = drive_name;
  request.title = title;
  request.files = files;
  request.watermark = {!text.empty(), text};
  return request;
}

}  // namespace

Result<void> render_windows_folder_view(const std::string& path, const ShareContents& share, bool watermark,
                                        const std::string& watermark_text) {
  return render_picture_file(PictureStyle::windows, request_of(share, nullptr, watermark, watermark_text), path);
}
Result<void> render_windows_split_view(const std::string& path, const ShareContents& share,
                                       const SplitDisplayData& split, bool watermark, const std::string& watermark_text) {
  return render_picture_file(PictureStyle::windows, request_of(share, &split, watermark, watermark_text), path);
}
Result<void> render_mac_folder_view(const std::string& path, const ShareContents& share, bool watermark,
                                    const std::string& watermark_text) {
  return render_picture_file(PictureStyle::mac, request_of(share, nullptr, watermark, watermark_text), path);
}
Result<void> render_mac_split_view(const std::string& path, const ShareContents& share,
                                   const SplitDisplayData& split, bool watermark, const std::string& watermark_text) {
  return render_picture_file(PictureStyle::mac, request_of(share, &split, watermark, watermark_text), path);
}
Result<void> render_win7_explorer(const std::string& path, const std::string& title,
                                  const std::vector<PromotionFileItem>& files, const std::string& watermark_text,
                                  std::string_view drive_name) {
  return render_picture_file(PictureStyle::win7, explorer_request(title, files, watermark_text, drive_name), path);
}
Result<void> render_win10_explorer(const std::string& path, const std::string& title,
                                   const std::vector<PromotionFileItem>& files, const std::string& watermark_text,
                                   std::string_view drive_name) {
  return render_picture_file(PictureStyle::win10, explorer_request(title, files, watermark_text, drive_name), path);
}
Result<void> render_win2000_explorer(const std::string& path, const std::string& title,
                                     const std::vector<PromotionFileItem>& files, const std::string& watermark_text,
                                     std::string_view drive_name) {
  return render_picture_file(PictureStyle::win2000, explorer_request(title, files, watermark_text, drive_name), path);
}
// Unlike the explorer functions, the Win split functions take the watermark flag apart from its
// text and send both the share's files and the split record.
Result<void> render_win7_split_view(const std::string& path, const ShareContents& share,
                                    const SplitDisplayData& split, bool watermark, const std::string& watermark_text,
                                    std::string_view drive_name) {
  return render_picture_file(PictureStyle::win7,
                             request_of(share, &split, watermark, watermark_text, drive_name), path);
}
Result<void> render_win10_split_view(const std::string& path, const ShareContents& share,
                                     const SplitDisplayData& split, bool watermark, const std::string& watermark_text,
                                     std::string_view drive_name) {
  return render_picture_file(PictureStyle::win10,
                             request_of(share, &split, watermark, watermark_text, drive_name), path);
}
Result<void> render_win2000_split_view(const std::string& path, const ShareContents& share,
                                       const SplitDisplayData& split, bool watermark,
                                       const std::string& watermark_text, std::string_view drive_name) {
  return render_picture_file(PictureStyle::win2000,
                             request_of(share, &split, watermark, watermark_text, drive_name), path);
}

}  // namespace lumdra::promotion
