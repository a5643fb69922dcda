// Small JSON builders shared by the layers above (the DevTools client, the
// drives' request bodies).
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"

namespace lumdra {

// The texts as a JSON array of strings, in order; [] for none.
Json json_string_array(const std::vector<std::string>& texts);

}  // namespace lumdra
