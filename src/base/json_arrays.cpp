#include "base/json_arrays.hpp"

#include <nlohmann/json.hpp>

namespace lumdra {

nlohmann::json json_string_array(const std::vector<std::string>& texts) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

}  // namespace lumdra
