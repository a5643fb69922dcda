// Diagnostic lines of the painters on standard output, one whole line per
// call (safe from several threads).
#pragma once

#include <string_view>

namespace lumdra::promotion {

// The tag in front of the promotion code's own progress lines.
inline constexpr std::string_view kNativeTraceTag = "[Host]";

void console_line(std::string_view text);
// kNativeTraceTag, a blank, the text.
void tagged_line(std::string_view text);

}  // namespace lumdra::promotion
