// The JSON value type of the core. Insertion-ordered, so reply records keep
// the member order in which they are built. Headers include this file only;
// the full <nlohmann/json.hpp> belongs in .cpp files.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace lumdra {
using Json = nlohmann::ordered_json;

// `value` as compact JSON with the members of every object in ascending byte
// order of their names: for a peer that reads or signs that form, and for a
// received value quoted in a log line or an error text. Characters beyond
// ASCII stay as they are; invalid UTF-8 becomes U+FFFD.
std::string dump_sorted(const Json& value);
}  // namespace lumdra
