// The two page steps of the Quark capture beyond the single page: opening
// the single folder of a share by name, and the two-page picture.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "drives/common/share_capture.hpp"
#include "drives/quark/quark_capture_page.hpp"

namespace lumdra::drives {

// Opens the share's single folder on the page (its first root entry's
// name, else the title); Err with the failure text. A stop throws.
Result<void> enter_folder_by_name(QuarkPage& page, const ShareContents& share);

struct DoublePage {
  std::string png;           // the list on the left, the opened folder on the right
  std::string entered_text;  // the first-level row that opened
};

// The list with a folder row selected beside the folder it opens (descending
// while the opened folder has at most 9 rows, up to three levels). Nothing
// when no folder row opened; Err with the failure text.
Result<std::optional<DoublePage>> capture_quark_double_page(QuarkPage& page, const ShareContents& share);

}  // namespace lumdra::drives
