// One listed entry of a share folder as the promotion code reads and
// answers it, and the list forms of a drive listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace lumdra::promotion::content {

struct PromotionFileItem {
  std::string file_name;
  std::uint64_t size = 0;  // bytes; 0 when the source gave no non-negative integer
  bool dir = false;
  std::optional<std::string> fid;  // the drive's id; absent when the source gave none

  bool operator==(const PromotionFileItem&) const = default;
};

// {"file_name", "size", "dir", "fid"} in this order; "fid" null when absent.
void to_json(Json& j, const PromotionFileItem& item);

// One element of a drive listing: an object with a string "file_name" and
// the keys "size", "dir" and "fid" present (any type). "size" other than a
// non-negative integer reads 0, "dir" other than a boolean false, "fid"
// other than a string absent. Nothing for anything else.
std::optional<PromotionFileItem> read_promotion_file_item(const Json& value);

// The elements of `listing` (an array; anything else gives none) that read
// as entries, in order; the others are skipped.
std::vector<PromotionFileItem> read_promotion_file_items(const Json& listing);

// The list as one compact JSON array text ("[]" for none).
std::string listing_to_json_string(const std::vector<PromotionFileItem>& items);

}  // namespace lumdra::promotion::content
