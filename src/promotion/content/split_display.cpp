/*
 * Supplies the JSON form of the split view, the archive test by name ending and two fixed sample
 * lists for the right pane. Nothing here keeps state; each sample call builds a new vector.
 */
#include "promotion/content/split_display.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace lumdra::promotion::content {

void to_json(Json& j, const SplitDisplayData& data) {
  j = Json::object();
  j["selected_index"] = data.selected_index ? Json(*data.selected_index) : Json();
  // The vector converts element by element through the to_json of PromotionFileItem, so both panes
  // share one entry form.
  j["left_files"] = data.left_files;
  j["right_files"] = data.right_files ? Json(*data.right_files) : Json();
}

bool is_archive_file_name(std::string_view name) {
  // Unicode lower case maps no other letter onto the ASCII letters of these
  // endings, so an ASCII fold decides the same.
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::array<std::string_view, 7> endings = {".zip", ".rar", ".7z", ".tar", ".gz", ".bz2", ".xz"};
  for (const auto ending : endings) {
    // The end of the name decides: "Backup.TAR.GZ" passes by ".gz", while "a.zip.txt" fails.
    if (std::string_view(lower).ends_with(ending)) return true;
  }
  return false;
}

std::vector<PromotionFileItem> simulated_right_files_long() {
  return {{"子文件1.txt", 1024, false, "sub1"},   {"子文件2.doc", 2048, false, "sub2"},
          {"子文件3.pdf", 4096, false, "sub3"},   {"重要资料.zip", 8192, false, "sub4"},
          {"详细说明.docx", 16384, false, "sub5"}, {"配置文件.ini", 512, false, "sub6"}};
}

std::vector<PromotionFileItem> simulated_right_files_short() {
  return {{"setup.exe", 2048000, false, "arc1"},
          {"readme.txt", 1024, false, "arc2"},
          {"config", 0, true, "arc3"},
          {"data.db", 4096000, false, "arc4"},
          {"license.pdf", 512000, false, "arc5"}};
}

}  // namespace lumdra::promotion::content
