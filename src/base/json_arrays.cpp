/*
 * Appends the texts to an explicitly created array, so none gives [], not null.
 */
#include "base/json_arrays.hpp"

#include <nlohmann/json.hpp>

namespace lumdra {

Json json_string_array(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

}  // namespace lumdra
