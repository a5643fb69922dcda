/*
 * Converts share entries between a drive's JSON listing and PromotionFileItem. The array reader
 * hands each element to the single-entry reader and keeps what it accepts; the text writer reaches
 * to_json through the Json constructor.
 */
#include "promotion/content/promotion_items.hpp"

#include <nlohmann/json.hpp>

namespace lumdra::promotion::content {

void to_json(Json& j, const PromotionFileItem& item) {
  j = Json::object();
  j["file_name"] = item.file_name;
  j["size"] = item.size;
  j["dir"] = item.dir;
  j["fid"] = item.fid ? Json(*item.fid) : Json();
}

std::optional<PromotionFileItem> read_promotion_file_item(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto name = value.find("file_name");
  if (name == value.end() || !name->is_string()) return std::nullopt;
  const auto size = value.find("size");
  const auto dir = value.find("dir");
  const auto fid = value.find("fid");
  if (size == value.end() || dir == value.end() || fid == value.end()) return std::nullopt;
  PromotionFileItem item;
  item.file_name = name->get<std::string>();
  // The unsigned test comes first because a value above the int64 range would come out negative
  // from the signed read. -1 fails both tests and leaves size at 0 instead of wrapping.
  if (size->is_number_unsigned() || (size->is_number_integer() && size->get<std::int64_t>() >= 0)) {
    item.size = size->get<std::uint64_t>();
  }
  item.dir = dir->is_boolean() && dir->get<bool>();
  if (fid->is_string()) item.fid = fid->get<std::string>();
  return item;
}

std::vector<PromotionFileItem> read_promotion_file_items(const Json& listing) {
  std::vector<PromotionFileItem> items;
  if (!listing.is_array()) return items;
  for (const auto& element : listing) {
    if (auto item = read_promotion_file_item(element)) items.push_back(std::move(*item));
  }
  return items;
}

std::string listing_to_json_string(const std::vector<PromotionFileItem>& items) {
  // The default handler throws on invalid UTF-8 in a name; replace writes U+FFFD.
  return Json(items).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace lumdra::promotion::content
