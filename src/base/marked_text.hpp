// File names that are not valid UTF-8, shown so that each stays itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumdra::utf8 {

// `bytes` with every invalid sequence replaced by U+FFFD followed by the
// bytes it replaced in lower-case hex between brackets ("bad\xFFname" gives
// "bad\u{FFFD}[ff]name"), so two names that differ only in their invalid
// bytes stay two texts. A U+FFFD already in the name that is followed by
// "[" is written the same way ("\u{FFFD}[efbfbd]["), so no name shows as
// another name's marked form. Any other valid UTF-8 comes back unchanged.
std::string to_marked(std::string_view bytes);

// The bytes whose marked form is exactly `text`; nothing when `text` is no
// name's marked form (a U+FFFD before "[" without a well-formed mark).
std::optional<std::string> from_marked(std::string_view text);

}  // namespace lumdra::utf8
