// The inline scripts of an HTML page, for their CSP hash sources.
#pragma once

#include <string_view>
#include <vector>

namespace lumdra::asset_packer {

// The text of every <script> element without a src attribute, in page
// order, exactly as it stands between the start and the end tag. Comments
// are skipped; tag and attribute names match in any case.
std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace lumdra::asset_packer
