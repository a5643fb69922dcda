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
#include "drives/common/share_capture.hpp"
#include "drives/common/share_listing.hpp"

namespace lumdra::promotion {

using drives::PromotionFileItem;
using drives::ShareContents;
using drives::read_promotion_file_item;
using drives::read_promotion_file_items;
using drives::entry_summary;
using drives::link_with_extract_code;
using drives::PromotionImageResult;

// Keys in the record's order; absent fields left out.
Json to_json(const PromotionImageResult& result);

// The list as one compact JSON array text ("[]" when empty).
std::string listing_to_json_string(std::vector<PromotionFileItem> items);

}  // namespace lumdra::promotion
