// The JSON value type of the core. Insertion-ordered, so reply records keep
// the member order in which they are built.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace lumdra {
using Json = nlohmann::ordered_json;
}  // namespace lumdra
