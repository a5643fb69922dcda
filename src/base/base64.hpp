// Standard Base64 (RFC 4648 alphabet "A–Z a–z 0–9 + /", "=" padding).
//
// The decoder is strict: no white space or line breaks, padding present and
// canonical, and the unused low bits of the last symbol zero. Its error is a
// cause text for the caller to prefix:
//   "Invalid symbol B, offset I."       a byte outside the alphabet, or a "="
//                                        that is not canonical trailing padding
//   "Invalid input length: N"          a final group of a single symbol
//   "Invalid last symbol B, offset I." the last symbol carries non-zero unused bits
//   "Invalid padding"                  padding missing or of the wrong count
// B is the byte value in decimal, I its offset in the input.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace lumdra::base64 {

// `bytes` encoded on one line, padded to a multiple of four characters.
std::string encode(std::string_view bytes);

// The bytes `text` encodes, or the cause why it is not strict Base64.
Result<std::string> decode(std::string_view text);

}  // namespace lumdra::base64
