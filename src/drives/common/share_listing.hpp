// A drive's public share as the share readers and captures hand it on, the
// same for every drive: one listed entry, the share record, the split of a
// short listing into a list and a right pane, and their JSON forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace lumdra::drives {

// One listed entry of a share or folder, in the drive's own order.
struct PromotionFileItem {
  std::string name;
  std::uint64_t size = 0;  // bytes; 0 when the source gave no non-negative integer
  bool is_folder = false;
  std::optional<std::string> id;  // the drive's id; absent when the source gave none

  bool operator==(const PromotionFileItem&) const = default;
};

// The painters read `title` and `files`. Owns its texts and lists.
struct ShareContents {
  // The first root entry's name; after a step into a single folder, that
  // folder's name; "未知标题" for an empty listing or a nameless first element.
  std::string title;
  std::string share_title;  // the share's own title, else the first name
  std::string share_id;  // the share's id in its link
  std::string share_url;  // the link as given
  std::vector<PromotionFileItem> files;  // what is shown, in the drive's order
  std::optional<std::vector<PromotionFileItem>> root_files;  // always filled by the share reader
  std::uint64_t total_size = 0;
  bool entered_folder = false;  // stepped into the single root folder and found entries
};

struct SplitDisplayData {
  // Present whenever right_files is: the marked row's position in left_files.
  std::optional<std::size_t> selected_index;
  std::vector<PromotionFileItem> left_files;
  // Absent means no right pane; a present list is never empty.
  std::optional<std::vector<PromotionFileItem>> right_files;

  bool operator==(const SplitDisplayData&) const = default;
};

// The wire form the promotion commands answer and the drive listings give:
// {"file_name", "size", "dir", "fid" (null when absent)}, in that order.
void to_json(Json& j, const PromotionFileItem& item);
// {"selected_index", "left_files", "right_files"}, absent values as null.
void to_json(Json& j, const SplitDisplayData& data);

// One element of a drive listing: an object with a string "file_name" and
// the keys "size", "dir" and "fid" present (any type; odd values become 0,
// false and absent). Anything else gives no entry.
std::optional<PromotionFileItem> read_promotion_file_item(const Json& value);
// The entries of every readable element of an array, in order.
std::vector<PromotionFileItem> read_promotion_file_items(const Json& array);

// The link with "pwd=<code>" added before its fragment ("?" or "&"), unless
// the trimmed code is empty or the link already holds "pwd=".
std::string link_with_extract_code(std::string_view link, std::string_view extract_code);

// The first five entries as "name (目录)" / "name (文件)", joined with ", ".
std::string entry_summary(const std::vector<PromotionFileItem>& files);

// Ends with .zip, .rar, .7z, .tar, .gz, .bz2 or .xz (Unicode lower case).
bool is_archive_file_name(std::string_view name);

// Fresh copies of the sample contents of a folder (six) and an archive (five).
std::vector<PromotionFileItem> simulated_right_files_long();
std::vector<PromotionFileItem> simulated_right_files_short();

}  // namespace lumdra::drives
