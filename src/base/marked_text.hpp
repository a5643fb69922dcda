// File names that are not valid UTF-8, shown so that each stays itself.
#pragma once

#include <string>
#include <string_view>

namespace lumdra::utf8 {

// `bytes` with every invalid sequence replaced by U+FFFD followed by the
// bytes it replaced in lower-case hex between brackets ("bad\xFFname" gives
// "bad\u{FFFD}[ff]name"), so two names that differ only in their invalid
// bytes stay two texts. Valid UTF-8 comes back unchanged.
std::string to_marked(std::string_view bytes);

}  // namespace lumdra::utf8
