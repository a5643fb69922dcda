// What the split display of a promotion picture shows: the share's entries
// on the left and, in a right pane, the contents of one chosen folder or
// archive; the archive-name test and the sample right-pane entries.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "promotion/content/promotion_items.hpp"

namespace lumdra::promotion::content {

// Owned by the caller. A present `right_files` is never empty, and
// `selected_index` is present whenever it is.
struct SplitDisplayData {
  // The left row shown as opened: a position in the list the folder or
  // archive was chosen from.
  std::optional<std::size_t> selected_index;
  std::vector<PromotionFileItem> left_files;  // a copy of the share record's `files`
  std::optional<std::vector<PromotionFileItem>> right_files;  // absent: no split

  bool operator==(const SplitDisplayData&) const = default;
};

// {"selected_index", "left_files", "right_files"}, absent values as null.
void to_json(Json& j, const SplitDisplayData& data);

// True when the lower-cased name ends with ".zip", ".rar", ".7z", ".tar",
// ".gz", ".bz2" or ".xz" (the entry's folder flag is not looked at).
bool is_archive_file_name(std::string_view name);

// Fresh copies of the sample contents of a folder (six entries) and of an
// archive (five entries).
std::vector<PromotionFileItem> simulated_right_files_long();
std::vector<PromotionFileItem> simulated_right_files_short();

}  // namespace lumdra::promotion::content
