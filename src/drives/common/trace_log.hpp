// The share readers' timestamped trace lines on standard output. They never
// carry a cookie or a token's text.
#pragma once

#include <string>
#include <string_view>

namespace lumdra::drives {

// "[" + local time "%Y-%m-%d %H:%M:%S.mmm" + "][promotion-image][" + tag + "] " + message.
void trace_log(std::string_view tag, std::string_view message);
// The trace line without its line break, for a given time text.
std::string trace_line(std::string_view time, std::string_view tag, std::string_view message);

}  // namespace lumdra::drives
