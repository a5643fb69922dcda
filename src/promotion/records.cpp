/*
 * Serialises promotion results and listings to JSON. Optional fields are written as keys only when
 * set, so readers must test for presence, and a listing becomes text in one step.
 */
#include "promotion/records.hpp"

#include <nlohmann/json.hpp>

namespace lumdra::promotion {

Json to_json(const PromotionImageResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  if (result.image_path) out["image_path"] = *result.image_path;
  if (result.image_info) out["image_info"] = *result.image_info;
  out["message"] = result.message;
  if (result.image_base64) out["image_base64"] = *result.image_base64;
  if (result.title) out["title"] = *result.title;
  // A set but empty list still gives "files": [], which differs from no key at all.
  if (result.files) {
    Json files = Json::array();
    for (const auto& item : *result.files) files.push_back(Json(item));
    out["files"] = std::move(files);
  }
  return out;
}

std::string listing_to_json_string(std::vector<PromotionFileItem> items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(Json(item));
  // The entries are dropped here because the array already holds their content, which lowers peak
  // memory while the text is built.
  items.clear();
  items.shrink_to_fit();
  // With the replace handler, invalid UTF-8 in a name becomes U+FFFD; the default handler would
  // throw.
  return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace lumdra::promotion
