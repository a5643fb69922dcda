// The share reader's timestamped trace lines on standard output (its
// progress lines go through promotion/console.hpp). They never carry a
// cookie or a token's text.
#pragma once

#include <string>
#include <string_view>

namespace lumdra::promotion::content {

// "[" + local time "%Y-%m-%d %H:%M:%S.mmm" + "][promotion-image][" + tag + "] " + message.
void trace_log(std::string_view tag, std::string_view message);
// The trace line without its line break, for a given time text.
std::string trace_line(std::string_view time, std::string_view tag, std::string_view message);

}  // namespace lumdra::promotion::content
