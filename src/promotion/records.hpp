// The records of the promotion-image path: the result the promotion
// commands return and its JSON form; the listed entry and the share record
// come from the drive-neutral share listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "drives/common/share_listing.hpp"

namespace lumdra::promotion {

using drives::PromotionFileItem;
using drives::ShareContents;
using drives::read_promotion_file_item;
using drives::read_promotion_file_items;

struct PromotionImageResult {
  bool success = false;
  std::optional<std::string> image_path;
  std::optional<std::string> image_info;
  std::string message;
  std::optional<std::string> image_base64;
  std::optional<std::string> title;
  std::optional<std::vector<PromotionFileItem>> files;
};

// Keys in the record's order; absent fields left out.
Json to_json(const PromotionImageResult& result);

// The list as one compact JSON array text ("[]" when empty).
std::string listing_to_json_string(std::vector<PromotionFileItem> items);

// The link with "pwd=<code>" added before its fragment ("?" or "&"), unless
// the trimmed code is empty or the link already holds "pwd=".
std::string link_with_extract_code(std::string_view link, std::string_view extract_code);

// The first five entries as "name (目录)" / "name (文件)", joined with ", ".
std::string entry_summary(const std::vector<PromotionFileItem>& files);

}  // namespace lumdra::promotion
