// The one home of the core's progress and diagnostic lines: one whole line
// per call (safe from several threads), flushed at once, on standard output,
// or on standard error for the lines that go there (LogStream::error: the
// panic line and its report, the start-up failures of the web view's
// autosave and of the application context, the site publishers' steps).
// Callers keep query strings, cookies and tokens out of the line.
#pragma once

#include <string_view>

namespace lumdra {

enum class LogStream { output, error };

// Writes `line` and a line break (none added when it ends with one).
void log_line(std::string_view line, LogStream stream = LogStream::output);
// "[tag] line"; just the line when `tag` is empty.
void log_line(std::string_view tag, std::string_view line, LogStream stream = LogStream::output);

}  // namespace lumdra
