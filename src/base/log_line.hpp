// The one home of the core's progress and diagnostic lines: standard error,
// one whole line per call (safe from several threads), flushed at once.
// Standard output stays free for what a host writes there (the command
// host's replies). Callers keep query strings, cookies and tokens out of the
// line.
#pragma once

#include <string_view>

namespace lumdra {

// Writes `line` and a line break (none added when it ends with one).
void log_line(std::string_view line);
// "[tag] line"; just the line when `tag` is empty.
void log_line(std::string_view tag, std::string_view line);

}  // namespace lumdra
