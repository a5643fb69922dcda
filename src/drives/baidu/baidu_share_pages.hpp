// Baidu's public share pages as the promotion commands ask for them
// (drives/common/share_pages.hpp): only the "native_baidu" capture. Its
// command is handed the share's names, so it gives no share reader.
#pragma once

#include "drives/common/share_pages.hpp"

namespace lumdra::drives {

// One process-wide instance; it keeps no state.
const SharePages& baidu_share_pages();

}  // namespace lumdra::drives
