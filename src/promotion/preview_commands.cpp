/*
 * Builds a sample picture request from a title and plain names, has render_picture_file paint it
 * into a temporary file, and returns that file's bytes as Base64 in a JSON reply. Each exit after
 * painting removes the temporary file. preview_entry makes the sample entries, inventing an id
 * from the index and a size from the name.
 */
#include "promotion/preview_commands.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/log_text.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "base/log_line.hpp"
#include "promotion/painter.hpp"

namespace lumdra::promotion {

std::string_view shown_text(std::string_view text) { return utf8::first_chars(text, kMaxPictureTextChars); }

PromotionFileItem preview_entry(const std::string& name, std::size_t index) {
  PromotionFileItem item;
  item.name = name;
  item.id = "preview_" + std::to_string(index);
  // A dot anywhere makes a file: "v1.2 docs" is one, while "docs" is a folder and keeps the
  // default size.
  item.is_folder = name.find('.') == std::string::npos;
  if (item.is_folder) return item;
  static const std::pair<const char*, std::uint64_t> sizes[] = {
      {".mkv", 2'500'000'000ULL}, {".iso", 4'200'000'000ULL}, {".exe", 800'000'000ULL}, {".msi", 600'000'000ULL},
      {".zip", 1'200'000'000ULL}, {".rar", 900'000'000ULL},   {".7z", 1'100'000'000ULL},
  };
  item.size = 150'000'000ULL;
  // Table order decides, not the position in the name, and case matters: "a.zip.mkv" gets the .mkv
  // size, while "A.MKV" keeps 150,000,000.
  for (const auto& [text, size] : sizes) {
    if (name.find(text) != std::string::npos) {
      item.size = size;
      break;
    }
  }
  return item;
}

Result<Json> generate_theme_preview(const PictureText& title, const std::vector<PictureText>& files,
                                    bool enable_watermark, const PictureText& watermark_text, const std::string& theme) {
  // Only what the picture can show is read or copied from here on.
  const std::string_view shown_title = title.text;
  log_line("生成主题预览: title=" + id_for_log(shown_title) + ", files_count=" + std::to_string(files.size()) +
               ", watermark=" + (enable_watermark ? "true" : "false") + ", theme=" + id_for_log(shown_text(theme)));
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  const std::string path = (temp / ("theme_preview_" + std::to_string(millis) + ".png")).string();

  // Checked before the entries are built, so a list over the cap costs no copies and leaves no
  // file behind.
  if (files.size() > kMaxPictureEntries) return fail("生成预览图片失败: " + too_many_entries_text(files.size()));
  // The painters read only the sample share's title and entries: they go
  // straight into the request, so long texts are not copied again.
  PictureRequest request;
  request.title = shown_title;
  request.files.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    request.files.push_back(preview_entry(files[i].text, i));
  }
  request.watermark = {enable_watermark, watermark_text.text};
  const auto painted =
      render_picture_file(theme == "mac" ? PictureStyle::mac : PictureStyle::windows, request, path);
  if (!painted) {
    // A failed write may already have created the file.
    std::filesystem::remove(path, ec);
    return fail("生成预览图片失败: " + painted.error());
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Saved first, because the removal below may change errno.
  const int read_errno = errno;
  // The buffer iterators do not set the stream's own flags, so this catches a file that could not
  // be opened.
  if (!in.good() && !in.eof()) {
    std::filesystem::remove(path, ec);
    return fail("读取预览图片失败: " + os_error_text(read_errno));
  }
  in.close();
  std::string encoded = base64::encode(bytes);
  std::filesystem::remove(path, ec);
  log_line("主题预览图片生成成功，Base64长度: " + std::to_string(encoded.size()) + " 字符");

  PromotionImageResult result;
  result.success = true;
  // The file at this path is already removed; the picture itself travels in image_base64.
  result.image_path = path;
  result.image_info = "预览图片包含" + std::to_string(files.size()) + "个文件";
  result.message = "主题预览生成成功";
  result.image_base64 = std::move(encoded);
  // The request is not used again, so its title and entries are moved into the reply instead of
  // copied.
  result.title = std::move(request.title);
  result.files = std::move(request.files);
  return to_json(result);
}

}  // namespace lumdra::promotion
