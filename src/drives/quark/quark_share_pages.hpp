// Quark's public share pages as the promotion commands ask for them
// (drives/common/share_pages.hpp): the "native_quark" capture and a share
// reader (the link rules of the share-page host, quark_share_reader.hpp).
#pragma once

#include "drives/common/share_pages.hpp"

namespace lumdra::drives {

// One process-wide instance; it keeps no state.
const SharePages& quark_share_pages();

}  // namespace lumdra::drives
