// Progress and diagnostic lines of the drive commands: one line on standard
// output, flushed at once, "[tag] line" (just the line when `tag` is empty).
// Callers keep query strings, cookies and tokens out of the line.
#pragma once

#include <string_view>

namespace lumdra::drives {

void drive_log(std::string_view tag, std::string_view line);

}  // namespace lumdra::drives
