#include "promotion/records.hpp"

#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "promotion/text.hpp"

namespace lumdra::promotion {

Json to_json(const PromotionImageResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  if (result.image_path) out["image_path"] = *result.image_path;
  if (result.image_info) out["image_info"] = *result.image_info;
  out["message"] = result.message;
  if (result.image_base64) out["image_base64"] = *result.image_base64;
  if (result.title) out["title"] = *result.title;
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
  items.clear();
  items.shrink_to_fit();
  return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string entry_summary(const std::vector<PromotionFileItem>& files) {
  std::string out;
  for (std::size_t i = 0; i < files.size() && i < 5; ++i) {
    if (i) out += ", ";
    out += files[i].file_name + " (" + (files[i].dir ? "目录" : "文件") + ")";
  }
  return out;
}

std::string link_with_extract_code(std::string_view link, std::string_view extract_code) {
  std::u32string code = decode_utf8(extract_code);
  std::size_t begin = 0, end = code.size();
  while (begin < end && u_isUWhiteSpace(static_cast<UChar32>(code[begin]))) ++begin;
  while (end > begin && u_isUWhiteSpace(static_cast<UChar32>(code[end - 1]))) --end;
  const std::string trimmed = encode_utf8(std::u32string_view(code).substr(begin, end - begin));
  if (trimmed.empty() || link.find("pwd=") != std::string_view::npos) return std::string(link);
  const auto hash = link.find('#');
  const std::string_view base = link.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : link.substr(hash);
  std::string out(base);
  out += base.find('?') != std::string_view::npos ? '&' : '?';
  out += "pwd=";
  out += trimmed;
  out += fragment;
  return out;
}

}  // namespace lumdra::promotion
