// Small JSON builders shared by the layers above (the DevTools client, the
// drives' request bodies).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lumdra {

// The texts as a JSON array of strings, in order; [] for none.
nlohmann::json json_string_array(const std::vector<std::string>& texts);

}  // namespace lumdra
