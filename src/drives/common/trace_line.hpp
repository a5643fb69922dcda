// The share readers' timestamped trace lines, written with log_line. They
// never carry a cookie or a token's text.
#pragma once

#include <string>
#include <string_view>

namespace lumdra::drives {

// "[" + local time "%Y-%m-%d %H:%M:%S.mmm" + "][promotion-image][" + tag + "] " + message.
std::string trace_line(std::string_view tag, std::string_view message);
// The trace line for a given time text.
std::string trace_line(std::string_view time, std::string_view tag, std::string_view message);

}  // namespace lumdra::drives
