// Quark's public share pages as the promotion commands ask for them
// (drives/common/share_pages.hpp): the link check of the share-page host,
// the share reader of quark_share_reader.hpp and the "native_quark" capture.
#pragma once

#include "drives/common/share_pages.hpp"

namespace lumdra::drives {

// One process-wide instance; it keeps no state.
const SharePages& quark_share_pages();

}  // namespace lumdra::drives
