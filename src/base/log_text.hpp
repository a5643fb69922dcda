// Texts that the page supplies, made fit for a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumdra {

// How much of a page-supplied id (downloadId, requestId, hashId) a log
// line carries.
inline constexpr std::size_t kLoggedIdBytes = 64;

// `id` for a log line: invalid UTF-8 repaired, control characters as '?',
// and when longer than kLoggedIdBytes bytes, its first kLoggedIdBytes bytes
// (cut at a character boundary) followed by "…(N bytes)" with the full size.
std::string id_for_log(std::string_view id);

// `text` in double quotes with backslash escapes (\", \\, \n, \r, \t, other
// control characters as \u{hex}), as diagnostics write a text.
std::string quoted_escaped(std::string_view text);

}  // namespace lumdra
