/*
 * Supplies the text and data helpers behind the split view: case folding, the JSON form of the
 * split data, the archive-name test and two fixed sample listings. The archive test runs on the
 * folding helper; the samples are plain values built anew on each call.
 */
#include "promotion/split_display.hpp"

#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "promotion/text.hpp"

namespace lumdra::promotion {

// Uses ICU's simple mapping, one code point to one, so the character count stays the same although
// the byte length may change.
std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c, std::size_t) {
    utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    return true;
  });
  return out;
}

void to_json(Json& j, const SplitDisplayData& data) {
  j = Json::object();
  // Unset optionals are written as null, so both keys are present in the object either way.
  j["selected_index"] = data.selected_index ? Json(*data.selected_index) : Json(nullptr);
  j["left_files"] = data.left_files;
  j["right_files"] = data.right_files ? Json(*data.right_files) : Json(nullptr);
}

bool is_archive_file_name(std::string_view name) {
  // Lower-casing maps one scalar value to one: the last few decide.
  const std::string lower = lower_case(last_chars(name, 8));
  // The longest ending has four characters, so the eight kept above are enough: "BACKUP.TAR.GZ" is
  // cut to ".TAR.GZ" with one more letter and matches ".gz".
  for (std::string_view ending : {".zip", ".rar", ".7z", ".tar", ".gz", ".bz2", ".xz"}) {
    if (lower.ends_with(ending)) return true;
  }
  return false;
}

std::vector<PromotionFileItem> simulated_right_files_long() {
  return {
      {"子文件1.txt", 1024, false, "sub1"},   {"子文件2.doc", 2048, false, "sub2"},
      {"子文件3.pdf", 4096, false, "sub3"},   {"重要资料.zip", 8192, false, "sub4"},
      {"详细说明.docx", 16384, false, "sub5"}, {"配置文件.ini", 512, false, "sub6"},
  };
}

std::vector<PromotionFileItem> simulated_right_files_short() {
  return {
      {"setup.exe", 2048000, false, "arc1"}, {"readme.txt", 1024, false, "arc2"},
      {"config", 0, true, "arc3"},           {"data.db", 4096000, false, "arc4"},
      {"license.pdf", 512000, false, "arc5"},
  };
}

}  // namespace lumdra::promotion
