// What the split decision and the painters exchange: the left entries, the
// right pane's entries and the selected left row; the archive-name test and
// the sample right-pane entries.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "promotion/records.hpp"

namespace lumdra::promotion {

struct SplitDisplayData {
  // Present whenever right_files is: the marked row's position in left_files.
  std::optional<std::size_t> selected_index;
  std::vector<PromotionFileItem> left_files;
  // Absent means no right pane; a present list is never empty.
  std::optional<std::vector<PromotionFileItem>> right_files;

  bool operator==(const SplitDisplayData&) const = default;
};

// {"selected_index", "left_files", "right_files"}, absent values as null.
void to_json(Json& j, const SplitDisplayData& data);

// Ends with .zip, .rar, .7z, .tar, .gz, .bz2 or .xz (Unicode lower case).
bool is_archive_file_name(std::string_view name);

// Fresh copies of the sample contents of a folder (six) and an archive (five).
std::vector<PromotionFileItem> simulated_right_files_long();
std::vector<PromotionFileItem> simulated_right_files_short();

// Unicode lower case of UTF-8 text.
std::string lower_case(std::string_view text);

}  // namespace lumdra::promotion
