// What the split decision and the painters exchange, the archive-name test
// and the sample right-pane entries: the drive-neutral share listing's.
#pragma once

#include "base/utf8.hpp"
#include "drives/common/share_listing.hpp"
#include "promotion/records.hpp"

namespace lumdra::promotion {

using drives::SplitDisplayData;
using drives::is_archive_file_name;
using drives::simulated_right_files_long;
using drives::simulated_right_files_short;
using utf8::lower_case;

}  // namespace lumdra::promotion
