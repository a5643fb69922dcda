// The one home of the core's progress and diagnostic lines: standard output,
// one whole line per call (safe from several threads), flushed at once.
#pragma once

#include <string_view>

namespace lumdra {

// Writes `line` and a line break (none added when it ends with one).
void log_line(std::string_view line);

}  // namespace lumdra
