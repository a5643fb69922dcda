#include "base/json.hpp"

#include <nlohmann/json.hpp>

namespace lumdra {

std::string dump_sorted(const Json& value) {
  // nlohmann::json keeps object members in a std::map: converting sorts them.
  const nlohmann::json sorted = value;
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumdra
