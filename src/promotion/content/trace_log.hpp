// The promotion code's diagnostics on standard output: timestamped trace
// lines and "[Host] " progress lines. Neither ever carries a cookie or a
// token's text.
#pragma once

#include <string>
#include <string_view>

namespace lumdra::promotion::content {

// "[" + local time "%Y-%m-%d %H:%M:%S.mmm" + "][promotion-image][" + tag + "] " + message.
void trace_log(std::string_view tag, std::string_view message);
// The trace line without its line break, for a given time text.
std::string trace_line(std::string_view time, std::string_view tag, std::string_view message);

// "[Host] " + line.
void host_print(std::string_view line);

}  // namespace lumdra::promotion::content
