// The C++ source of an asset store: constant tables in read-only data and
// `const lumdra::assets::AssetTables& NS::asset_tables() noexcept`.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "pack.hpp"

namespace lumdra::asset_packer {

// Whether `name` is a namespace name such as "lumdra::assets::embedded".
bool is_namespace_name(std::string_view name);

// The whole source text; the same store always gives the same text. Fails
// when no perfect-hash layout is found for the keys.
Result<std::string> emit_store_source(const PackedStore& store, std::string_view name_space);

}  // namespace lumdra::asset_packer
