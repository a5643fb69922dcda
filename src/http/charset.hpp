// Response body bytes to UTF-8 text, the way browsers read them: the
// encoding named by a charset label (WHATWG labels), overridden by a
// byte-order mark; malformed input becomes U+FFFD. ICU does the decoding,
// corrected to the WHATWG indexes where its tables differ (Big5 by the
// WHATWG decoder over a patched index, GBK/gb18030 0x80 and the
// GB18030-2022 codes, a few single-byte tables such as KOI8-U).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumdra::http {

// The `charset` parameter of a Content-Type value (unquoted, as written),
// when the value parses as a media type and carries one.
std::optional<std::string> charset_parameter(std::string_view content_type);

// The canonical WHATWG name of the encoding a label names ("gbk", " UTF8 "
// → "GBK", "UTF-8"), or nothing for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes `bytes`: a leading BOM (EF BB BF, FF FE, FE FF) picks UTF-8,
// UTF-16LE or UTF-16BE and is dropped; otherwise the encoding of `label`,
// UTF-8 for an unknown label. Never fails.
std::string decode_text(std::string_view bytes, std::string_view label);

}  // namespace lumdra::http
